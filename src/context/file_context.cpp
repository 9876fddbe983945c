#include "context/file_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "config/config.h"
#include "context/key_material.h"
#include "util/files.h"
#include "util/utf8.h"

namespace dravik::context {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string refusal_text(const std::string& path) {
    return "Access denied: " + path +
           " is inside a folder or file that holds keys, credentials or settings (the application's "
           "configuration folder, ~/.ssh, ~/.gnupg, ~/.config/solana, other wallets' key stores, ~/.aws, "
           "~/.kube, ~/.docker, ~/.netrc, registry logins, password managers' stores, shell histories, the "
           "keyrings, the browsers' profiles and the like) or a system folder (/proc, /sys, /dev)";
}

std::string key_refusal_text(const std::string& path, std::string_view kind) {
    return "Access denied: " + path + " holds key material (" + std::string(kind) +
           "); a file that holds a keypair, a private key or a recovery phrase is never read, wherever it "
           "lies";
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

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct Opened {
    Fd fd;
    struct stat info {};
    std::string real;  // the path the descriptor names
};

enum class OpenFailure { Refused, Os };
struct OpenError {
    OpenFailure kind;
    std::string text;
};

// The path the descriptor really names, as the kernel keeps it.
std::optional<std::string> descriptor_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Resolves the path, refuses it by name, opens the resolved path without following a last link
// (a swap after the resolution then fails instead of being followed), and checks what was
// opened: its real path and, for a file with several names, its inode.
Result<Opened, OpenError> open_checked(const std::string& path, const Fence& fence, int extra_flags) {
    auto refuse = [&] { return fail(OpenError{OpenFailure::Refused, refusal_text(path)}); };
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail(OpenError{OpenFailure::Os, os_error_text(errno)});
    if (fence.forbids_resolved(resolved.get())) return refuse();
    // Non-blocking so that opening a pipe cannot hang.
    Opened opened{
        Fd(::open(resolved.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | extra_flags)), {}, {}};
    if (opened.fd.get() < 0) return fail(OpenError{OpenFailure::Os, os_error_text(errno)});
    if (::fstat(opened.fd.get(), &opened.info) != 0)
        return fail(OpenError{OpenFailure::Os, os_error_text(errno)});
    auto real = descriptor_path(opened.fd.get());
    if (!real || fence.forbids_resolved(*real)) return refuse();
    opened.real = std::move(*real);
    if (S_ISREG(opened.info.st_mode) && opened.info.st_nlink > 1 &&
        fence.holds_inode(opened.info.st_dev, opened.info.st_ino))
        return refuse();
    return opened;
}

std::optional<std::pair<dev_t, ino_t>> identity_of(const struct stat& info) {
    return std::pair{info.st_dev, info.st_ino};
}

// Why the path no longer leads where the confirmation showed; none while it does.
std::optional<std::string> moved_since_shown(const std::string& path, const ShownTarget& shown) {
    const std::string now = resolve_target(path);
    if (now == shown.path) return std::nullopt;
    return "Not read: " + path + " now leads to " + now + ", not to " + shown.path +
           " as the confirmation showed; it changed after the confirmation";
}

// Why what was opened is not what the confirmation showed; none when it is.
std::optional<std::string> other_than_shown(const Opened& opened, const ShownTarget& shown) {
    if (opened.real == shown.path && identity_of(opened.info) == shown.identity) return std::nullopt;
    if (!shown.identity) return "Not read: " + shown.path + " did not exist when the confirmation was shown";
    return "Not read: " + shown.path +
           " is no longer what the confirmation showed; it was replaced after the confirmation";
}

struct Walk {
    const Fence& fence;
    const Limits& limits;
    std::size_t entries = 0;
    bool cut = false;
    std::set<std::pair<dev_t, ino_t>> on_path;  // the folders being read, so a link loop ends
};

struct Entry {
    std::string raw;
    std::string name;  // as the node shows it
};

// Every entry of the folder, unless the walk's bound runs out first. Read through a descriptor
// of its own opened on the folder's "." (a dup would share the position), so the folder listed
// is the one already checked.
std::vector<Entry> list_entries(int folder, Walk& walk) {
    std::vector<Entry> entries;
    Fd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.get() < 0) return entries;
    DIR* dir = ::fdopendir(own.get());
    if (dir == nullptr) return entries;
    own.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        if (++walk.entries > walk.limits.max_entries) {
            walk.cut = true;
            break;
        }
        if (skipped_name(raw)) continue;
        entries.push_back({std::string(raw), repair_utf8(raw)});
    }
    ::closedir(dir);
    return entries;
}

