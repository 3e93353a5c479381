/*
 * Lets a process find out that another desktop instance runs, bring its window forward, or
 * exchange one line of text with it. A named mutex decides who is first, the window is found by
 * its title, and the exchange goes over a named pipe. The pipe is opened for overlapped I/O so
 * that the write and each read can have a time limit.
 */
#include "platform/desktop_instance.hpp"

#include <windows.h>

namespace tavrel::platform {

bool acquireDesktopInstance(const std::filesystem::path &) {
    // Kept open for the life of the process on purpose: the system releases it at exit.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\TavrelSingleInstance_4f8a2b7e");
    // CreateMutexW returns a valid handle for an existing mutex too, so only the error code tells
    // the cases apart. It must be read before another call can change it. If no mutex could be
    // made at all, the result is true.
    const DWORD error = GetLastError();
    // The caller brings the other instance's window forward.
    return !(mutex != nullptr && error == ERROR_ALREADY_EXISTS);
}

void bringExistingWindowForward() {
    HWND window = FindWindowW(nullptr, L"Tavrel");
    if (window == nullptr) return;
    // SW_SHOW would leave a minimised window minimised, while SW_RESTORE would shrink a maximised
    // one.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

std::filesystem::path desktopInstanceSocket(const std::filesystem::path &supportFolder) {
    return supportFolder / "tavrel-desktop.socket";
}

std::optional<std::string> askDesktopInstance(const std::filesystem::path &socket, const std::string &line,
                                              std::chrono::milliseconds patience) {
    // The desktop instance listens on a named pipe named after the socket's path.
    const std::wstring pipe = L"\\\\.\\pipe\\" + socket.wstring();
    HANDLE handle = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{handle};
    OVERLAPPED io{};
    io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) return std::nullopt;
    struct EventCloser {
        HANDLE event;
        ~EventCloser() { ::CloseHandle(event); }
    } eventCloser{io.hEvent};
    // FALSE with ERROR_IO_PENDING means the operation is under way, not failed. The event is then
    // awaited for at most the given milliseconds, and done receives the byte count.
    const auto finish = [&](BOOL started, DWORD &done, DWORD wait) {
        if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
        if (::WaitForSingleObject(io.hEvent, wait) != WAIT_OBJECT_0) {
            ::CancelIo(handle);
            return false;
        }
        return ::GetOverlappedResult(handle, &io, &done, FALSE) != FALSE;
    };
    const std::string out = line + "\n";
    DWORD written = 0;
    if (!finish(::WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), nullptr, &io), written, 5000) ||
        written != out.size()) {
        return std::nullopt;
    }
    // The patience covers the whole answer, not each read: with 1000 ms, a first piece after 300
    // ms leaves about 700 ms for the rest. The write before it has its own limit of 5000 ms.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        char buffer[256];
        DWORD read = 0;
        ::ResetEvent(io.hEvent);
        if (!finish(::ReadFile(handle, buffer, sizeof buffer, nullptr, &io), read, static_cast<DWORD>(left.count())) ||
            read == 0) {
            return std::nullopt;
        }
        answer.append(buffer, read);
        // The newline and whatever follows it are dropped: "ok\nmore" gives "ok".
        if (const auto end = answer.find('\n'); end != std::string::npos) return answer.substr(0, end);
        // An answer without a newline is given up once it passes 4096 bytes: 16 full reads of 256
        // still go on, the 17th ends it.
        if (answer.size() > 4096) return std::nullopt;
    }
}

}  // namespace tavrel::platform
