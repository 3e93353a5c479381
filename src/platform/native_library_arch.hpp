// The processor architecture of a shared library file, compared with the running process before
// the file is handed to the system loader. Windows DLLs are judged by their PE machine field;
// on Linux, ELF objects by class and machine, and a PE file is foreign. A file that cannot be
// judged is let through, so the loader has the last word.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::platform {

struct ArchCheck {
    bool compatible = true;
    bool undetermined = false;  // the file does not exist: no verdict
    std::string fileArch;
    std::string processArch;
};

class NativeLibraryArch {
public:
    static ArchCheck check(const std::filesystem::path &file);
    // "arm64" for an ARM64 process, else "x86_64".
    static std::string hostArch();
    // Where to look for a driver that fits this process; the parenthesised advice of the
    // architecture-mismatch message.
    static std::string driverLocationAdvice();

    // The name of a PE machine value: "x86 (32-bit)", "arm", "x86_64", "arm64" or "0x…".
    static std::string peArchName(unsigned machine);
};

}  // namespace tavrel::platform