std::optional<FileTreeNode> read_entry(int folder, const Entry& entry, const std::string& path,
                                       std::size_t depth, Walk& walk);

// A folder's node with its children, read through the descriptor that was checked: each entry is
// looked at relative to it, never by a path that a swap could re-point.
FileTreeNode read_opened(Fd fd, const struct stat& info, FileTreeNode node, const std::string& path,
                         std::size_t depth, Walk& walk) {
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    if (depth >= walk.limits.max_depth || walk.on_path.count(key) != 0) return node;
    if (walk.cut) return node;
    walk.on_path.insert(key);
    auto entries = list_entries(fd.get(), walk);
    // Sorted before anything below is read: the node's name is the entry's name, so the first
    // kept nodes in name order are the ones the reply shows, and the rest need not be read.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (node.children.size() >= walk.limits.max_children) break;
        if (auto child = read_entry(fd.get(), entry, join(path, entry.raw), depth + 1, walk))
            node.children.push_back(std::move(*child));
    }
    walk.on_path.erase(key);
    return node;
}

// One entry of an opened folder. A link is followed (a link to a folder is listed as a folder
// under its own name), and a folder is judged by what its descriptor really names: one inside
// the fence is left out.
std::optional<FileTreeNode> read_entry(int folder, const Entry& entry, const std::string& path,
                                       std::size_t depth, Walk& walk) {
    FileTreeNode node{entry.name, repair_utf8(path), false, {}, std::nullopt};
    const char* raw = entry.raw.c_str();
    Fd fd(::openat(folder, raw, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        struct stat info {};
        if (::fstatat(folder, raw, &info, 0) != 0) return std::nullopt;  // gone, or a link to nothing
        if (!S_ISDIR(info.st_mode)) return node;
        // A folder that cannot be opened keeps no children.
        Fd where(::openat(folder, raw, O_PATH | O_CLOEXEC));
        auto real = where.get() >= 0 ? descriptor_path(where.get()) : std::nullopt;
        if (!real || walk.fence.forbids_resolved(*real)) return std::nullopt;
        node.is_dir = true;
        return node;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    auto real = descriptor_path(fd.get());
    if (!real || walk.fence.forbids_resolved(*real)) return std::nullopt;
    node.is_dir = true;
    return read_opened(std::move(fd), info, std::move(node), path, depth, walk);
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
    nlohmann::json out = {
        {"name", node.name}, {"path", node.path}, {"isDir", node.is_dir}, {"children", std::move(children)}};
    if (node.note) out["note"] = *node.note;
    return out;
}

Fence::Fence(std::vector<fs::path> roots) {
    for (auto& root : roots) {
        std::error_code ec;
        auto resolved = fs::weakly_canonical(root, ec);
        m_roots.push_back(ec ? root.lexically_normal() : resolved);
    }
}

Fence Fence::standard() {
    const fs::path home = home_dir();
    std::vector<fs::path> roots = {DravikConfig::config_dir(), "/proc", "/sys", "/dev"};
    for (std::string_view store : kCredentialStores) roots.push_back(home / store);
    return Fence(std::move(roots));
}

ShownTarget shown_target(const std::string& path) {
    ShownTarget shown{resolve_target(path), std::nullopt};
    struct stat info {};
    if (::lstat(shown.path.c_str(), &info) == 0) shown.identity = identity_of(info);
    return shown;
}

std::string resolve_target(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) return resolved.get();
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    const fs::path weak = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : weak).string();
}

bool Fence::forbids(const fs::path& path) const {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return true;  // a path that cannot be resolved cannot be shown to be outside
    return forbids_resolved(resolved.string());
}

