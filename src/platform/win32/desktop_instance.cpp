#include "platform/desktop_instance.hpp"

#include <windows.h>

namespace tavrel::platform {

bool acquireDesktopInstance(const std::filesystem::path &) {
    // Kept open for the life of the process on purpose: the system releases it at exit.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\TavrelSingleInstance_4f8a2b7e");
    const DWORD error = GetLastError();
    // The caller brings the other instance's window forward.
    return !(mutex != nullptr && error == ERROR_ALREADY_EXISTS);
}

void bringExistingWindowForward() {
    HWND window = FindWindowW(nullptr, L"Tavrel");
    if (window == nullptr) return;
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

}  // namespace tavrel::platform
