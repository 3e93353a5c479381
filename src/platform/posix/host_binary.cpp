/*
 * Describes the binary format and processor this build runs on, chosen at compile time, and words
 * the advice on where to find a Linux driver.
 */
#include "platform/os/host_binary.hpp"

namespace tavrel::platform::os {

const HostBinary &hostBinary() {
    // ELF machine numbers: EM_386 3, EM_ARM 40, EM_X86_64 62, EM_AARCH64 183.
#if defined(__aarch64__)
    static const HostBinary host{BinaryFormat::elf, "arm64", 2, 183};
#elif defined(__x86_64__)
    static const HostBinary host{BinaryFormat::elf, "x86_64", 2, 62};
#elif defined(__i386__)
    static const HostBinary host{BinaryFormat::elf, "x86_64", 1, 3};
#elif defined(__arm__)
    static const HostBinary host{BinaryFormat::elf, "x86_64", 1, 40};
#else
    // A processor not listed keeps the ELF format but has zero for both numbers.
    static const HostBinary host{BinaryFormat::elf, "x86_64", 0, 0};
#endif
    // The static lives until the program ends, so callers may keep the reference.
    return host;
}

std::string driverLocationAdvice() {
    return "(look for the vendor's Linux module, a .so file under /usr/lib, /usr/local/lib or /opt, not a "
           "Windows .dll)";
}

}  // namespace tavrel::platform::os
