#include "support/test_support.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/os/environment.hpp"

namespace tavrel::test {

namespace {

// The folders of the TempDirs alive in this process. Shared fixtures that live as long as the
// program (a demo token made once, a PKI held by a function's static) are never destroyed
// before exit; what is still listed when the program ends is removed then.
struct LiveFolders {
    std::mutex mutex;
    std::set<std::filesystem::path> folders;
    int owner = platform::os::processId();
};

LiveFolders &liveFolders() {
    // Never destroyed: TempDirs may outlive every other static.
    static auto *live = [] {
        auto *l = new LiveFolders;
        std::atexit(removeLeftTemporaryFolders);
        return l;
    }();
    return *live;
}

}  // namespace

void removeLeftTemporaryFolders() {
    auto &live = liveFolders();
    const std::lock_guard lock(live.mutex);
    // A child that was forked and exits normally must not take its parent's folders with it.
    if (platform::os::processId() != live.owner) return;
    for (const auto &folder : live.folders) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    live.folders.clear();
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("tavrel-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            auto &live = liveFolders();
            const std::lock_guard lock(live.mutex);
            live.folders.insert(path_);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    auto &live = liveFolders();
    const std::lock_guard lock(live.mutex);
    live.folders.erase(path_);
}

core::DateTime localTime(int y, int mo, int d, int h, int mi, int s, int us) {
    return core::fromLocalCalendar(core::CalendarTime{y, mo, d, h, mi, s, us});
}

std::string readFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path &file, const std::string &content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> readLines(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavrel::test
