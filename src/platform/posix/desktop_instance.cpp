/*
 * Keeps one desktop process per lock file and lets a later start talk to the one already running.
 * The lock is an flock on a descriptor that is left open. A start that finds it taken can send one
 * line to a Unix socket and wait for one line back.
 */
#include "platform/desktop_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/environment.hpp"

namespace tavrel::platform {

// Returns false only when the lock is held elsewhere. Other failures, such as a file that can't be
// opened, return true, so a broken lock folder doesn't stop the program from starting.
bool acquireDesktopInstance(const std::filesystem::path &lockFile) {
    std::error_code ignored;
    std::filesystem::create_directories(lockFile.parent_path(), ignored);
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock lives with the process
    // Read before close, which may overwrite errno.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
}

void bringExistingWindowForward() {}

std::filesystem::path desktopInstanceSocket(const std::filesystem::path &supportFolder) {
    return os::environmentVariable("XDG_RUNTIME_DIR").value_or(supportFolder) / "tavrel-desktop.socket";
}

std::optional<std::string> askDesktopInstance(const std::filesystem::path &socket, const std::string &line,
                                              std::chrono::milliseconds patience) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 bytes pass and 108
    // are refused.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return std::nullopt;
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process.
        const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole answer: with 500 ms of patience, a first piece after 300 ms
    // leaves 200 ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[256];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = answer.find('\n'); end != std::string::npos) return answer.substr(0, end);
        if (answer.size() > 4096) return std::nullopt;
    }
}

}  // namespace tavrel::platform
