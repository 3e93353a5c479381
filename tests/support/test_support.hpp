// Shared helpers of the tests: temporary folders, a settable clock, running programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace tavrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes, or at the latest when the program exits (for fixtures shared by a whole program).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Removes the folders of every TempDir still alive; runs by itself at exit.
void removeLeftTemporaryFolders();

// A clock the test sets by hand.
class ManualClock final : public core::Clock {
public:
    explicit ManualClock(core::DateTime start) : now_(start.time_since_epoch().count()) {}
    core::DateTime now() const override { return core::DateTime{std::chrono::microseconds{now_.load()}}; }
    void set(core::DateTime t) { now_ = t.time_since_epoch().count(); }
    void advance(std::chrono::microseconds d) { now_ += d.count(); }

private:
    std::atomic<long long> now_;
};

// Sets the process's time zone (TZ) for the life of the object and restores the previous one.
// Tests about local days use "Europe/Istanbul": UTC+3 all year, no daylight saving since 2016.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone = "Europe/Istanbul");
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<std::string> previous_;
};

// A full disk on demand: while the object lives, this process cannot make a file longer than
// `bytes` (the write fails; the signal that would end the process is ignored). POSIX only: on
// Windows the constructor throws, and the tests that need it do not run there.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

private:
    std::uint64_t saved_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// Sets (or, with no value, removes) a variable of this process's environment.
void setEnvironmentVariable(const std::string &name, const std::optional<std::string> &value);

// A local time as a DateTime (for tests that reason about local days).
core::DateTime localTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0);

std::string readFile(const std::filesystem::path &file);
void writeFile(const std::filesystem::path &file, const std::string &content);
std::vector<std::string> readLines(const std::filesystem::path &file);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// What a console program printed, with the line ends of this system's text mode as "\n": on
// Windows a program's text-mode output ends its lines with "\r\n"; elsewhere the text as it is.
std::string consoleText(std::string printed);

// Runs a program with arguments (no shell), optionally feeding standard input.
ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &input = {},
                         const std::vector<std::string> &extraEnv = {});

// A program left running beside the test (a server), its standard output written to `log` and its
// errors dropped; stopped and waited for by stop() or with the object.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log);
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;
    void stop();

private:
    long long id_ = -1;
    bool linuxUnderWine_ = false;  // a Linux program started from a Windows one under Wine
};

}  // namespace tavrel::test
