#include "solana/keypair_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/files.h"

namespace dravik::solana {

namespace {

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

SecretString keypair_file_text(const Keypair& keypair) {
    // At most "[" + 64 * "255," + "]": sized once so the text never reallocates (and leaves copies).
    std::string text;
    text.reserve(1 + 64 * 4 + 1);
    text.push_back('[');
    bool first = true;
    for (std::uint8_t byte : keypair.bytes()) {
        if (!first) text.push_back(',');
        first = false;
        if (byte >= 100) text.push_back(static_cast<char>('0' + byte / 100));
        if (byte >= 10) text.push_back(static_cast<char>('0' + byte / 10 % 10));
        text.push_back(static_cast<char>('0' + byte % 10));
    }
    text.push_back(']');
    auto secret = SecretString::from_text(text);
    wipe_string(text);
    return secret;
}

Result<Keypair, std::string> parse_keypair_file_text(std::string_view text) {
    static constexpr const char* kShape = "not a JSON array of 64 numbers from 0 to 255";
    SecretBuffer bytes(kKeypairSize);
    std::size_t count = 0;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_json_space(text[i])) ++i;
    };
    skip_space();
    if (i >= text.size() || text[i] != '[') return fail(std::string(kShape));
    ++i;
    skip_space();
    if (i < text.size() && text[i] == ']') return fail("keypair must be 64 bytes, got 0");
    while (true) {
        skip_space();
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255 || (digits > 1 && text[i - digits] == '0'))
            return fail(std::string(kShape));
        if (count == kKeypairSize) return fail("keypair must be 64 bytes, got more");
        bytes.data()[count++] = static_cast<std::uint8_t>(value);
        skip_space();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == ']') {
            ++i;
            break;
        }
        return fail(std::string(kShape));
    }
    skip_space();
    if (i != text.size()) return fail(std::string(kShape));
    if (count != kKeypairSize) return fail("keypair must be 64 bytes, got " + std::to_string(count));
    return Keypair::from_bytes(bytes.bytes());
}

Result<std::string, std::string> read_keypair_file_bytes(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO nobody writes to returns at once; the checks on the
    // open descriptor then refuse anything but a regular file before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return fail(std::string("not a regular file"));
    if (info.st_size > static_cast<off_t>(kMaxKeypairFileBytes))
        return fail("file larger than " + std::to_string(kMaxKeypairFileBytes / 1024) + " KiB");
    // One byte more than allowed tells a file that grew meanwhile from one that fits.
    std::string text(kMaxKeypairFileBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            wipe_string(text);
            return fail(std::string(std::strerror(code)));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > kMaxKeypairFileBytes) {
        wipe_string(text);
        return fail("file larger than " + std::to_string(kMaxKeypairFileBytes / 1024) + " KiB");
    }
    text.resize(filled);
    return text;
}

Result<Keypair, std::string> read_keypair_file(const std::filesystem::path& path) {
    auto text = DRAVIK_TRY(read_keypair_file_bytes(path));
    auto keypair = parse_keypair_file_text(text);
    wipe_string(text);
    return keypair;
}

Status<std::string> write_keypair_file(const std::filesystem::path& path, const Keypair& keypair) {
    const auto text = keypair_file_text(keypair);
    return write_file_atomic(path, text.view(), kPrivateFileMode);
}

}  // namespace dravik::solana
