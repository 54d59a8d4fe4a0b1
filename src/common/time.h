#pragma once
// RFC 3339 time in UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-15T09:54:57.123+00:00": the fraction has 3, 6 or 9 digits, and only
// when the time has one.
std::string format_rfc3339(SystemTime t);
// "2026-12-15T09:54:57.123Z": always milliseconds, the letter Z.
std::string format_rfc3339_millis_z(SystemTime t);
// Any RFC 3339 date-time ("T" or "t" or a blank between date and time, "Z" or an offset).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace qm
