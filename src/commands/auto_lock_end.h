#pragma once
// When the auto-lock ends an account's session, as config.toml keeps it (auto_lock_at): the user
// commands that open a session and the signer command that changes its period compute it alike.

#include <cstdint>
#include <string>

#include "error/dravik_error.h"
#include "util/result.h"

namespace dravik::commands {

// When a session opened now for that many minutes ends, as auto_lock_at keeps it; a validation
// error for a period that no date can hold.
Result<std::string, DravikError> auto_lock_end_after(std::uint64_t minutes);

}  // namespace dravik::commands
