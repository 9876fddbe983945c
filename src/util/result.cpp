#include "util/result.h"

#include <cstdio>
#include <cstdlib>

namespace dravik::detail {

void must_failed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: MUST(%s) failed\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace dravik::detail
