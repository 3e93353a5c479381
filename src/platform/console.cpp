// The portable part of reading a secret: the line is taken a character at a time into its
// wiping buffer, so no other buffer of ours ever holds it.
#include "platform/console.hpp"

#include "platform/os/console_input.hpp"

namespace tavrel::platform {
namespace {

// Longer than any PIN or password we take; reserved up front so the buffer never grows.
constexpr std::size_t kSecretCapacity = 256;

}  // namespace

std::optional<core::SecureString> readSecretLine(int fd) {
    core::SecureString line;
    line.reserve(kSecretCapacity);
    bool any = false;
    for (;;) {
        char c = 0;
        const int n = os::readCharacter(fd, c);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        line.push_back(c);
        c = 0;
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.view().back() == '\r') line.pop_back();
    return line;
}

}  // namespace tavrel::platform
