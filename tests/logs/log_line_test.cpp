/*
 * Pins down the text form of log entries in both directions. Formatting turns an entry into one
 * JSON line, parsing takes such a line back and fills gaps from defaults, and the export writes a
 * list of entries as plain text for reading. The expected strings are exact, because files already
 * on disk must stay readable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "logs/log_line.hpp"
#include "support/test_support.hpp"

namespace tavrel::logs {
namespace {

// Stored timestamps carry no offset, so their text depends on the process's time zone; the member
// holds the zone for the whole test.
class IstanbulTime : public ::testing::Test {
    test::ScopedTimeZone zone;
};

TEST_F(IstanbulTime, LineHasFixedMemberOrderAndOptionalMembers) {
    core::LogEntry e{"0b7f5c7e-1d0a-4c57-9a0e-3e2f7c1b9d10",
                     test::localTime(2026, 1, 31, 9, 8, 7, 6000),
                     core::LogLevel::warning,
                     "signing",
                     "Say \"hi\"\n\\ş",
                     std::nullopt,
                     std::nullopt};
    // Quotes, newline and backslash are escaped while "ş" stays as UTF-8, and unset details and
    // stack are left out instead of written as null.
    EXPECT_EQ(formatLogLine(e),
              "{\"id\":\"0b7f5c7e-1d0a-4c57-9a0e-3e2f7c1b9d10\",\"ts\":\"2026-01-31T09:08:07.006\","
              "\"level\":\"warning\",\"source\":\"signing\",\"message\":\"Say \\\"hi\\\"\\n\\\\ş\"}\n");
    e.details = "d";
    e.stack = "s";
    // Microseconds appear when they are not zero: 6000 gives ".006", 6007 gives ".006007".
    e.ts = test::localTime(2026, 1, 31, 9, 8, 7, 6007);
    const auto line = formatLogLine(e);
    EXPECT_NE(line.find("\"ts\":\"2026-01-31T09:08:07.006007\""), std::string::npos);
    EXPECT_TRUE(line.ends_with(",\"details\":\"d\",\"stack\":\"s\"}\n")) << line;
    // The fallback time is the epoch, so a timestamp that failed to parse would show up as a
    // difference.
    EXPECT_EQ(parseLogLine(line, core::DateTime{}), e);
}

TEST(LogLine, ParseTable) {
    const core::DateTime now{std::chrono::seconds{1'700'000'000}};
    EXPECT_EQ(parseLogLine("   ", now), std::nullopt);
    EXPECT_EQ(parseLogLine("not json", now), std::nullopt);
    EXPECT_EQ(parseLogLine("[1,2]", now), std::nullopt);
    // A message of the wrong type rejects the line, whereas a missing one, as in "{}" below,
    // becomes empty.
    EXPECT_EQ(parseLogLine(R"({"message": 5})", now), std::nullopt);

    const auto empty = parseLogLine("{}", now);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->id.size(), 36u);
    EXPECT_EQ(empty->ts, now);
    EXPECT_EQ(empty->level, core::LogLevel::info);
    EXPECT_EQ(empty->source, "");
    EXPECT_EQ(empty->message, "");

    // An unknown level or unreadable time does not cost the entry; it falls back to info and to
    // the time passed in.
    const auto fatal = parseLogLine(R"({"level":"fatal","ts":"garbage","message":"m"})", now);
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->level, core::LogLevel::info);
    EXPECT_EQ(fatal->ts, now);
}

TEST_F(IstanbulTime, ExportIsOldestFirstWithPaddedLevels) {
    std::vector<core::LogEntry> newestFirst = {
        {"2", test::localTime(2026, 3, 1, 10, 0, 1, 5000), core::LogLevel::error, "verify", "bad", "why", "trace"},
        {"1", test::localTime(2026, 3, 1, 10, 0, 0), core::LogLevel::info, "app", "Tavrel started", std::nullopt,
         std::nullopt},
    };
    // The input is newest first, so the export reverses it. Levels are padded to seven characters,
    // the length of WARNING.
    EXPECT_EQ(exportText(newestFirst),
              "2026-03-01 10:00:00.000 [INFO   ] [app] Tavrel started\n"
              "2026-03-01 10:00:01.005 [ERROR  ] [verify] bad\n"
              "    details: why\n"
              "    stack: trace\n");
}

}  // namespace
}  // namespace tavrel::logs
