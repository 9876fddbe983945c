// Rows of the command table that must not compile: each ROW_CASE value is one faulty row, and
// ROW_CASE 0 is the same row written correctly, which must compile.

#include <string>

#include "ipc/command.h"

namespace dravik {

Result<std::string, std::string> two_keys(std::string first, AppState&, std::string second) {
    return first + second;
}

void rows() {
#if ROW_CASE == 0
    auto row = ipc::task<&two_keys>("two_keys_row", {"first", "second"});
#elif ROW_CASE == 1
    auto row = ipc::task<&two_keys>("two_keys_row", {"first"});
#elif ROW_CASE == 2
    auto row = ipc::task<&two_keys>("two_keys_row", {"first", "second", "third"});
#elif ROW_CASE == 3
    auto row = ipc::call<&two_keys>("two_keys_row");
#elif ROW_CASE == 4
    auto row = ipc::task<&two_keys>("two_keys_row", {"first", "first"});
#endif
    (void)row;
}

}  // namespace dravik
