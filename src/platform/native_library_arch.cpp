/*
 * Reads the start of a library file and compares the architecture in its PE or ELF header with
 * what the running process can load. check() tells the formats apart and passes a PE machine value
 * to checkPe or an ELF header to checkElf, along with the host's description from
 * os::hostBinary(). A default ArchCheck means compatible, so a file that cannot be opened, read or
 * recognised passes. processArch is filled only on a mismatch.
 */
#include "platform/native_library_arch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/os/host_binary.hpp"

namespace tavrel::platform {
namespace {

// A PE header that lies beyond this many bytes counts as unreadable, and the file is then not
// judged as PE.
constexpr std::size_t kHeaderBytes = 4096;

std::string hexName(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// These readers check no bounds: the caller makes sure that at + 1 (at + 3 for le32) is inside the
// buffer. Bytes 64 86 give 0x8664 here.
unsigned le16(const std::vector<std::uint8_t> &b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
unsigned be16(const std::vector<std::uint8_t> &b, std::size_t at) {
    return (b[at] << 8) | b[at + 1];
}
std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string elfArchName(unsigned machine) {
    switch (machine) {
        case 3: return "x86 (32-bit)";
        case 40: return "arm";
        case 62: return "x86_64";
        case 183: return "arm64";
        default: return "ELF machine " + hexName(machine);
    }
}

// The PE machine field, or none when the bytes are not a readable PE image.
std::optional<unsigned> peMachine(const std::vector<std::uint8_t> &b) {
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
    // Held in 64 bits so that adding 6 (four signature bytes and the machine field) cannot wrap
    // for an offset near 0xFFFFFFFF and slip past the bounds check.
    const std::uint64_t offset = le32(b, 60);
    if (offset == 0 || offset + 6 > b.size()) return std::nullopt;
    if (b[offset] != 'P' || b[offset + 1] != 'E' || b[offset + 2] != 0 || b[offset + 3] != 0) return std::nullopt;
    return le16(b, offset + 4);
}

ArchCheck checkPe(unsigned machine, const os::HostBinary &host) {
    ArchCheck result;
    // An arm64 host accepts 0x8664 beside its own 0xAA64; an x86_64 host accepts 0x8664 alone, so
    // 0x14C fits neither.
    const bool fits = (host.archName == "x86_64" && machine == 0x8664) ||
                      (host.archName == "arm64" && (machine == 0xAA64 || machine == 0x8664));
    result.compatible = fits;
    result.fileArch = NativeLibraryArch::peArchName(machine);
    if (!fits) result.processArch = host.archName;
    return result;
}

ArchCheck checkElf(const std::vector<std::uint8_t> &b, const os::HostBinary &host) {
    ArchCheck result;
    // e_ident: class at 4, data (1 little-, 2 big-endian) at 5; e_machine at 18.
    if (b.size() < 20 || host.elfMachine == 0) return result;
    const std::uint8_t elfClass = b[4];
    // The file's own byte order decides: 62 is stored as 00 3E in a big-endian file and as 3E 00
    // otherwise.
    const unsigned machine = b[5] == 2 ? be16(b, 18) : le16(b, 18);
    result.fileArch = elfArchName(machine);
    if (machine == host.elfMachine && elfClass == host.elfClass) return result;
    // With equal machines the names alone would look the same, so the class is added: machine 62
    // with class 1 on a 64-bit host reads "x86_64 (32-bit ELF)".
    if (machine == host.elfMachine) result.fileArch += elfClass == 1 ? " (32-bit ELF)" : " (64-bit ELF)";
    result.compatible = false;
    result.processArch = host.archName;
    return result;
}

}  // namespace

std::string NativeLibraryArch::peArchName(unsigned machine) {
    switch (machine) {
        case 0x14C: return "x86 (32-bit)";
        case 0x1C4: return "arm";
        case 0x8664: return "x86_64";
        case 0xAA64: return "arm64";
        default: return hexName(machine);
    }
}

std::string NativeLibraryArch::hostArch() {
    return os::hostBinary().archName;
}

std::string NativeLibraryArch::driverLocationAdvice() {
    return os::driverLocationAdvice();
}

ArchCheck NativeLibraryArch::check(const std::filesystem::path &file) {
    std::error_code ec;
    // Not compatible, but undetermined as well: a caller has to look at that flag first, since
    // both architecture names are empty here.
    if (!std::filesystem::exists(file, ec) || ec) return ArchCheck{false, true, {}, {}};

    std::vector<std::uint8_t> bytes(kHeaderBytes);
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return ArchCheck{};
        in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) return ArchCheck{};
        // Cut to what was really read. A file shorter than the buffer sets eofbit and failbit but
        // not badbit, and the length checks that follow rely on the true size.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }

    const os::HostBinary &host = os::hostBinary();
    const auto pe = peMachine(bytes);
    if (host.format == os::BinaryFormat::pe) {
        return pe ? checkPe(*pe, host) : ArchCheck{};
    }
    if (pe) {
        // A Windows DLL can never be loaded by an ELF process, whatever its machine.
        return ArchCheck{false, false, "a Windows DLL (" + peArchName(*pe) + ")", host.archName};
    }
    static constexpr std::array<std::uint8_t, 4> elfMagic{0x7F, 'E', 'L', 'F'};
    if (bytes.size() >= 4 && std::equal(elfMagic.begin(), elfMagic.end(), bytes.begin())) return checkElf(bytes, host);
    return ArchCheck{};
}

}  // namespace tavrel::platform
