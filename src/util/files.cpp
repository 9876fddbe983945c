#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/utf8.h"

namespace dravik {
namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

// The random suffix keeps two writers of the same file (two saves in flight) from sharing a
// temporary file.
std::string temp_name(const std::filesystem::path& path, std::string_view extension) {
    static std::atomic<unsigned> counter{0};
    std::string name = path.filename().string();
    name += ".";
    name += std::to_string(::getpid());
    name += "-";
    name += std::to_string(counter.fetch_add(1));
    name += ".";
    name += extension;
    return (path.parent_path() / name).string();
}

}  // namespace

Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                      unsigned mode, std::string_view temp_extension) {
    const std::string temp = temp_name(path, temp_extension);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(errno_text(errno));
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
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(errno_text(code));
    }
    return ok();
}

Status<std::string> ensure_dir(const std::filesystem::path& dir, unsigned mode) {
    if (dir.empty()) return ok();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return ok();
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        auto parent_result = ensure_dir(parent, mode);
        if (parent_result.is_error()) return parent_result;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(errno_text(errno));
    if (!std::filesystem::is_directory(dir, ec)) return fail(std::string("Not a directory"));
    return ok();
}

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_text(errno ? errno : ENOENT));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return fail(errno_text(errno));
    return buffer.str();
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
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
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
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

}  // namespace dravik
