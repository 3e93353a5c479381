// Starting programs and setting the time zone, the Win32 way.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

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

std::wstring commandLineOf(const std::vector<std::string> &argv) {
    std::wstring commandLine;
    for (const auto &a : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quotedArgument(widen(a));
    return commandLine;
}

// Starts the program with these standard handles, which it inherits (and with `environment`, a
// block of wide NAME=VALUE strings, or else ours).
PROCESS_INFORMATION startWithHandles(const std::vector<std::string> &argv, HANDLE in, HANDLE out, HANDLE err,
                                     std::wstring *environment = nullptr) {
    std::wstring commandLine = commandLineOf(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0,
                        environment != nullptr ? environment->data() : nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(GetLastError()));
    }
    return process;
}

// Under Wine the Linux programs that check our outputs independently (openssl, pdfsig, qpdf,
// xmlsec1, certutil) run as they are: Wine's CreateProcess starts an ELF program given its Unix
// path. It starts it detached, though: the child writes to Wine's own standard streams, not to
// our pipes, and its exit code never reaches the process handle. So the program runs under
// /bin/sh, which redirects its streams to files and writes the exit code last, and we wait for
// that file. Paths in the arguments are turned into the Unix names of the same files.
class WineUnixBridge {
public:
    static const WineUnixBridge *instance() {
        static const std::optional<WineUnixBridge> bridge = make();
        return bridge ? &*bridge : nullptr;
    }

