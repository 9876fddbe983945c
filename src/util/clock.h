#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik {

using SystemTime = std::chrono::system_clock::time_point;

enum class Rfc3339Style {
    Nanos,    // 2026-12-16T06:15:18.123456789+00:00: all nine fraction digits, offset "+00:00"
    Auto,     // fraction digits as needed (none, 3, 6 or 9), offset "+00:00"
    MillisZ,  // 2026-12-16T06:15:18.123Z
    SecondsZ  // 2026-12-16T06:15:18Z
};

std::string rfc3339(SystemTime time, Rfc3339Style style = Rfc3339Style::Auto);
std::string rfc3339_now(Rfc3339Style style = Rfc3339Style::Auto);
// RFC 3339 (UTC, "+00:00") of `now` plus the minutes, with the fraction of `now`'s own text;
// nullopt past the year 9999.
std::optional<std::string> rfc3339_after_minutes(SystemTime now, std::uint64_t minutes);
// Reads an RFC 3339 date-time (any offset); nullopt when the text is not one.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// A time as a file-name suffix: 20261216T061518Z.
std::string compact_utc_stamp(SystemTime time);

}  // namespace dravik
