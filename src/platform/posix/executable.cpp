/*
 * Finds the running program's file through the /proc/self/exe link; an unreadable or empty link
 * gives nullopt.
 */
#include "platform/os/executable.hpp"

#include <system_error>

namespace tavrel::platform::os {

std::optional<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace tavrel::platform::os
