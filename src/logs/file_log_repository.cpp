#include "logs/file_log_repository.hpp"

#include <algorithm>
#include <fstream>

#include "core/uuid.hpp"
#include "logs/log_line.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::logs {
namespace fs = std::filesystem;
namespace {

bool isLogFile(const fs::path &p) {
    const auto name = p.filename().string();
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0;
}

std::vector<fs::path> listLogFiles(const fs::path &folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isLogFile(it->path())) files.push_back(it->path());
    }
    return files;
}

}  // namespace

FileLogRepository::FileLogRepository(fs::path logFolder, const core::Clock &clock)
    : folder_(std::move(logFolder)), clock_(clock), writer_([this] { writerLoop(); }) {}

FileLogRepository::~FileLogRepository() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueReady_.notify_one();
    writer_.join();
    closeFile();
}

fs::path FileLogRepository::defaultFolder() { return platform::supportFolder() / "logs"; }

void FileLogRepository::init() {
    {
        std::lock_guard lock(mutex_);
        if (initialised_) return;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec || !fs::is_directory(folder_, ec)) return;  // memory only
    prune(folder_);
    loadRecent(folder_);
    {
        std::lock_guard lock(mutex_);
        initialised_ = true;
    }
    // Open today's file now, so it exists even before the first entry.
    Reset open{clock_.now(), /*deleteFiles=*/false, {}};
    auto done = open.done.get_future();
    enqueue(std::move(open));
    done.wait();
}

void FileLogRepository::prune(const fs::path &folder) {
    const auto cutoff = clock_.now() - kRetention;
    for (const auto &file : listLogFiles(folder)) {
        std::error_code ec;
        const auto modified = fs::last_write_time(file, ec);
        if (ec) continue;
        const auto modifiedSys = std::chrono::file_clock::to_sys(modified);
        if (modifiedSys < cutoff) fs::remove(file, ec);
    }
}

void FileLogRepository::loadRecent(const fs::path &folder) {
    auto files = listLogFiles(folder);
    std::sort(files.begin(), files.end());
    if (files.size() > 2) files.erase(files.begin(), files.end() - 2);

    const auto now = clock_.now();
    std::deque<core::LogEntry> loaded;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (auto entry = parseLogLine(line, now)) {
                loaded.push_back(std::move(*entry));
                if (loaded.size() > kMaxEntries) loaded.pop_front();
            }
        }
    }
    std::lock_guard lock(mutex_);
    // Entries logged before init stay after the ones read back.
    for (auto &e : entries_) loaded.push_back(std::move(e));
    while (loaded.size() > kMaxEntries) loaded.pop_front();
    entries_ = std::move(loaded);
}

void FileLogRepository::appendEntry(core::LogEntry entry) {
    entries_.push_back(std::move(entry));
    while (entries_.size() > kMaxEntries) entries_.pop_front();
}

void FileLogRepository::log(core::LogLevel level, const std::string &source, const std::string &message,
                            const std::optional<std::string> &details, const std::optional<std::string> & /*stack*/) {
    core::LogEntry entry{core::uuidV4(), clock_.now(), level, source, message, details, std::nullopt};
    bool write;
    {
        std::lock_guard lock(mutex_);
        appendEntry(entry);
        write = initialised_;
    }
    if (write) enqueue(Write{std::move(entry)});
}

std::vector<core::LogEntry> FileLogRepository::getEntries(std::optional<core::LogLevel> filter) const {
    std::vector<core::LogEntry> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(entries_.size());
        for (const auto &e : entries_) {
            if (!filter || core::position(e.level) >= core::position(*filter)) out.push_back(e);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.ts > b.ts; });
    return out;
}

void FileLogRepository::clear() {
    bool initialised;
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        initialised = initialised_;
    }
    if (!initialised) return;
    // The writer deletes the files itself, so no queued line lands in a deleted file.
    Reset reset{clock_.now(), /*deleteFiles=*/true, {}};
    auto done = reset.done.get_future();
    enqueue(std::move(reset));
    done.wait();
}

void FileLogRepository::flush() {
    Barrier barrier;
    auto done = barrier.done.get_future();
    enqueue(std::move(barrier));
    done.wait();
}

std::optional<fs::path> FileLogRepository::directoryPath() const {
    std::lock_guard lock(mutex_);
    if (!initialised_) return std::nullopt;
    return folder_;
}

void FileLogRepository::enqueue(Command command) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(command));
    }
    queueReady_.notify_one();
}

void FileLogRepository::writerLoop() {
    std::deque<Command> batch;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty() && stopping_) return;
            batch.swap(queue_);
        }
        bool wroteSinceFlush = false;
        for (auto &command : batch) {
            if (auto *w = std::get_if<Write>(&command)) {
                rollTo(w->entry.ts);
                if (file_ != nullptr) {
                    const std::string line = formatLogLine(w->entry);
                    std::fwrite(line.data(), 1, line.size(), file_);  // failures are ignored
                    wroteSinceFlush = true;
                }
            } else if (auto *b = std::get_if<Barrier>(&command)) {
                if (file_ != nullptr) std::fflush(file_);
                wroteSinceFlush = false;
                b->done.set_value();
            } else if (auto *r = std::get_if<Reset>(&command)) {
                closeFile();
                currentDate_.clear();
                if (r->deleteFiles) {
                    for (const auto &file : listLogFiles(folder_)) {
                        std::error_code ec;
                        fs::remove(file, ec);  // a file that cannot be deleted is skipped
                    }
                }
                rollTo(r->at);
                r->done.set_value();
            }
        }
        batch.clear();
        // Hand what was written in this batch to the OS, so other readers of the file see it.
        if (wroteSinceFlush && file_ != nullptr) std::fflush(file_);
    }
}

void FileLogRepository::rollTo(core::DateTime at) {
    const std::string date = core::formatLocalDate(at);
    if (date == currentDate_ && file_ != nullptr) return;
    closeFile();
    currentDate_ = date;
    const fs::path path = folder_ / ("tavrel-" + date + ".log");
    file_ = std::fopen(path.string().c_str(), "ab");
}

void FileLogRepository::closeFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace tavrel::logs
