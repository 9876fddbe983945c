#include "util/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace dravik {
namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

constexpr std::string_view kTempMarker = ".dtmp-";
constexpr std::size_t kTempRandomChars = 16;
constexpr int kTempAttempts = 16;

// <target name or stem>.dtmp-<16 random hex>.<extension>: unguessable, so nothing can be planted
// under it beforehand, and recognisable, so that the start-up sweep removes only our own leftovers.
std::string temp_name(const std::filesystem::path& path, std::string_view extension, std::string_view stem) {
    unsigned char random[kTempRandomChars / 2];
    randombytes_buf(random, sizeof random);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = stem.empty() ? path.filename().string() : std::string(stem);
    name += kTempMarker;
    for (unsigned char byte : random) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0xf];
    }
    name += ".";
    name += extension;
    return (path.parent_path() / name).string();
}

bool is_temp_name(std::string_view name) {
    const auto marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const auto random = name.substr(marker + kTempMarker.size());
    if (random.size() < kTempRandomChars + 2 || random[kTempRandomChars] != '.') return false;
    for (std::size_t i = 0; i < kTempRandomChars; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(random[i]))) return false;
    return true;
}

// Zeros over the old bytes, then the file emptied: a link then shows nothing, and where the file
// system writes in place (ext4) its blocks no longer hold the old content either. Files replaced
// this way are small, so the extra write costs little; on a copy-on-write file system the zeros
// may land elsewhere, and the truncation is what counts.
void wipe_content(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink == 0) return;
    static constexpr char kZeros[8192] = {};
    off_t at = 0;
    while (at < info.st_size) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(info.st_size - at, sizeof kZeros));
        const ssize_t n = ::pwrite(fd, kZeros, chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
    }
    ::fdatasync(fd);
    while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
    }
    ::fsync(fd);
}

// The replaced file when its mode refuses writing (0400, say): only one with other names needs
// the wipe, and that one is opened by making it writable for its owner for the moment of the
// open (through the handle, so never another file), then given its mode back. -1 when it has no
// other names; an error when it has and cannot be opened, so that the save fails before the
// rename and the old content stays whole under every name.
Result<int, std::string> open_unwritable_for_wipe(const std::filesystem::path& path) {
    const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return fail(errno_text(errno));
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        const int code = errno;
        ::close(handle);
        return fail(errno_text(code));
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink < 2) {
        ::close(handle);
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    const mode_t mode = info.st_mode & 07777;
    int fd = -1;
    int code = EACCES;
    if (::chmod(self.c_str(), mode | S_IWUSR) == 0) {
        fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        code = errno;
        ::chmod(self.c_str(), mode);
    } else {
        code = errno;
    }
    ::close(handle);
    if (fd < 0) return fail(errno_text(code));
    return fd;
}

std::size_t remove_temp_files_in(const std::filesystem::path& dir, int depth) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code kind_ec;
        const auto kind = it->symlink_status(kind_ec).type();
        if (kind_ec) continue;
        if (kind == std::filesystem::file_type::directory) {
            if (depth > 0) removed += remove_temp_files_in(it->path(), depth - 1);
            continue;
        }
        if (!is_temp_name(name)) continue;
        // unlink removes a link itself, never what it points to.
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace

Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                      unsigned mode, std::string_view temp_extension,
                                      std::string_view temp_stem) {
    // A fresh name opened exclusively: an existing file or a planted link is never written through.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        temp = temp_name(path, temp_extension, temp_stem);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
    }
    if (fd < 0) return fail(errno_text(EEXIST));
    // The mask may have taken bits away, never added them; fchmod makes the mode exact.
    ::fchmod(fd, mode);
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(errno_text(code));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    ::close(fd);
    if (auto replaced = replace_file(temp, path); replaced.is_error()) {
        ::unlink(temp.c_str());
        return replaced;
    }
    return ok();
}

Status<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Opened before the rename, the replaced file stays reachable afterwards through this alone.
    // Never through a link, never a pipe or a device.
    int old = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0 && errno == EACCES) {
        auto opened = open_unwritable_for_wipe(to);
        if (opened.is_error())
            return fail("the old file has other names (hard links) and cannot be wiped: " +
                        opened.release_error());
        old = opened.value();
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int code = errno;
        if (old >= 0) ::close(old);
        return fail(errno_text(code));
    }
    if (old >= 0) {
        // Still named elsewhere: a hard link made to the file.
        struct stat info {};
        if (::fstat(old, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 0) wipe_content(old);
        ::close(old);
    }
    return ok();
}

