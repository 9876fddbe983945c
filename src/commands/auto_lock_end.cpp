/*
 * Adds the minutes to the current system time and turns a result that cannot be represented into a
 * validation error naming the period.
 */
#include "commands/auto_lock_end.h"

#include <chrono>

#include "util/clock.h"

namespace dravik::commands {

Result<std::string, DravikError> auto_lock_end_after(std::uint64_t minutes) {
    auto end = rfc3339_after_minutes(std::chrono::system_clock::now(), minutes);
    if (!end)
        return fail(DravikError::validation("auto_lock_minutes troppo grande: " + std::to_string(minutes)));
    return std::move(*end);
}

}  // namespace dravik::commands
