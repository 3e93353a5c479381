// A PNG picture decoded for the visible signature: its samples as a PDF image wants them (grey
// or RGB, 8 bits each) and its transparency as a separate grey mask. Depends on core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel::pdf {

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;    // 1 (grey) or 3 (RGB)
    std::string pixels;  // width * height * channels bytes, rows top to bottom
    std::string alpha;   // width * height bytes, or empty when the picture is opaque

    // Reads an 8-bit (or 16-bit, kept to its high bytes) grey, grey with alpha, RGB, RGBA or
    // palette PNG that is not interlaced; core::FormatError with a sentence naming the file
    // otherwise.
    static PngImage load(const std::filesystem::path &file);
};

// zlib's compression of `data`, as a PDF /FlateDecode stream holds it.
std::string flateCompress(std::string_view data);

}  // namespace tavrel::pdf