namespace {

// Whether this process, as it is (its effective ids), may create files in the folder.
bool folder_writable(const std::filesystem::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return true;
    return errno != EACCES && errno != EROFS;
}

Status<FolderLock::Refusal> take_flock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        ::close(fd);
        return fail(FolderLock::Refusal{code == EWOULDBLOCK, errno_text(code)});
    }
    return ok();
}

}  // namespace

Result<FolderLock, FolderLock::Refusal> FolderLock::try_lock(const std::filesystem::path& folder) {
    if (auto made = ensure_dir(folder, kPrivateDirMode); made.is_error())
        return fail(Refusal{false, made.release_error()});
    const auto file = folder / kFileName;
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
        DRAVIK_TRY(take_flock(fd));
        // A lock file that can be written says nothing of the folder it is in.
        return FolderLock(fd, folder, !folder_writable(folder));
    }
    const int code = errno;
    if ((code != EACCES && code != EROFS) || folder_writable(folder))
        return fail(Refusal{false, errno_text(code)});

    // A folder nothing can be written to. A lock file there is still every instance's meeting
    // point (a flock needs no write access); a link or anything but a plain file is refused as
    // in a writable folder.
    const int read_fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (read_fd < 0) {
        if (errno == ENOENT) return FolderLock(-1, folder, true);
        return fail(Refusal{false, errno_text(errno)});
    }
    struct stat info {};
    if (::fstat(read_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(read_fd);
        return fail(Refusal{false, "not a regular file"});
    }
    DRAVIK_TRY(take_flock(read_fd));
    return FolderLock(read_fd, folder, true);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_folder(std::move(other.m_folder)),
      m_read_only(std::exchange(other.m_read_only, false)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::move(other.m_folder);
        m_read_only = std::exchange(other.m_read_only, false);
    }
    return *this;
}

FolderLock::~FolderLock() {
    // Closing the only descriptor lets the lock go.
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t remove_stale_temp_files(const FolderLock& folder, int depth) {
    if (!folder.held()) return 0;
    return remove_temp_files_in(folder.folder(), depth);
}

Status<std::string> ensure_dir(const std::filesystem::path& dir, unsigned mode) {
    if (dir.empty()) return ok();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return ok();
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) DRAVIK_TRY(ensure_dir(parent, mode));
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(errno_text(errno));
    if (!std::filesystem::is_directory(dir, ec)) return fail(std::string("Not a directory"));
    return ok();
}

Result<std::optional<std::filesystem::path>, std::string> keep_backup(const std::filesystem::path& file,
                                                                      std::string_view stamp) {
    const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) return std::optional<std::filesystem::path>{};
        return fail(errno_text(errno));
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return fail(std::string("not a regular file"));
    }
    std::filesystem::path backup;
    int out = -1;
    for (int n = 1; n <= 100 && out < 0; ++n) {
        backup = file;
        backup += ".bak-" + std::string(stamp) + (n == 1 ? "" : "-" + std::to_string(n));
        out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return fail(errno_text(code));
    }
    ::fchmod(out, kPrivateFileMode);
    char buffer[8192];
    int code = 0;
    while (true) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                code = errno;
                break;
            }
            done += w;
        }
        if (code != 0) break;
    }
    if (code == 0 && ::fsync(out) != 0) code = errno;
    ::close(out);
    ::close(in);
    if (code != 0) {
        ::unlink(backup.c_str());
        return fail(errno_text(code));
    }
    return std::optional<std::filesystem::path>{backup};
}

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_text(errno ? errno : ENOENT));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return fail(errno_text(errno));
    return buffer.str();
}

void append_quoted(std::string& out, std::string_view text, ControlEscape control) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    control(out, c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

void debug_control_escape(std::string& out, unsigned char c) {
    if (c == '\0') {
        out += "\\0";
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (c >= 0x10) out += kHex[c >> 4];
    out += kHex[c & 0xf];
    out += '}';
}

std::string quote_text(std::string_view text) {
    std::string out;
    append_quoted(out, text, debug_control_escape);
    return out;
}

std::string quote_path(const std::filesystem::path& path) {
    return quote_text(path.native());
}

std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return ".";
    return home;
}

std::filesystem::path account_home() {
    passwd entry{};
    passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
}

}  // namespace dravik