bool Fence::forbids_resolved(std::string_view path) const {
    const fs::path resolved(path);
    for (const auto& root : m_roots) {
        auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (root_end == root.end()) return true;
    }
    return false;
}

bool Fence::holds_inode(dev_t device, ino_t inode, std::size_t budget) const {
    for (const auto& root : m_roots) {
        struct stat root_info {};
        // A hard link never crosses file systems.
        if (::stat(root.c_str(), &root_info) != 0 || root_info.st_dev != device) continue;
        // A store that is one file (~/.netrc) is that inode or not.
        if (S_ISREG(root_info.st_mode) && root_info.st_ino == inode) return true;
        if (!S_ISDIR(root_info.st_mode)) continue;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (budget-- == 0) return true;
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            if (info.st_ino == inode && info.st_dev == device) return true;
        }
        if (ec) return true;
    }
    return false;
}

Result<std::optional<FileTreeNode>, std::string> read_file_tree(const std::string& root, const Fence& fence,
                                                                const Limits& limits,
                                                                const ShownTarget* shown) {
    if (fence.forbids(root)) return fail(refusal_text(root));
    if (shown)
        if (auto moved = moved_since_shown(root, *shown)) return fail(std::move(*moved));
    // The folder is opened once, on the path that was checked (the one shown, when there is
    // one), and everything below is read through that descriptor.
    auto opened = open_checked(shown ? shown->path : root, fence, O_DIRECTORY);
    if (opened.is_error() && opened.error().kind == OpenFailure::Refused) return fail(opened.error().text);
    if (shown && opened.is_ok())
        if (auto other = other_than_shown(opened.value(), *shown)) return fail(std::move(*other));
    using Tree = std::optional<FileTreeNode>;
    auto name = last_name(root);
    if (!name) return Tree();
    FileTreeNode node{repair_utf8(*name), repair_utf8(root), true, {}, std::nullopt};
    if (opened.is_error()) {
        // Not a folder, or one that cannot be opened: a file's node, or a folder without children.
        struct stat info {};
        if (::stat(root.c_str(), &info) != 0) return Tree();
        node.is_dir = S_ISDIR(info.st_mode);
        return Tree(std::move(node));
    }
    Walk walk{fence, limits, 0, false, {}};
    Tree tree =
        read_opened(std::move(opened.value().fd), opened.value().info, std::move(node), root, 0, walk);
    if (tree && walk.cut)
        tree->note = "Listing cut: the walk stopped after reading " + std::to_string(limits.max_entries) +
                     " folder entries, so folders past that point are shown in part or without children";
    return tree;
}

Result<std::string, std::string> read_file_contents(const std::string& path, std::size_t max_lines,
                                                    const Fence& fence, const Limits& limits,
                                                    const ShownTarget* shown) {
    if (fence.forbids(path)) return fail(refusal_text(path));
    if (shown)
        if (auto moved = moved_since_shown(path, *shown)) return fail(std::move(*moved));
    // The path shown is opened, not the one written: a link on the way that moves after the
    // check above cannot lead elsewhere, and what is opened is compared with what was shown.
    auto opened = open_checked(shown ? shown->path : path, fence, 0);
    if (opened.is_error()) return fail(std::move(opened.error().text));
    if (shown)
        if (auto other = other_than_shown(opened.value(), *shown)) return fail(std::move(*other));
    const int fd = opened.value().fd.get();
    const struct stat& info = opened.value().info;
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("Access denied: " + path + " is not a regular file");
    bool more = false;
    auto read = read_bounded(fd, limits.max_scanned_bytes, more);
    const std::string content = DRAVIK_TRY(std::move(read));
    // Judged on everything read, before any of it can be returned.
    if (auto kind = key_material_in(content)) return fail(key_refusal_text(path, *kind));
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
        out.resize(utf8_prefix(out, limits.max_kept_bytes).size());
        out += "\n// ... cut at " + std::to_string(limits.max_kept_bytes) + " bytes";
        return out;
    }
    const std::size_t left_out = total > lines.size() ? total - lines.size() : 0;
    out += "\n// ... " + std::string(more ? "at least " : "") + std::to_string(left_out) + " more lines";
    return out;
}

}  // namespace dravik::context
