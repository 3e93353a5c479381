// The terminal on POSIX: termios for echo, read(2) for the secret.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.hpp"
#include "platform/os/console_input.hpp"

namespace tavrel::platform {

namespace os {

int readCharacter(int fd, char &c) {
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        // A signal that arrives before a byte is read is no error; returning -1 would make
        // readSecretLine give up the whole line.
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

}  // namespace os

ConsoleEchoGuard::ConsoleEchoGuard(int fd) : fd_(fd) {
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) return;
    saved_ = mode.c_lflag;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input received but not yet read, so keys typed while echo was still on
    // do not become part of the secret.
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &mode) == 0;
}

ConsoleEchoGuard::~ConsoleEchoGuard() {
    if (!active_) return;
    termios mode{};
    // Read afresh so that only the local flags go back; changes made to other settings meanwhile
    // stay.
    if (::tcgetattr(fd_, &mode) != 0) return;
    mode.c_lflag = static_cast<tcflag_t>(saved_);
    (void)::tcsetattr(fd_, TCSAFLUSH, &mode);
}

std::optional<core::SecureString> readSecretFromTerminal(const std::string &prompt) {
    // Checked before the prompt, so piped input is neither prompted for nor consumed.
    if (::isatty(STDIN_FILENO) == 0) return std::nullopt;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::optional<core::SecureString> line;
    {
        const ConsoleEchoGuard quiet(STDIN_FILENO);
        line = readSecretLine(STDIN_FILENO);
    }
    // The user's Enter was not echoed, so the cursor still stands on the prompt's line.
    std::fputs("\n", stderr);
    return line;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

}  // namespace tavrel::platform
