#include "util/console.h"

#include <cstdio>

namespace dravik::console {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
    // The stream's own lock keeps the line whole against other threads writing to it.
    flockfile(stream);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    funlockfile(stream);
}

}  // namespace

void out_line(std::string_view line) {
    write_line(stdout, line);
}

void err_line(std::string_view line) {
    write_line(stderr, line);
}

}  // namespace dravik::console
