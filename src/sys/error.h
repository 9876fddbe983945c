#pragma once
// A failed system call: which call, and its errno. Printed as "pidfd_open: No such process".

#include <string>
#include <string_view>

namespace dravik::sys {

struct SysError {
    std::string_view call;  // a string literal naming the call
    int code = 0;

    std::string to_string() const;
};

}  // namespace dravik::sys
