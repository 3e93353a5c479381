/*
 * Adds the program to, or removes it from, the current user's Run key, whose entries Windows
 * starts at sign-in.
 */
#include "platform/launch_at_startup.hpp"

#include <windows.h>

#include "platform/win32/wide_text.hpp"

namespace tavrel::platform {

using win32::widen;

namespace {

constexpr const wchar_t *kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

// The entry is a registry value, so there is no file to name.
std::filesystem::path launchAtStartupEntry(const std::string &) {
    return {};
}

bool applyLaunchAtStartup(bool enabled, const std::string &appName, const std::filesystem::path &executable) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::wstring name = widen(appName);
    LSTATUS status;
    if (enabled) {
        // The quotes keep a path with spaces in one piece.
        const std::wstring command = L"\"" + executable.wstring() + L"\"";
        // The size is in bytes and includes the terminating zero: 10 characters make 22 bytes.
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, name.c_str());
        // A value that is already absent counts as removed, so switching off twice succeeds.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace tavrel::platform
