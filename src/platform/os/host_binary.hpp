// What kind of shared library the running process can load.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel::platform::os {

enum class BinaryFormat { pe, elf };

struct HostBinary {
    BinaryFormat format;
    std::string archName;  // "x86_64" or "arm64"
    // For ELF hosts: EI_CLASS (1 = 32-bit, 2 = 64-bit) and e_machine of the process.
    std::uint8_t elfClass = 0;
    std::uint16_t elfMachine = 0;
};

const HostBinary &hostBinary();

// The advice in the architecture-mismatch message, naming where fitting drivers live.
std::string driverLocationAdvice();

}  // namespace tavrel::platform::os
