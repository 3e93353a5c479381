/*
 * Exercises the log repository against real files in a temporary folder, with a hand-set clock
 * deciding the timestamps and the name of the day's file. Entries go to a bounded list in memory
 * and, once init() has found a usable folder, to one file per day; init() also reads older files
 * back and removes outdated ones. Tests that look at the files call flush() after logging and
 * before reading. The last test puts a notifier on top of the repository and follows its state
 * through logging, filtering and clearing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "logs/file_log_repository.hpp"
#include "logs/log_line.hpp"
#include "logs/log_notifier.hpp"
#include "support/test_support.hpp"

namespace tavrel::logs {
namespace {

namespace fs = std::filesystem;
using core::LogLevel;

class FileLogRepositoryTest : public ::testing::Test {
protected:
    // Builds one stored line with its newline. The message goes in unescaped, so it must hold no
    // quotes or backslashes.
    std::string line(const std::string &message, const std::string &ts = "2026-03-10T12:00:00.000") {
        return R"({"id":"x","ts":")" + ts + R"(","level":"info","source":"t","message":")" + message + "\"}\n";
    }
    // File times use their own clock in C++20, so the system time has to be converted before it
    // can be set.
    void setAge(const fs::path &file, std::chrono::hours age) {
        const auto sysTime = std::chrono::system_clock::now() - age;
        fs::last_write_time(file, std::chrono::file_clock::from_sys(sysTime));
    }

    // Members are built in this order: the zone comes before the clock, whose start is a local
    // time, and dir before folder, whose path derives from it. The folder itself is not created
    // here.
    test::ScopedTimeZone zone;
    test::TempDir dir;
    fs::path folder = dir / "logs";
    test::ManualClock clock{test::localTime(2026, 3, 10, 12, 0, 0)};
};

// directoryPath() stays empty until init() has succeeded, which is how a caller can tell file
// logging from memory alone.
TEST_F(FileLogRepositoryTest, InitCreatesFolderAndTodaysFile) {
    FileLogRepository repo(folder, clock);
    EXPECT_EQ(repo.directoryPath(), std::nullopt);
    repo.init();
    EXPECT_EQ(repo.directoryPath(), folder);
    EXPECT_TRUE(fs::exists(folder / "tavrel-2026-03-10.log"));
    EXPECT_TRUE(repo.getEntries().empty());
}

TEST_F(FileLogRepositoryTest, ReadsBackOnlyTheNewestTwoFilesCappedAt2000) {
    test::writeFile(folder / "tavrel-2026-03-07.log", line("oldest"));
    std::string big;
    // All 2500 lines share one timestamp, so which of them count as oldest must come from their
    // order in the file.
    for (int i = 0; i < 2500; ++i) big += line("m" + std::to_string(i), "2026-03-08T00:00:00.000");
    test::writeFile(folder / "tavrel-2026-03-08.log", big);
    // Of these five lines two give entries, "last" and "{}"; text that is not JSON, an array and a
    // blank line do not stop the reading.
    test::writeFile(folder / "tavrel-2026-03-09.log",
                    "not json\n[1]\n\n" + line("last", "2026-03-09T00:00:00.000") + "{}\n");

    FileLogRepository repo(folder, clock);
    repo.init();
    const auto entries = repo.getEntries();
    ASSERT_EQ(entries.size(), 2000u);
    // Newest first: "{}" got the current time; the malformed lines were skipped.
    EXPECT_EQ(entries[0].message, "");
    EXPECT_EQ(entries[1].message, "last");
    // 2500 + 2 lines were read; the oldest 502 (all m0..m501) were dropped.
    EXPECT_EQ(entries.back().ts, test::localTime(2026, 3, 8));
    // The file of 03-07 is third from the newest, so it is left out by the two-file limit before
    // the cap of 2000 matters.
    for (const auto &e : entries) ASSERT_NE(e.message, "oldest");
    std::set<std::string> messages;
    for (const auto &e : entries) messages.insert(e.message);
    EXPECT_FALSE(messages.contains("m501"));
    EXPECT_TRUE(messages.contains("m502"));
}

TEST_F(FileLogRepositoryTest, PrunesFilesOlderThanFourteenDays) {
    // Pruning compares with the real file times, so this test runs on the system clock.
    test::writeFile(folder / "tavrel-old.log", line("15 days"));
    test::writeFile(folder / "tavrel-recent.log", line("13 days"));
    test::writeFile(folder / "notes.txt", "kept");
    // The age must be set after writing, since writing the file renews its time. The two logs lie
    // a day on either side of the 14-day limit.
    setAge(folder / "tavrel-old.log", std::chrono::hours(15 * 24));
    setAge(folder / "tavrel-recent.log", std::chrono::hours(13 * 24));
    test::writeFile(folder / "old.txt", "not a log");
    // Twice the limit and still kept: pruning passes over files that are not logs.
    setAge(folder / "old.txt", std::chrono::hours(30 * 24));

    FileLogRepository repo(folder);
    repo.init();
    EXPECT_FALSE(fs::exists(folder / "tavrel-old.log"));
    EXPECT_TRUE(fs::exists(folder / "tavrel-recent.log"));
    EXPECT_TRUE(fs::exists(folder / "old.txt"));
}

TEST_F(FileLogRepositoryTest, EntriesRollToTheNextDayAtMidnight) {
    FileLogRepository repo(folder, clock);
    repo.init();
    // The last argument is in microseconds, so 999000 gives the ".999" expected below.
    clock.set(test::localTime(2026, 3, 10, 23, 59, 59, 999000));
    repo.log(LogLevel::info, "app", "before midnight");
    clock.set(test::localTime(2026, 3, 11, 0, 0, 0));
    // No second init() happens in between: the file is chosen from the clock as entries are
    // logged.
    repo.log(LogLevel::info, "app", "after midnight", "d");
    repo.flush();

    const auto day1 = test::readLines(folder / "tavrel-2026-03-10.log");
    const auto day2 = test::readLines(folder / "tavrel-2026-03-11.log");
    ASSERT_EQ(day1.size(), 1u);
    ASSERT_EQ(day2.size(), 1u);
    EXPECT_NE(day1[0].find("\"ts\":\"2026-03-10T23:59:59.999\""), std::string::npos);
    EXPECT_NE(day2[0].find("\"message\":\"after midnight\",\"details\":\"d\"}"), std::string::npos);
}

TEST_F(FileLogRepositoryTest, MemoryHoldsTheNewest2000ButTheFileKeepsAll) {
    FileLogRepository repo(folder, clock);
    repo.init();
    for (int i = 0; i < 2001; ++i) {
        // Gives each entry its own timestamp, one microsecond apart, so newest first is well
        // defined.
        clock.advance(std::chrono::microseconds(1));
        repo.log(LogLevel::debug, "t", "e" + std::to_string(i));
    }
    repo.flush();
    const auto entries = repo.getEntries();
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().message, "e2000");
    // 2001 entries exceed the cap by one, so e0 leaves memory, while the file below still has all
    // 2001 lines.
    EXPECT_EQ(entries.back().message, "e1");
    EXPECT_EQ(test::readLines(folder / "tavrel-2026-03-10.log").size(), 2001u);
}

// Runs without init(), so it covers memory alone. The filter applies to what is returned:
// afterwards the unfiltered call still gives all four entries.
TEST_F(FileLogRepositoryTest, FilterKeepsTheLevelAndAbove) {
    FileLogRepository repo(folder, clock);
    for (auto level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
        clock.advance(std::chrono::seconds(1));
        repo.log(level, "t", std::string(core::name(level)));
    }
    const auto warnings = repo.getEntries(LogLevel::warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, LogLevel::error);
    EXPECT_EQ(warnings[1].level, LogLevel::warning);
    EXPECT_EQ(repo.getEntries().size(), 4u);
}

// init() does not write earlier entries out afterwards: memory holds both, the file just "late".
TEST_F(FileLogRepositoryTest, BeforeInitEntriesStayInMemoryOnly) {
    FileLogRepository repo(folder, clock);
    repo.log(LogLevel::info, "app", "early");
    repo.init();
    repo.log(LogLevel::info, "app", "late");
    repo.flush();
    EXPECT_EQ(repo.getEntries().size(), 2u);
    const auto lines = test::readLines(folder / "tavrel-2026-03-10.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("late"), std::string::npos);
}

TEST_F(FileLogRepositoryTest, ClearDeletesFilesAndReopensToday) {
    test::writeFile(folder / "tavrel-2026-03-09.log", line("yesterday"));
    FileLogRepository repo(folder, clock);
    repo.init();
    repo.log(LogLevel::info, "t", "gone");
    // "gone" was logged without a flush, so clear() must also keep it from reaching the new file;
    // the single line found at the end proves that.
    repo.clear();
    EXPECT_TRUE(repo.getEntries().empty());
    EXPECT_FALSE(fs::exists(folder / "tavrel-2026-03-09.log"));
    ASSERT_TRUE(fs::exists(folder / "tavrel-2026-03-10.log"));
    repo.log(LogLevel::info, "t", "after clear");
    repo.flush();
    const auto lines = test::readLines(folder / "tavrel-2026-03-10.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after clear"), std::string::npos);
}

// A regular file stands where a parent folder is needed, so the log folder cannot be created.
// init() must not throw, and log() and flush() must keep working without a file.
TEST_F(FileLogRepositoryTest, UnusableFolderFallsBackToMemory) {
    test::writeFile(dir / "blocked", "a file where the folder should be");
    FileLogRepository repo(dir / "blocked" / "logs", clock);
    repo.init();
    EXPECT_EQ(repo.directoryPath(), std::nullopt);
    repo.log(LogLevel::error, "t", "kept in memory");
    repo.flush();
    EXPECT_EQ(repo.getEntries().size(), 1u);
}

TEST_F(FileLogRepositoryTest, ManyThreadsLogWithoutLosingLines) {
    FileLogRepository repo(folder, clock);
    repo.init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&repo, t] {
            for (int i = 0; i < 500; ++i) repo.log(LogLevel::info, "t" + std::to_string(t), "m");
        });
    }
    // Joining comes before flush(), so that all 4 × 500 entries have been handed over by then.
    for (auto &t : threads) t.join();
    repo.flush();
    const auto lines = test::readLines(folder / "tavrel-2026-03-10.log");
    ASSERT_EQ(lines.size(), 2000u);
    // Parsing each line catches text from two threads mixed within a line, which the count alone
    // could miss.
    for (const auto &l : lines) ASSERT_TRUE(parseLogLine(l, {})) << l;
}

TEST_F(FileLogRepositoryTest, NotifierRefreshesAndFilters) {
    FileLogRepository repo(folder, clock);
    LogNotifier notifier(repo);
    int updates = 0;
    notifier.addListener([&](const LogState &) { ++updates; });
    notifier.addLog(LogLevel::info, "app", "Tavrel started", "pid=1");
    clock.advance(std::chrono::seconds(1));
    notifier.addLog(LogLevel::error, "signing", "failed");
    EXPECT_EQ(notifier.state().entries.size(), 2u);
    notifier.setFilter(LogLevel::warning);
    // Of the info and error entries, the error alone reaches the warning level. The filter is part
    // of the state and survives the clear() below.
    EXPECT_EQ(notifier.state().entries.size(), 1u);
    EXPECT_EQ(notifier.state().filter, LogLevel::warning);
    notifier.clear();
    EXPECT_TRUE(notifier.state().entries.empty());
    EXPECT_EQ(notifier.state().filter, LogLevel::warning);
    // The count is exact, so an additional or dropped notification fails even when the state ends
    // up right.
    EXPECT_EQ(updates, 5);
}

}  // namespace
}  // namespace tavrel::logs
