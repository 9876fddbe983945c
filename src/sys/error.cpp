#include "sys/error.h"

#include <cstring>

namespace dravik::sys {

std::string SysError::to_string() const {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(call) + ": " + text;
}

}  // namespace dravik::sys
