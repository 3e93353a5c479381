/*
 * Describes the binary format and processor this build is for, fixed at compile time, with any
 * target but ARM64 reported as x86_64, and supplies advice on where to look for drivers.
 */
#include "platform/os/host_binary.hpp"

namespace tavrel::platform::os {

const HostBinary &hostBinary() {
#if defined(_M_ARM64) || defined(__aarch64__)
    static const HostBinary host{BinaryFormat::pe, "arm64"};
#else
    static const HostBinary host{BinaryFormat::pe, "x86_64"};
#endif
    return host;
}

std::string driverLocationAdvice() {
    return "(look under C:\\Windows\\System32 for 64-bit DLLs, not C:\\Windows\\SysWOW64)";
}

}  // namespace tavrel::platform::os
