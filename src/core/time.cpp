// The implementation of what time.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/time.hpp"

#include <cctype>
#include <cstdio>

#include "core/os/local_time.hpp"

namespace tavrel::core {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::seconds;

// Converts between instants, counted in microseconds since 1970, and calendar fields, and between
// those and ISO 8601 text. Going out, an instant is split into whole seconds and a remainder,
// turned into fields by the os layer for the local zone or by arithmetic here for UTC, then
// printed. Coming in, the parser walks the text with a cursor, lets the UTC conversion check the
// field ranges, and then applies either the stated offset or the machine's zone.
CalendarTime fromTm(const std::tm &tm, int micros) {
    return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros};
}

// Rounds towards minus infinity, so the remainder is 0..999999 before 1970 too: -1 microsecond
// gives second -1 and remainder 999999, not second 0 and remainder -1.
std::pair<std::int64_t, int> splitSeconds(DateTime t) {
    auto us = t.time_since_epoch().count();
    auto secs = us / 1'000'000;
    auto rem = us % 1'000'000;
    if (rem < 0) {
        rem += 1'000'000;
        --secs;
    }
    return {secs, static_cast<int>(rem)};
}

// Milliseconds are always printed; the last three digits follow only when they are not all zero:
// 123000 microseconds give ".123", 123004 give ".123004".
std::string formatIso(const CalendarTime &c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.microsecond / 1000);
    std::string out(buf);
    if (c.microsecond % 1000 != 0) {
        std::snprintf(buf, sizeof buf, "%03d", c.microsecond % 1000);
        out += buf;
    }
    return out;
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be 1..12, as it indexes the table; fromUtcCalendar tests it before
// calling this.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Small cursor over the text for the parser.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    // Reads exactly n digits or nothing: on a short text or a non-digit the position stays where
    // it was. The value must fit an int; the parser asks for at most 4 digits.
    std::optional<int> digits(std::size_t n) {
        if (i + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char ch = s[i + k];
            if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
            v = v * 10 + (ch - '0');
        }
        i += n;
        return v;
    }
};

}  // namespace

DateTime SystemClock::now() const {
    return nowUtc();
}

const SystemClock &SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

DateTime nowUtc() {
    return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

CalendarTime toLocalCalendar(DateTime t) {
    auto [secs, micros] = splitSeconds(t);
    return fromTm(os::localCalendar(secs), micros);
}

CalendarTime toUtcCalendar(DateTime t) {
    auto [secs, micros] = splitSeconds(t);
    // Integer division truncates towards zero, so negative seconds are shifted first to get the
    // floor. For -1 this is -86400 / 86400 = day -1, which leaves second 86399 of that day:
    // 1969-12-31 23:59:59.
    const std::chrono::sys_days dayPoint{days{secs >= 0 ? secs / 86400 : (secs - 86399) / 86400}};
    const std::int64_t secOfDay = secs - dayPoint.time_since_epoch().count() * std::int64_t{86400};
    const std::chrono::year_month_day ymd{dayPoint};
    return CalendarTime{int(ymd.year()),
                        static_cast<int>(unsigned(ymd.month())),
                        static_cast<int>(unsigned(ymd.day())),
                        static_cast<int>(secOfDay / 3600),
                        static_cast<int>(secOfDay / 60 % 60),
                        static_cast<int>(secOfDay % 60),
                        micros};
}

DateTime fromLocalCalendar(const CalendarTime &c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // By the C convention a negative value means it is not known whether summer time applies; the
    // initial 0 would claim standard time.
    tm.tm_isdst = -1;
    return DateTime{seconds{os::fromLocalCalendar(tm)}} + microseconds{c.microsecond};
}

std::optional<DateTime> fromUtcCalendar(const CalendarTime &c) {
    // The month is checked before it is used to look up the day limit. Second 60 is accepted and
    // simply added, so 23:59:60 becomes 00:00:00 of the next day.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 ||
        c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 60 || c.microsecond < 0 ||
        c.microsecond > 999'999) {
        return std::nullopt;
    }
    const std::chrono::sys_days d = std::chrono::year{c.year} / std::chrono::month{static_cast<unsigned>(c.month)} /
                                    std::chrono::day{static_cast<unsigned>(c.day)};
    return DateTime{d.time_since_epoch()} + std::chrono::hours{c.hour} + std::chrono::minutes{c.minute} +
           seconds{c.second} + microseconds{c.microsecond};
}

