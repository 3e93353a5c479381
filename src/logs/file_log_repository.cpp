// The implementation of what file_log_repository.hpp declares;
// it may use core, platform and nlohmann/json.
#include "logs/file_log_repository.hpp"

#include <algorithm>
#include <deque>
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

// The local day that holds `at`, as [start, end), so lines are placed without a zone lookup each.
std::pair<core::DateTime, core::DateTime> localDayBounds(core::DateTime at) {
    auto c = core::toLocalCalendar(at);
    c.hour = c.minute = c.second = c.microsecond = 0;
    const auto start = core::fromLocalCalendar(c);
    ++c.day;  // normalised by the conversion
    return {start, core::fromLocalCalendar(c)};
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

fs::path FileLogRepository::defaultFolder() {
    return platform::supportFolder() / "logs";
}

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
    std::deque<core::LogEntry> loaded;  // bounded while reading, so a huge file costs no memory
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
    for (std::size_t i = 0; i < ringSize_; ++i) loaded.push_back(std::move(ring_[(ringStart_ + i) % kMaxEntries]));
    while (loaded.size() > kMaxEntries) loaded.pop_front();
    clearEntries();
    for (auto &e : loaded) nextRingSlot() = std::move(e);
}

core::LogEntry &FileLogRepository::nextRingSlot() {
    if (ringSize_ < kMaxEntries) return ring_[(ringStart_ + ringSize_++) % kMaxEntries];
    core::LogEntry &oldest = ring_[ringStart_];  // a full ring drops its oldest entry
    ringStart_ = (ringStart_ + 1) % kMaxEntries;
    return oldest;
}

void FileLogRepository::clearEntries() {
    ringStart_ = 0;
    ringSize_ = 0;
}

void FileLogRepository::log(core::LogLevel level, const std::string &source, const std::string &message,
                            const std::optional<std::string> &details, const std::optional<std::string> & /*stack*/) {
    std::string id = core::uuidV4();
    const auto now = clock_.now();
    std::lock_guard lock(mutex_);
    core::LogEntry &slot = nextRingSlot();
    // Assigning into existing slots reuses their buffers: after warm-up a log() call allocates
    // nothing that another thread has to free.
    slot.id = std::move(id);
    slot.ts = now;
    slot.level = level;
    slot.source = source;
    slot.message = message;
    slot.details = details;
    slot.stack.reset();
    if (!initialised_) return;

    bool wake;
    {
        std::lock_guard queueLock(queueMutex_);
        // The line is formatted here so the writer only copies bytes; it keeps up with any
        // burst and the queue's memory stays bounded and reused.
        if (slot.ts < lineDayStart_ || slot.ts >= lineDayEnd_) {
            const auto [start, end] = localDayBounds(slot.ts);
            lineDayStart_ = start;
            lineDayEnd_ = end;
            incoming_.controls.emplace_back(incoming_.bytes.size(), Roll{slot.ts});
        }
        formatter_.append(incoming_.bytes, slot);
        wake = writerWaiting_ && incoming_.bytes.size() >= kWakeBytes;
        if (wake) writerWaiting_ = false;
    }
    // Waking the writer is a system call; ordinary entries leave it to the writer's short timer
    // unless a large batch has built up.
    if (wake) queueReady_.notify_one();
}

std::vector<core::LogEntry> FileLogRepository::getEntries(std::optional<core::LogLevel> filter) const {
    std::vector<core::LogEntry> out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(ringSize_);
        for (std::size_t i = 0; i < ringSize_; ++i) {
            const auto &e = ring_[(ringStart_ + i) % kMaxEntries];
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
        clearEntries();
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

void FileLogRepository::enqueue(Control control) {
    // Controls keep their place among the lines and wake the writer at once.
    {
        std::lock_guard lock(queueMutex_);
        if (std::holds_alternative<Reset>(control)) lineDayEnd_ = lineDayStart_;  // next line rolls again
        incoming_.controls.emplace_back(incoming_.bytes.size(), std::move(control));
        writerWaiting_ = false;
    }
    queueReady_.notify_one();
}

void FileLogRepository::writerLoop() {
    Batch batch;
    auto writeBytes = [this](std::string_view bytes) {
        if (file_ != nullptr && !bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);  // failures are ignored
            std::fflush(file_);
        }
    };
    auto runControl = [&](Control &control) {
        if (auto *b = std::get_if<Barrier>(&control)) {
            b->done.set_value();
        } else if (auto *roll = std::get_if<Roll>(&control)) {
            rollTo(roll->at);
        } else if (auto *r = std::get_if<Reset>(&control)) {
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
    };

    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            while (!stopping_ && incoming_.empty()) {
                writerWaiting_ = true;
                queueReady_.wait_for(lock, kWriterTick);
            }
            writerWaiting_ = false;
            if (incoming_.empty() && stopping_) return;
            // The swap hands log() this thread's emptied buffer, capacity and all.
            std::swap(batch, incoming_);
        }
        const std::string_view bytes = batch.bytes;
        std::size_t written = 0;
        for (auto &[offset, control] : batch.controls) {
            writeBytes(bytes.substr(written, offset - written));
            written = offset;
            runControl(control);
        }
        writeBytes(bytes.substr(written));
        batch.bytes.clear();
        batch.controls.clear();
    }
}

void FileLogRepository::rollTo(core::DateTime at) {
    const std::string date = core::formatLocalDate(at);
    if (date == currentDate_ && file_ != nullptr) return;
    closeFile();
    currentDate_ = date;
    const fs::path path = folder_ / ("tavrel-" + date + ".log");
    file_ = std::fopen(path.string().c_str(), "ab");
    platform::keepToOwner(path);
}

void FileLogRepository::closeFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace tavrel::logs
