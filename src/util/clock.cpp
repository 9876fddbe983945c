/*
 * Converts between system clock times and UTC date texts. The formatters share split(), which cuts
 * a time into calendar fields and nanoseconds, while parse_rfc3339 goes the other way and
 * subtracts the written offset. rfc3339_after_minutes does its own date arithmetic in whole
 * seconds, since its result may lie beyond what the clock type can hold.
 */
#include "util/clock.h"

#include <cstdio>
#include <ctime>

namespace dravik {
namespace {

// The last second RFC 3339 can write: 9999-12-31T23:59:59.
constexpr std::int64_t kLastRfc3339Second = 253402300799;

// UTC calendar fields, with the part of the second beyond them as 0 to 999999999 nanoseconds.
struct Parts {
    std::tm tm{};
    long nanos = 0;
};

Parts split(SystemTime time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    // Rounds down rather than towards zero, so the nanoseconds stay non-negative before 1970:
    // -0.25 s becomes second -1 and 750000000 ns.
    auto secs = floor<seconds>(since);
    Parts p;
    p.nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
    std::time_t t = static_cast<std::time_t>(secs.count());
    gmtime_r(&t, &p.tm);
    return p;
}

}  // namespace

// Returns nullopt when the result would pass the year 9999.
std::optional<std::string> rfc3339_after_minutes(SystemTime now, std::uint64_t minutes) {
    using namespace std::chrono;
    const std::int64_t now_seconds = floor<seconds>(now.time_since_epoch()).count();
    // Compares by division before anything is multiplied, so a huge `minutes` cannot overflow.
    // With 119 seconds left, 119 / 60 allows 1 minute and refuses 2.
    if (minutes > static_cast<std::uint64_t>((kLastRfc3339Second - now_seconds) / 60)) return std::nullopt;
    // Whole minutes leave the seconds' fraction alone, so it is taken from the text of now; the
    // date is computed in whole seconds, which reach far beyond the clock's own range.
    const std::int64_t target = now_seconds + static_cast<std::int64_t>(minutes) * 60;
    // Division rounded down, also for times before 1970: target -1 gives day -1 and second 86399,
    // that is 1969-12-31T23:59:59.
    const std::int64_t day_number = target >= 0 ? target / 86400 : (target - 86399) / 86400;
    const std::int64_t second_of_day = target - day_number * 86400;
    const year_month_day date{sys_days{days{day_number}}};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                  static_cast<int>(second_of_day % 60));
    // The date and time take 19 characters, so the rest is the fraction, if there is one, and the
    // offset, such as ".250+00:00".
    return std::string(text) + rfc3339(now, Rfc3339Style::Auto).substr(19);
}

std::string rfc3339(SystemTime time, Rfc3339Style style) {
    Parts p = split(time);
    char base[80];
    std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out = base;
    char frac[32];
    switch (style) {
        case Rfc3339Style::Nanos:
            std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
            out += frac;
            out += "+00:00";
            break;
        case Rfc3339Style::Auto:
            if (p.nanos != 0) {
                // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns gives
                // ".250", 250000 ns gives ".000250". A whole second gets no fraction.
                if (p.nanos % 1000000 == 0)
                    std::snprintf(frac, sizeof frac, ".%03ld", p.nanos / 1000000);
                else if (p.nanos % 1000 == 0)
                    std::snprintf(frac, sizeof frac, ".%06ld", p.nanos / 1000);
                else
                    std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
                out += frac;
            }
            out += "+00:00";
            break;
        case Rfc3339Style::MillisZ:
            // Cut off, not rounded: 999999999 ns gives ".999", so the second never has to carry.
            std::snprintf(frac, sizeof frac, ".%03ld", p.nanos / 1000000);
            out += frac;
            out += "Z";
            break;
        case Rfc3339Style::SecondsZ:
            out += "Z";
            break;
    }
    return out;
}

std::string rfc3339_now(Rfc3339Style style) {
    return rfc3339(std::chrono::system_clock::now(), style);
}

// Accepts the whole text or nothing. The offset is required, the fraction optional, and a space or
// a lower-case t may stand between date and time.
std::optional<SystemTime> parse_rfc3339(std::string_view s) {
    // Reads exactly n decimal digits, with no sign or blank, and fails rather than read past the
    // end.
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    int year, mon, day, hour, min, sec;
    // The length is checked before the first direct index; the order of these tests keeps short
    // input in bounds.
    if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mon) || s[7] != '-' ||
        !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, hour) ||
        s[13] != ':' || !digits(14, 2, min) || s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return std::nullopt;
    std::size_t pos = 19;
    long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read but dropped. Shorter fractions are scaled up below:
            // ".5" gives 5, then eight tenfold steps to 500000000.
            if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return std::nullopt;
        for (int i = count; i < 9; ++i) nanos *= 10;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om))
            return std::nullopt;
        // Seconds ahead of UTC, subtracted at the end: 12:00 at "+02:00" has offset 7200 and
        // becomes 10:00 UTC.
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Reads the fields as UTC, whatever the local time zone; mktime would apply that zone.
    std::time_t t = timegm(&tm);
    using namespace std::chrono;
    return SystemTime(seconds(t - offset)) + duration_cast<SystemTime::duration>(nanoseconds(nanos));
}

// Gives the form 20240102T030405Z. The fraction is dropped, so two times within one second give
// the same text.
std::string compact_utc_stamp(SystemTime time) {
    Parts p = split(time);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return buf;
}

}  // namespace dravik
