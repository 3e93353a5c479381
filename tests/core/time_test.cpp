/*
 * Checks that times are written as and read from ISO 8601 text, in UTC and in local time. Expected
 * times are built from calendar fields by one helper, so the tests also depend on that conversion.
 * Only the last test depends on the time zone, and it sets its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/time.hpp"
#include "support/test_support.hpp"

namespace tavrel::core {
namespace {

using namespace std::chrono;

// The optional is dereferenced without a check, so pass only fields that form a real date and
// time.
DateTime utc(int y, int mo, int d, int h, int mi, int s, int us = 0) {
    return *fromUtcCalendar(CalendarTime{y, mo, d, h, mi, s, us});
}

TEST(Time, UtcFormattingDropsZeroMicroseconds) {
    EXPECT_EQ(formatIsoUtc(utc(2026, 1, 31, 14, 5, 9, 123000)), "2026-01-31T14:05:09.123Z");
    EXPECT_EQ(formatIsoUtc(utc(2026, 1, 31, 14, 5, 9, 123456)), "2026-01-31T14:05:09.123456Z");
    // Half a second before the epoch is a negative count. It must be rounded down to 23:59:59 plus
    // .500, since rounding towards zero would land in 1970.
    EXPECT_EQ(formatIsoUtc(utc(1969, 12, 31, 23, 59, 59, 500000)), "1969-12-31T23:59:59.500Z");
}

TEST(Time, ParseIso8601Table) {
    struct Row {
        std::string text;
        std::optional<DateTime> expected;
    };
    // Digits past the microseconds are cut, not rounded: .123456789 gives 123456. The offset is
    // subtracted, so 16:05 at +02:00 is 14:05 UTC. Seconds may be left out, but a point needs
    // digits after it.
    const Row rows[] = {
        {"2026-01-31T14:05:09Z", utc(2026, 1, 31, 14, 5, 9)},
        {"2026-01-31T14:05:09.5Z", utc(2026, 1, 31, 14, 5, 9, 500000)},
        {"2026-01-31T14:05:09.123456789Z", utc(2026, 1, 31, 14, 5, 9, 123456)},
        {"2026-01-31T16:05:09+02:00", utc(2026, 1, 31, 14, 5, 9)},
        {"2026-01-31T12:05+0000", utc(2026, 1, 31, 12, 5, 0)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-01-31T25:00:00Z", std::nullopt},
        {"2026-01-31T14:05:09.Z", std::nullopt},
        {"2026-01-31T14:05:09Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &row : rows) EXPECT_EQ(parseIso8601(row.text), row.expected) << row.text;
}

TEST(Time, LocalFormsRoundTripInAFixedZone) {
    // Must come before the local forms below. They expect a zone three hours ahead of UTC, which
    // moves 21:30 on 31 January to the next day.
    test::ScopedTimeZone zone;
    const DateTime t = utc(2026, 1, 31, 21, 30, 0, 250000);
    EXPECT_EQ(formatIsoLocal(t), "2026-02-01T00:30:00.250");
    EXPECT_EQ(formatLocalDate(t), "2026-02-01");
    EXPECT_EQ(formatLocalDateTimeMillis(t), "2026-02-01 00:30:00.250");
    EXPECT_EQ(parseIso8601("2026-02-01T00:30:00.250"), t);  // no zone: local time
}

}  // namespace
}  // namespace tavrel::core
