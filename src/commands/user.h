#pragma once
// The user commands.

#include "error/dravik_error.h"
#include "util/result.h"

namespace dravik {
struct AppState;
}

namespace dravik::commands {

// Adding a derived wallet to a user is not provided: it always fails.
Result<std::nullptr_t, DravikError> user_add_wallet(AppState& state);

}  // namespace dravik::commands
