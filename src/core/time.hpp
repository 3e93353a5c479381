// Date-times and their text forms. A DateTime is an instant; "local" forms are rendered in the
// machine's time zone, as the log files and diagnostic lines are.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::core {

using DateTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The source of "now" for everything that depends on the time of day, so tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    DateTime now() const override;
    static const SystemClock &instance();
};

DateTime nowUtc();

// Broken-down calendar fields, in the local zone or in UTC.
struct CalendarTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

CalendarTime toLocalCalendar(DateTime t);
CalendarTime toUtcCalendar(DateTime t);
DateTime fromLocalCalendar(const CalendarTime &c);
// None when a field is out of range.
std::optional<DateTime> fromUtcCalendar(const CalendarTime &c);

// "2026-01-31T14:05:09.123" with three more digits only when the microseconds are not zero.
std::string formatIsoLocal(DateTime t);
// "2026-01-31T14:05:09.123Z" (microseconds as above).
std::string formatIsoUtc(DateTime t);
// "2026-01-31"
std::string formatLocalDate(DateTime t);
// "2026-01-31 14:05:09.123"
std::string formatLocalDateTimeMillis(DateTime t);

// ISO 8601 date-time: "yyyy-MM-dd", "yyyy-MM-ddTHH:mm[:ss[.fraction]]" with "T" or a space,
// optionally followed by "Z" or an offset "+hh:mm" / "+hhmm". Without a zone the text is local
// time. None when the text is not such a date-time.
std::optional<DateTime> parseIso8601(std::string_view text);

}  // namespace tavrel::core
