#include "platform/console.hpp"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

namespace tavrel::platform {

std::optional<std::string> readSecretFromTerminal(const std::string &prompt) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return std::nullopt;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    SetConsoleMode(input, mode);
    std::fputs("\n", stderr);
    if (!ok) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool standardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

}  // namespace tavrel::platform
