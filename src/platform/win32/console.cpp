// The console on Windows: the console mode for echo, _read on the C descriptor for the secret.
#include "platform/console.hpp"
#include "platform/os/console_input.hpp"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace tavrel::platform {

namespace os {

int readCharacter(int fd, char &c) {
    // One byte read gives 1, the end of input gives 0 and a failure gives -1.
    const int n = _read(fd, &c, 1);
    return n < 0 ? -1 : n;
}

}  // namespace os

namespace {

HANDLE consoleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

ConsoleEchoGuard::ConsoleEchoGuard(int fd) : fd_(fd) {
    HANDLE console = consoleOf(fd_);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected input returns here with no mode
    // changed.
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return;
    saved_ = mode;
    // Only the echo bit is cleared. active_ records whether that worked, so the destructor
    // restores a mode only after a successful change.
    active_ = SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

ConsoleEchoGuard::~ConsoleEchoGuard() {
    if (active_) SetConsoleMode(consoleOf(fd_), static_cast<DWORD>(saved_));
}

std::optional<core::SecureString> readSecretFromTerminal(const std::string &prompt) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return std::nullopt;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::optional<core::SecureString> line;
    {
        // The guard lives just for this block, so echo is back before the function returns.
        const ConsoleEchoGuard quiet(_fileno(stdin));
        line = readSecretLine(_fileno(stdin));
    }
    // The user's Enter was not echoed, so the line is ended here.
    std::fputs("\n", stderr);
    return line;
}

bool standardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

}  // namespace tavrel::platform
