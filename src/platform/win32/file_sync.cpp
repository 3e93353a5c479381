#include "platform/os/file_sync.hpp"

#include <windows.h>

namespace tavrel::platform::os {
namespace {
std::error_code lastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}
}  // namespace

std::error_code syncFile(const std::filesystem::path &file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    std::error_code ec;
    if (!FlushFileBuffers(h)) ec = lastError();
    CloseHandle(h);
    return ec;
}

std::error_code renameReplacing(const std::filesystem::path &from, const std::filesystem::path &to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return lastError();
    }
    return {};
}

}  // namespace tavrel::platform::os
