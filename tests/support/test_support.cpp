#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace tavrel::test {

namespace {

// The folders of the TempDirs alive in this process. Shared fixtures that live as long as the
// program (a demo token made once, a PKI held by a function's static) are never destroyed
// before exit; what is still listed when the program ends is removed then.
struct LiveFolders {
    std::mutex mutex;
    std::set<std::filesystem::path> folders;
    pid_t owner = ::getpid();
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
    if (::getpid() != live.owner) return;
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

ScopedTimeZone::ScopedTimeZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_) {
        setenv("TZ", previous_->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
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

namespace {
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}
}  // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &input,
                         const std::vector<std::string> &extraEnv) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char **e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const auto &e : extraEnv) envStrings.push_back(e);
    std::vector<char *> env;
    for (auto &e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    if (!input.empty()) {
        [[maybe_unused]] auto n = ::write(inPipe[1], input.data(), input.size());
    }
    ::close(inPipe[1]);
    ProcessResult result;
    // Read stderr on a second fd after stdout; the programs under test write little to stderr.
    result.out = drain(outPipe[0]);
    result.err = drain(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tavrel::test
