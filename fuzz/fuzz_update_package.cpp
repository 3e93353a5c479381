// libFuzzer target: an update package as it may arrive. Whatever it holds, extraction writes
// nothing outside its folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/format_error.hpp"
#include "update/update_service.hpp"

namespace {

// Everything below `root`, as paths; extraction must add nothing outside `inside`.
std::size_t countFiles(const std::filesystem::path &root) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tavrel-fuzz-zip-" + std::to_string(::getpid()));
    const auto archive = root / "package.zip";
    const auto inside = root / "box" / "unpacked";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(inside, ec);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    try {
        tavrel::update::extractZip(archive, inside);
    } catch (const tavrel::core::FormatError &) {
    }
    // The archive, "box" and its "unpacked" are all that may stand outside the unpacked folder.
    if (countFiles(root) - countFiles(inside) != 3) __builtin_trap();
    std::filesystem::remove_all(root, ec);
    return 0;
}
