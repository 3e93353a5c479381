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
    // A reader that opened the target without FILE_SHARE_DELETE (the C++ streams do), or another
    // process replacing it at the same moment, makes the replace fail for that instant with a
    // sharing violation or access denied. Readers hold the file briefly, so the replace is tried
    // again for up to about two seconds before the error is given back.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 200) {
            return {static_cast<int>(error), std::system_category()};
        }
        Sleep(10);
    }
}

std::error_code copyToNewFile(const std::filesystem::path &from, const std::filesystem::path &to) {
    // Not std::filesystem::copy_file: MinGW's moves the bytes through a 4 KB buffer, one system
    // call each way per block, which made staging a 100 MB document cost a second under Wine.
    // CopyFileW copies in large blocks and keeps the attributes.
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return lastError();
    return {};
}

std::error_code keepToOwner(const std::filesystem::path &) {
    // The folders under the user's profile are the user's alone already.
    return {};
}

}  // namespace tavrel::platform::os
