// The activity log: the newest 2000 entries in memory, and every entry as one JSON line in a
// file per local day ("tavrel-yyyy-MM-dd.log"). Files older than 14 days are pruned at init and
// the newest two are read back.
//
// `log` never waits for the disk: it records the entry in memory and hands it to a writer
// thread, which rolls to the entry's day file and appends the line. `flush` waits for the
// writer. Every member function is safe to call from any thread.
// Depends on core, platform and nlohmann/json.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/providers.hpp"
#include "core/time.hpp"
#include "logs/log_line.hpp"

namespace tavrel::logs {

class FileLogRepository final : public core::LogRepository {
public:
    static constexpr std::size_t kMaxEntries = 2000;
    static constexpr std::chrono::seconds kRetention{14 * 24 * 3600};

    // `logFolder` is where the day files go (normally the support folder's "logs").
    explicit FileLogRepository(std::filesystem::path logFolder,
                               const core::Clock &clock = core::SystemClock::instance());
    ~FileLogRepository() override;
    FileLogRepository(const FileLogRepository &) = delete;
    FileLogRepository &operator=(const FileLogRepository &) = delete;

    // The store for the support folder's "logs".
    static std::filesystem::path defaultFolder();

    // Creates the folder, prunes, reads back the newest two files and opens today's file.
    // On any failure the store keeps working in memory only. Does nothing once it succeeded.
    void init();

    void log(core::LogLevel level, const std::string &source, const std::string &message,
             const std::optional<std::string> &details = std::nullopt,
             const std::optional<std::string> &stack = std::nullopt) override;
    std::vector<core::LogEntry> getEntries(std::optional<core::LogLevel> filter = std::nullopt) const override;
    // Forgets every entry, deletes the log files and opens today's file anew.
    void clear() override;
    // Returns when everything logged so far is written.
    void flush();
    // None before a successful init.
    std::optional<std::filesystem::path> directoryPath() const;

private:
    struct Barrier {
        std::promise<void> done;
    };
    struct Roll {  // the following lines belong to the day file of `at`
        core::DateTime at;
    };
    struct Reset {  // close the file, optionally delete all log files, open the day file of `at`
        core::DateTime at;
        bool deleteFiles = false;
        std::promise<void> done;
    };
    using Control = std::variant<Barrier, Roll, Reset>;
    // What log() hands to the writer: finished lines in one buffer that is swapped back and forth
    // (so its memory is reused), and controls with the byte offset they follow.
    struct Batch {
        std::string bytes;
        std::vector<std::pair<std::size_t, Control>> controls;
        bool empty() const { return bytes.empty() && controls.empty(); }
    };
    static constexpr std::size_t kWakeBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kWriterTick{5};

    void enqueue(Control control);
    void writerLoop();
    void rollTo(core::DateTime at);  // writer thread only
    void closeFile();                // writer thread only
    void prune(const std::filesystem::path &folder);
    void loadRecent(const std::filesystem::path &folder);
    core::LogEntry &nextRingSlot();  // with mutex_ held
    void clearEntries();             // with mutex_ held

    const std::filesystem::path folder_;
    const core::Clock &clock_;

    mutable std::mutex mutex_;  // guards the ring and initialised_
    // The newest entries in a fixed ring: a full ring overwrites its oldest slot in place, which
    // reuses the slot's string buffers instead of freeing and allocating.
    std::vector<core::LogEntry> ring_ = std::vector<core::LogEntry>(kMaxEntries);
    std::size_t ringStart_ = 0;  // oldest entry
    std::size_t ringSize_ = 0;
    bool initialised_ = false;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    Batch incoming_;
    bool writerWaiting_ = false;  // wake the writer only when it sleeps
    LogLineFormatter formatter_;
    core::DateTime lineDayStart_{}, lineDayEnd_{};  // the local day of the lines being queued
    bool stopping_ = false;

    // Owned by the writer thread.
    std::string currentDate_;
    std::FILE *file_ = nullptr;

    std::thread writer_;
};

}  // namespace tavrel::logs
