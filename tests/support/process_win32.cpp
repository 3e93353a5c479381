// Starting programs and setting the time zone, the Win32 way.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/win32/wide_text.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

using platform::win32::quotedArgument;
using platform::win32::widen;

namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { close(); }
    void close() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

std::string drain(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

// An environment block with the extra NAME=VALUE entries put over the current ones.
std::wstring environmentBlock(const std::vector<std::string> &extraEnv) {
    for (const auto &entry : extraEnv) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        SetEnvironmentVariableW(widen(entry.substr(0, eq)).c_str(), widen(entry.substr(eq + 1)).c_str());
    }
    wchar_t *current = GetEnvironmentStringsW();
    std::wstring block;
    for (const wchar_t *p = current; *p != L'\0'; p += wcslen(p) + 1) block.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(current);
    block.push_back(L'\0');
    return block;
}

}  // namespace

ScopedTimeZone::ScopedTimeZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) previous_ = old;
    // The C runtime knows no zone names, only offsets: Istanbul is three hours east, all year.
    const std::string value = std::string(zone) == "Europe/Istanbul" ? "TRT-3" : zone;
    _putenv_s("TZ", value.c_str());
    _tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    _putenv_s("TZ", previous_ ? previous_->c_str() : "");
    _tzset();
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &input,
                         const std::vector<std::string> &extraEnv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead.h, &inWrite.h, &inherit, 0) || !CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) ||
        !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0)) {
        throw std::runtime_error("cannot make the pipes of a child process");
    }
    // Only the child's ends are inherited.
    SetHandleInformation(inWrite.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (const auto &a : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quotedArgument(widen(a));
    std::wstring environment = environmentBlock(extraEnv);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead.h;
    startup.hStdOutput = outWrite.h;
    startup.hStdError = errWrite.h;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(GetLastError()));
    }
    Handle processHandle{process.hProcess}, threadHandle{process.hThread};
    inRead.close();
    outWrite.close();
    errWrite.close();

    ProcessResult result;
    // Input, output and errors each on their own thread: a child that answers as it reads would
    // otherwise fill one pipe while we block on another.
    std::thread errReader([&] { result.err = drain(errRead.h); });
    std::thread writer([&] {
        DWORD written = 0;
        if (!input.empty()) WriteFile(inWrite.h, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        inWrite.close();
    });
    result.out = drain(outRead.h);
    writer.join();
    errReader.join();
    WaitForSingleObject(processHandle.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(processHandle.h, &code);
    result.exitCode = static_cast<int>(code);
    return result;
}

}  // namespace tavrel::test
