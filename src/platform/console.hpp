// Reading a secret from the user's terminal without showing it, and the terminal state that
// goes with it.
#pragma once

#include <optional>
#include <string>

#include "core/secure_string.hpp"

namespace tavrel::platform {

// Switches echo off on a terminal for its lifetime and puts the terminal back as it was when it
// goes, also when an exception passes through. Does nothing when the file is not a terminal.
class ConsoleEchoGuard {
public:
    // `fd` is a C file descriptor (0 for standard input).
    explicit ConsoleEchoGuard(int fd = 0);
    ~ConsoleEchoGuard();
    ConsoleEchoGuard(const ConsoleEchoGuard &) = delete;
    ConsoleEchoGuard &operator=(const ConsoleEchoGuard &) = delete;

    // Whether echo was switched off (the file is a terminal).
    bool active() const noexcept { return active_; }

private:
    int fd_;
    bool active_ = false;
    unsigned long saved_ = 0;  // the terminal's mode flags before
};

// Reads one line from the file descriptor straight into a wiping buffer, a character at a time
// (no other buffer sees it); the line end is dropped. None at end of input before any character
// or on a read error.
std::optional<core::SecureString> readSecretLine(int fd);

// Writes `prompt` to standard error and reads one line from the terminal on standard input with
// echo switched off. None when standard input is not a terminal or reading fails.
std::optional<core::SecureString> readSecretFromTerminal(const std::string &prompt);

// Whether standard error is a terminal (progress output is only drawn there).
bool standardErrorIsTerminal();

}  // namespace tavrel::platform