    // The Unix path of a Linux program: one named by its Unix path (a script of the tests), or the
    // one of that name in the system's folders. Those come before Windows programs of the same
    // name: Wine has a certutil.exe of its own, which is not NSS's.
    std::optional<std::string> linuxProgram(const std::string &name) const {
        if (name.size() > 1 && name[0] == '/') {
            const bool windowsProgram = name.ends_with(".exe") || name.ends_with(".bat") || name.ends_with(".cmd");
            const auto dos = dosName(name);
            if (!windowsProgram && dos && GetFileAttributesW(dos->c_str()) != INVALID_FILE_ATTRIBUTES) return name;
            return std::nullopt;
        }
        if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return std::nullopt;
        for (const char *folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
            const std::string candidate = folder + name;
            if (const auto dos = dosName(candidate);
                dos && GetFileAttributesW(dos->c_str()) != INVALID_FILE_ATTRIBUTES) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    // An argument with Windows paths in it ("C:\...", also after "name:", "--option=" or in a list
    // separated by commas) rewritten to the Unix names of those files, and a Unix path with
    // Windows separators put right; other arguments as they are.
    std::string unixArgument(const std::string &argument) const {
        // A Unix path the tests were built with (their data folder), extended by std::filesystem
        // with Windows separators.
        if (argument.starts_with("/")) {
            std::string path = argument;
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        std::string out;
        std::size_t i = 0;
        while (i < argument.size()) {
            const bool atStart = i == 0 || argument[i - 1] == ':' || argument[i - 1] == '=' || argument[i - 1] == ',';
            if (atStart && i + 2 < argument.size() && std::isalpha(static_cast<unsigned char>(argument[i])) &&
                argument[i + 1] == ':' && (argument[i + 2] == '\\' || argument[i + 2] == '/')) {
                const std::size_t end = std::min(argument.find(',', i), argument.size());
                const std::string path = argument.substr(i, end - i);
                out += unixName(path).value_or(path);
                i = end;
                continue;
            }
            out += argument[i++];
        }
        return out;
    }

    ProcessResult run(const std::string &program, const std::vector<std::string> &argv, const std::string &input,
                      const std::vector<std::string> &extraEnv) const {
        const TempDir exchange;
        writeFile(exchange / "in", input);
        const auto unixExchange = unixName(exchange.path().string());
        if (!unixExchange) throw std::runtime_error("cannot name the exchange folder for " + program);
        const std::string script =
            "w=$1; shift; \"$@\" <\"$w/in\" >\"$w/out\" 2>\"$w/err\"; "
            "echo $? >\"$w/code.part\"; mv \"$w/code.part\" \"$w/code\"";
        std::vector<std::string> command{"/usr/bin/env"};
        command.insert(command.end(), extraEnv.begin(), extraEnv.end());
        command.push_back(program);
        for (std::size_t i = 1; i < argv.size(); ++i) command.push_back(unixArgument(argv[i]));
        startShell(script, *unixExchange, command);
        waitForFile(exchange / "code", program);
        ProcessResult result;
        result.exitCode = std::stoi(readFile(exchange / "code"));
        result.out = readFile(exchange / "out");
        result.err = readFile(exchange / "err");
        return result;
    }

    // Starts the program with its output going to `log`; gives back its Unix process id.
    long long start(const std::string &program, const std::vector<std::string> &argv,
                    const std::filesystem::path &log) const {
        const TempDir exchange;
        const auto unixExchange = unixName(exchange.path().string());
        const auto unixLog = unixName(log.string());
        if (!unixExchange || !unixLog) throw std::runtime_error("cannot name the files of " + program);
        // exec keeps the shell's process id, which is the one stop() ends.
        const std::string script =
            "w=$1; log=$2; shift 2; echo $$ >\"$w/pid.part\"; mv \"$w/pid.part\" \"$w/pid\"; "
            "exec \"$@\" </dev/null >\"$log\" 2>/dev/null";
        std::vector<std::string> command{*unixLog, program};
        for (std::size_t i = 1; i < argv.size(); ++i) command.push_back(unixArgument(argv[i]));
        startShell(script, *unixExchange, command);
        waitForFile(exchange / "pid", program);
        return std::stoll(readFile(exchange / "pid"));
    }

    void stop(long long unixProcessId) const {
        // The program is no child of ours and may be no child of anyone who reaps it: waiting for
        // its id to disappear could wait for a zombie, so the wait ends after two seconds.
        const std::string id = std::to_string(unixProcessId);
        run("/bin/sh",
            {"sh", "-c",
             "kill " + id + " 2>/dev/null; i=0; while [ $i -lt 200 ] && kill -0 " + id +
                 " 2>/dev/null; do sleep 0.01; i=$((i + 1)); done; exit 0"},
            {}, {});
    }

private:
    using UnixNameOf = char *(CDECL *)(LPCWSTR);
    using DosNameOf = WCHAR *(CDECL *)(LPCSTR);

    static std::optional<WineUnixBridge> make() {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (kernel == nullptr) return std::nullopt;
        WineUnixBridge bridge;
        bridge.unixNameOf_ =
            reinterpret_cast<UnixNameOf>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")));
        bridge.dosNameOf_ =
            reinterpret_cast<DosNameOf>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_dos_file_name")));
        if (bridge.unixNameOf_ == nullptr || bridge.dosNameOf_ == nullptr) return std::nullopt;
        return bridge;
    }

    // `/bin/sh -c script sh exchange command...`, detached as Wine starts every Linux program.
    void startShell(const std::string &script, const std::string &unixExchange,
                    const std::vector<std::string> &command) const {
        std::vector<std::string> line{"/bin/sh", "-c", script, "sh", unixExchange};
        line.insert(line.end(), command.begin(), command.end());
        std::wstring commandLine = commandLineOf(line);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            throw std::runtime_error("cannot start " + command.at(0) + " under Wine: error " +
                                     std::to_string(GetLastError()));
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The shell renames its files into place only once they are complete.
    static void waitForFile(const std::filesystem::path &file, const std::string &program) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!std::filesystem::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(program + " did not finish");
            Sleep(5);
        }
    }

    // Wine hands both names out on the process heap.
    std::optional<std::string> unixName(const std::string &windowsPath) const {
        char *name = unixNameOf_(widen(windowsPath).c_str());
        if (name == nullptr) return std::nullopt;
        std::string out = name;
        HeapFree(GetProcessHeap(), 0, name);
        return out;
    }

    std::optional<std::wstring> dosName(const std::string &unixPath) const {
        WCHAR *name = dosNameOf_(unixPath.c_str());
        if (name == nullptr) return std::nullopt;
        std::wstring out = name;
        HeapFree(GetProcessHeap(), 0, name);
        return out;
    }

    UnixNameOf unixNameOf_ = nullptr;
    DosNameOf dosNameOf_ = nullptr;
};

}  // namespace

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t) {
    throw std::logic_error("Windows has no limit on the size of the files a process writes.");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() = default;

std::string consoleText(std::string printed) {
    std::string out;
    out.reserve(printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n') continue;
        out += printed[i];
    }
    return out;
}

void setEnvironmentVariable(const std::string &name, const std::optional<std::string> &value) {
    // The C runtime's copy, which getenv reads, and the process's own, which children inherit.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

ScopedTimeZone::ScopedTimeZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) previous_ = old;
    // The C runtime knows no zone names, only offsets: Istanbul is three hours east all year, and
    // St. John's three and a half hours west in winter (the tests' dates).
    const std::pair<const char *, const char *> offsets[] = {
        {"Europe/Istanbul", "TRT-3"}, {"America/St_Johns", "NST+3:30"}, {"UTC", "UTC0"}};
    std::string value = zone;
    for (const auto &[name, offset] : offsets) {
        if (value == name) value = offset;
    }
    _putenv_s("TZ", value.c_str());
    _tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    _putenv_s("TZ", previous_ ? previous_->c_str() : "");
    _tzset();
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &input,
                         const std::vector<std::string> &extraEnv) {
    if (const auto *bridge = WineUnixBridge::instance(); bridge != nullptr && !argv.empty()) {
        if (const auto program = bridge->linuxProgram(argv[0])) return bridge->run(*program, argv, input, extraEnv);
    }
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

    std::wstring environment = environmentBlock(extraEnv);
    const PROCESS_INFORMATION process = startWithHandles(argv, inRead.h, outWrite.h, errWrite.h, &environment);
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

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log) {
    if (argv.empty()) throw std::logic_error("a background process needs a program");
    if (const auto *bridge = WineUnixBridge::instance()) {
        if (const auto program = bridge->linuxProgram(argv[0])) {
            id_ = bridge->start(*program, argv, log);
            linuxUnderWine_ = true;
            return;
        }
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle output{CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    Handle discard{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (output.h == INVALID_HANDLE_VALUE || discard.h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open the output files of " + argv[0]);
    }
    const PROCESS_INFORMATION process = startWithHandles(argv, discard.h, output.h, discard.h);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    id_ = process.dwProcessId;
}

void BackgroundProcess::stop() {
    if (id_ < 0) return;
    if (linuxUnderWine_) {
        WineUnixBridge::instance()->stop(id_);
    } else if (Handle process{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id_))};
               process.h != nullptr) {
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, 10000);
    }
    id_ = -1;
}

}  // namespace tavrel::test
