/*
 * Converts between system-clock time points and RFC 3339 text in UTC. Both formatters split a time
 * into calendar fields and a nanosecond remainder, then add their own fraction and suffix. Parsing
 * runs the other way: it checks the text from left to right, turns the date into a day count and
 * subtracts the offset. No state is kept between calls.
 */
#include "common/time.h"

#include <cstdio>
#include <ctime>

namespace qm {

namespace {

using namespace std::chrono;

struct Parts {
    std::tm tm{};
    long long nanos = 0;
};

Parts split(SystemTime t)
{
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns / 1'000'000'000;
    long long rem = ns % 1'000'000'000;
    // Division rounds toward zero, so a time before 1970 borrows a second to keep the remainder in
    // 0 to 999,999,999: -1 ns becomes second -1 with 999,999,999 ns.
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    Parts p;
    std::time_t tt = static_cast<std::time_t>(secs);
    gmtime_r(&tt, &p.tm);
    p.nanos = rem;
    return p;
}

std::string date_time(const std::tm& tm)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // Years run from March here, so a leap day falls at the end and January and February belong to
    // the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out)
{
    // Checked before reading, which lets callers ask for a field that runs past the end of the
    // text.
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string format_rfc3339(SystemTime t)
{
    Parts p = split(t);
    std::string out = date_time(p.tm);
    if (p.nanos != 0) {
        char buf[32];
        if (p.nanos % 1'000'000 == 0)
            std::snprintf(buf, sizeof buf, ".%03lld", p.nanos / 1'000'000);
        else if (p.nanos % 1'000 == 0)
            std::snprintf(buf, sizeof buf, ".%06lld", p.nanos / 1'000);
        else
            std::snprintf(buf, sizeof buf, ".%09lld", p.nanos);
        out += buf;
    }
    return out + "+00:00";
}

std::string format_rfc3339_millis_z(SystemTime t)
{
    Parts p = split(t);
    char buf[32];
    // Division drops the smaller digits instead of rounding, so 999,999,999 ns prints .999 and
    // never carries into the next second.
    std::snprintf(buf, sizeof buf, ".%03lld", p.nanos / 1'000'000);
    return date_time(p.tm) + buf + "Z";
}

std::optional<SystemTime> parse_rfc3339(std::string_view s)
{
    int year, month, day, hour, minute, second;
    // Twenty characters is the shortest accepted form, as in 2026-12-15T09:54:57Z; the size test
    // precedes the indexed reads that rely on it.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > month_days[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;

    std::size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        long long scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // The scale reaches 0 after nine digits, so further ones are accepted but add nothing;
            // .5 gives 500,000,000.
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    long long offset_seconds = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset_seconds = (oh * 3600LL + om * 60LL) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    // A leap second, 60, counts as 59. The offset is subtracted to reach UTC, so 12:00:00+02:00
    // becomes 10:00:00.
    long long secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
                     hour * 3600LL + minute * 60LL + std::min(second, 59) - offset_seconds;
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) +
                                                                        std::chrono::nanoseconds(nanos)));
}

}  // namespace qm
