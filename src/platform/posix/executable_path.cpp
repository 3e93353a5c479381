/*
 * Reads the /proc/self/exe link for callers that take an empty path as failure.
 */
#include "platform/executable_path.hpp"

#include <system_error>

namespace tavrel::platform {

std::filesystem::path executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

}  // namespace tavrel::platform
