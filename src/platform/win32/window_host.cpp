/*
 * Wraps Win32 calls for the console, COM, DPI awareness and the title bar; only ComApartment keeps
 * state, namely whether it has COM to release.
 */
#include "platform/window_host.hpp"

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>

namespace tavrel::platform {

void attachParentConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (IsDebuggerPresent() && AllocConsole()) {
        FILE *ignored = nullptr;
        // CONOUT$ names the console's screen buffer, so the C streams, opened before AllocConsole
        // ran, now write to the new window.
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
}

ComApartment::ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    // CoUninitialize must balance only a successful CoInitializeEx; S_FALSE, for a thread already
    // initialised, counts as success, RPC_E_CHANGED_MODE does not.
    if (initialized_) CoUninitialize();
}

void enablePerMonitorDpiAwareness() {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

void applyTitleBarTheme(void *nativeWindow) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return;
    }
    // The registry speaks of light and the attribute of dark, so 0 gives TRUE and 1 gives FALSE.
    const BOOL dark = light == 0 ? TRUE : FALSE;
    constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    DwmSetWindowAttribute(static_cast<HWND>(nativeWindow), kImmersiveDarkMode, &dark, sizeof(dark));
}

std::string standardHandlesDescription() {
    char text[96];
    std::snprintf(text, sizeof(text), "hIn=%p hOut=%p", static_cast<void *>(GetStdHandle(STD_INPUT_HANDLE)),
                  static_cast<void *>(GetStdHandle(STD_OUTPUT_HANDLE)));
    return text;
}

}  // namespace tavrel::platform