std::string formatIsoLocal(DateTime t) {
    return formatIso(toLocalCalendar(t));
}

std::string formatIsoUtc(DateTime t) {
    return formatIso(toUtcCalendar(t)) + "Z";
}

std::string formatLocalDate(DateTime t) {
    const auto c = toLocalCalendar(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

std::string formatLocalDateTimeMillis(DateTime t) {
    const auto c = toLocalCalendar(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.microsecond / 1000);
    return buf;
}

std::optional<DateTime> parseIso8601(std::string_view text) {
    Cursor cur{text};
    CalendarTime c;
    auto y = cur.digits(4);
    if (!y || !cur.eat('-')) return std::nullopt;
    auto mo = cur.digits(2);
    if (!mo || !cur.eat('-')) return std::nullopt;
    auto d = cur.digits(2);
    if (!d) return std::nullopt;
    c.year = *y;
    c.month = *mo;
    c.day = *d;
    bool hasZone = false;
    int offsetSeconds = 0;
    // A bare date skips this block and keeps the zero time fields, so it means local midnight.
    if (!cur.done()) {
        if (!cur.eat('T') && !cur.eat(' ')) return std::nullopt;
        auto h = cur.digits(2);
        if (!h || !cur.eat(':')) return std::nullopt;
        auto mi = cur.digits(2);
        if (!mi) return std::nullopt;
        c.hour = *h;
        c.minute = *mi;
        if (cur.eat(':')) {
            auto s = cur.digits(2);
            if (!s) return std::nullopt;
            c.second = *s;
            if (cur.eat('.') || cur.eat(',')) {
                // Each digit is worth a tenth of the one before: ".5" adds 500000. After six
                // digits the scale is 0, so further digits are consumed but dropped, not rounded.
                int scale = 100'000;
                std::size_t count = 0;
                while (!cur.done() && std::isdigit(static_cast<unsigned char>(cur.s[cur.i]))) {
                    if (scale > 0) c.microsecond += (cur.s[cur.i] - '0') * scale;
                    scale /= 10;
                    ++cur.i;
                    ++count;
                }
                if (count == 0) return std::nullopt;
            }
        }
        if (cur.eat('Z') || cur.eat('z')) {
            hasZone = true;
        } else if (cur.peek('+') || cur.peek('-')) {
            const int sign = cur.s[cur.i] == '-' ? -1 : 1;
            ++cur.i;
            auto oh = cur.digits(2);
            if (!oh) return std::nullopt;
            // The colon is optional, so the result is ignored and both +03:00 and +0300 pass.
            cur.eat(':');
            auto om = cur.digits(2);
            if (!om || *oh > 23 || *om > 59) return std::nullopt;
            hasZone = true;
            offsetSeconds = sign * (*oh * 3600 + *om * 60);
        }
        if (!cur.done()) return std::nullopt;
    }
    // Validate the fields once, whatever zone they are in.
    auto utc = fromUtcCalendar(c);
    if (!utc) return std::nullopt;
    // The fields were read as if they were UTC, so the offset is taken away: 14:05+03:00 becomes
    // 11:05 UTC.
    if (hasZone) return *utc - seconds{offsetSeconds};
    // Here the UTC result served only as the range check, which fromLocalCalendar does not do
    // itself.
    return fromLocalCalendar(c);
}

}  // namespace tavrel::core
