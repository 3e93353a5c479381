// libFuzzer target: a picture handed to the visible signature. The PNG is read chunk by chunk,
// inflated and unfiltered; what comes out must have exactly the samples its header promises.
// The reader works on files, so each input is written to a folder of this process's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/format_error.hpp"
#include "pdf/png_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("tavrel-fuzz-png-image-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto input = folder / "in.png";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    try {
        const auto image = pdf::PngImage::load(input);
        const std::size_t pixels = std::size_t{image.width} * image.height;
        if (image.pixels.size() != pixels * static_cast<std::size_t>(image.channels) ||
            (!image.alpha.empty() && image.alpha.size() != pixels)) {
            __builtin_trap();
        }
    } catch (const core::FormatError &) {
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
