#pragma once
// The assistant's read-only view of the user's files: a folder as a tree, a text file cut after a
// number of lines. Both keep away from the application's own configuration folder (keys,
// keystores, settings) and from /proc, /sys and /dev, and read only what the reply keeps.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace dravik::context {

struct FileTreeNode {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::vector<FileTreeNode> children;
};

nlohmann::json to_json(const FileTreeNode& node);

struct Limits {
    std::size_t max_children = 100;                   // kept per folder, after sorting by name
    std::size_t max_depth = 12;                       // levels below the root that are read
    std::size_t max_entries = 5000;                   // entries looked at in one walk
    std::size_t max_kept_bytes = 256 * 1024;          // of a file's first lines
    std::size_t max_scanned_bytes = 8 * 1024 * 1024;  // read to count the lines left out
};

// Folders the tools never read: the configuration folder and the kernel's pseudo file systems.
// The paths are compared after symbolic links are resolved.
class Fence {
public:
    explicit Fence(std::vector<std::filesystem::path> roots);
    // The configuration folder of this user, /proc, /sys and /dev.
    static Fence standard();
    bool forbids(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> m_roots;
};

// The tree below root; none when no node results (the root has no name or cannot be read). A
// root inside the fence fails with a refusal text.
Result<std::optional<FileTreeNode>, std::string> read_file_tree(const std::string& root, const Fence& fence,
                                                                const Limits& limits = {});

// The file's text; with more than max_lines lines, the first max_lines joined by line feeds and
// "\n// ... {} more lines". The error is the read error's text or the refusal.
Result<std::string, std::string> read_file_contents(const std::string& path, std::size_t max_lines,
                                                    const Fence& fence, const Limits& limits = {});

}  // namespace dravik::context
