// Starting programs and setting the time zone, the POSIX way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "support/test_support.hpp"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace tavrel::test {

// TZ belongs to the whole process, so the change reaches every thread. tzset() makes the C library
// take up the new value at once.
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

// Lowers only the soft limit, keeping the hard one so that the destructor may raise it again. With
// SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test program. The
// signal is ignored before the limit takes effect, and its handler is put back if setting the
// limit fails. Programs started meanwhile inherit both settings.
ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    rlimit current{};
    if (getrlimit(RLIMIT_FSIZE, &current) != 0) throw std::runtime_error("getrlimit(RLIMIT_FSIZE) failed");
    saved_ = current.rlim_cur;
    current.rlim_cur = static_cast<rlim_t>(bytes);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &current) != 0) {
        std::signal(SIGXFSZ, savedHandler_);
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
    }
}

// Undoes the steps in reverse: the limit is lifted while the signal is still ignored, and only
// then does the old handler return.
ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit current{};
    getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = static_cast<rlim_t>(saved_);
    setrlimit(RLIMIT_FSIZE, &current);
    std::signal(SIGXFSZ, savedHandler_);
}

// Text needs no conversion here and comes back unchanged.
std::string consoleText(std::string printed) {
    return printed;
}

// No value removes the variable, whereas an empty string leaves it set but empty.
void setEnvironmentVariable(const std::string &name, const std::optional<std::string> &value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

namespace {
// Reads until end of file, which comes once every copy of the pipe's write end is closed, and then
// closes the descriptor it was given.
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
    // The child carries out these actions in order, so the pipe ends are closed only after the
    // needed ones have been duplicated onto 0, 1 and 2.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    // A variable given again replaces the inherited one.
    const auto givenAgain = [&](std::string_view entry) {
        // The name keeps its "=", so a given "TZ=UTC" replaces an inherited "TZ=..." but leaves
        // "TZDIR=..." alone.
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string &e) { return e.starts_with(name); });
    };
    for (char **e = environ; *e != nullptr; ++e) {
        if (!givenAgain(*e)) envStrings.emplace_back(*e);
    }
    for (const auto &e : extraEnv) envStrings.push_back(e);
    std::vector<char *> env;
    // These pointers refer into envStrings, which must not grow from here until the program has
    // been started.
    for (auto &e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    // The parent next closes its copies of the child's pipe ends; while it held the write ends,
    // drain() would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // posix_spawnp returns the error number itself, so strerror gets rc and not errno.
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
    // Waits after reading, since a child blocked on a full output pipe could not exit. An exit
    // code of -1 means that it did not end normally, for example through a signal.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the log, emptied at each start and readable by the owner alone;
    // stderr is discarded.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    id_ = pid;
}

void BackgroundProcess::stop() {
    // Makes a second call harmless, and keeps kill() from getting 0 or -1, which would signal a
    // whole group of processes.
    if (id_ <= 0) return;
    kill(static_cast<pid_t>(id_), SIGTERM);
    int status = 0;
    // Returns once the program has ended and leaves no zombie behind.
    waitpid(static_cast<pid_t>(id_), &status, 0);
    id_ = -1;
}

}  // namespace tavrel::test
