// Reading a secret from the user's terminal without showing it.
#pragma once

#include <optional>
#include <string>

namespace tavrel::platform {

// Writes `prompt` to the terminal and reads one line with echo switched off. None when standard
// input is not a terminal or reading fails.
std::optional<std::string> readSecretFromTerminal(const std::string &prompt);

// Whether standard error is a terminal (progress output is only drawn there).
bool standardErrorIsTerminal();

}  // namespace tavrel::platform
