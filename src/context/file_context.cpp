#include "context/file_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "config/config.h"
#include "util/utf8.h"

namespace dravik::context {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string refusal_text(const std::string& path) {
    return "Access denied: " + path +
           " is inside the application's configuration folder or a system folder (/proc, /sys, /dev)";
}

// The last component of the path as given, ignoring trailing slashes and "." components; none
// for "/", ".", or a path ending in "..".
std::optional<std::string> last_name(std::string_view path) {
    while (true) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path == ".") return std::nullopt;
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(2);
            if (path.empty()) return std::nullopt;
            continue;
        }
        break;
    }
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

std::string join(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

bool skipped_name(std::string_view name) {
    return name.empty() || name.front() == '.' || name == "target" || name == "node_modules";
}

struct Walk {
    const Fence& fence;
    const Limits& limits;
    std::size_t entries = 0;
    std::set<std::pair<dev_t, ino_t>> on_path;  // the folders being read, so a link loop ends
};

std::optional<FileTreeNode> read_dir(const std::string& path, std::size_t depth, Walk& walk) {
    auto name = last_name(path);
    if (!name) return std::nullopt;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    FileTreeNode node{repair_utf8(*name), repair_utf8(path), S_ISDIR(info.st_mode), {}};
    if (!node.is_dir) return node;
    if (depth > 0 && walk.fence.forbids(path)) return std::nullopt;
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    if (depth >= walk.limits.max_depth || walk.on_path.count(key) != 0) return node;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return node;
    walk.on_path.insert(key);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string entry_name = entry->d_name;
        if (skipped_name(entry_name) || entry_name == "..") continue;
        if (++walk.entries > walk.limits.max_entries) break;
        names.push_back(std::move(entry_name));
    }
    ::closedir(dir);
    for (const auto& entry_name : names) {
        if (auto child = read_dir(join(path, entry_name), depth + 1, walk))
            node.children.push_back(std::move(*child));
    }
    walk.on_path.erase(key);
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const FileTreeNode& a, const FileTreeNode& b) { return a.name < b.name; });
    if (node.children.size() > walk.limits.max_children) node.children.resize(walk.limits.max_children);
    return node;
}

// Splits at line feeds; a carriage return before a line feed belongs to the line ending.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t max) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size() && lines.size() < max) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::size_t count_lines(std::string_view text) {
    std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++count;
    return count;
}

// Reads at most `cap` bytes; `more` tells whether the file went on.
Result<std::string, std::string> read_bounded(int fd, std::size_t cap, bool& more) {
    std::string data;
    data.resize(std::min<std::size_t>(cap + 1, 64 * 1024));
    std::size_t used = 0;
    while (true) {
        if (used == data.size()) {
            if (data.size() > cap) break;
            data.resize(std::min(cap + 1, data.size() * 2));
        }
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    more = used > cap;
    data.resize(std::min(used, cap));
    return data;
}

}  // namespace

nlohmann::json to_json(const FileTreeNode& node) {
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : node.children) children.push_back(to_json(child));
    return {
        {"name", node.name}, {"path", node.path}, {"isDir", node.is_dir}, {"children", std::move(children)}};
}

Fence::Fence(std::vector<fs::path> roots) {
    for (auto& root : roots) {
        std::error_code ec;
        auto resolved = fs::weakly_canonical(root, ec);
        m_roots.push_back(ec ? root.lexically_normal() : resolved);
    }
}

Fence Fence::standard() {
    return Fence({DravikConfig::config_dir(), "/proc", "/sys", "/dev"});
}

bool Fence::forbids(const fs::path& path) const {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return true;  // a path that cannot be resolved cannot be shown to be outside
    for (const auto& root : m_roots) {
        auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (root_end == root.end()) return true;
    }
    return false;
}

Result<std::optional<FileTreeNode>, std::string> read_file_tree(const std::string& root, const Fence& fence,
                                                                const Limits& limits) {
    if (fence.forbids(root)) return fail(refusal_text(root));
    Walk walk{fence, limits, 0, {}};
    return read_dir(root, 0, walk);
}

Result<std::string, std::string> read_file_contents(const std::string& path, std::size_t max_lines,
                                                    const Fence& fence, const Limits& limits) {
    if (fence.forbids(path)) return fail(refusal_text(path));
    // Non-blocking so that opening a pipe cannot hang; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return fail(os_error_text(code));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("Access denied: " + path + " is not a regular file");
    }
    bool more = false;
    auto read = read_bounded(fd, limits.max_scanned_bytes, more);
    ::close(fd);
    const std::string content = DRAVIK_TRY(std::move(read));
    std::string_view text = content;
    const auto lines = split_lines(text, max_lines);
    // The end of what the reply keeps: just after the last kept line.
    std::size_t kept_end = 0;
    if (!lines.empty())
        kept_end = static_cast<std::size_t>(lines.back().data() - text.data()) + lines.back().size();
    const std::size_t total = count_lines(text);
    const bool cut = total > max_lines || more;
    std::string_view checked = cut ? text.substr(0, kept_end) : text;
    if (!is_valid_utf8(checked)) return fail(std::string("stream did not contain valid UTF-8"));
    if (!cut && text.size() <= limits.max_kept_bytes) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out.append(lines[i]);
    }
    if (out.size() > limits.max_kept_bytes) {
        std::size_t end = limits.max_kept_bytes;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
        out += "\n// ... cut at " + std::to_string(limits.max_kept_bytes) + " bytes";
        return out;
    }
    const std::size_t left_out = total > lines.size() ? total - lines.size() : 0;
    out += "\n// ... " + std::string(more ? "at least " : "") + std::to_string(left_out) + " more lines";
    return out;
}

}  // namespace dravik::context
