// The implementation of what png_image.hpp declares; it may use core and zlib.
#include "pdf/png_image.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "core/format_error.hpp"

namespace tavrel::pdf {

namespace {

// Large enough for any picture on a signature stamp, small enough to refuse a hostile header
// before allocating for it.
constexpr std::uint64_t maxPixels = 25'000'000;
// Checked before the file is read into memory. It also keeps the chunk lengths and the joined
// image data within zlib's 32-bit counters.
constexpr std::uintmax_t maxFileSize = 64u << 20;

// Reads the most significant byte first, as PNG stores its integers: 00 00 01 02 gives 258.
// Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spoil the
// higher bits. The caller makes sure that four bytes exist at `at`.
std::uint32_t be32(std::string_view s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Ties inflateEnd to scope, so every return from inflateExactly releases zlib's memory. `open`
// keeps the destructor away from a stream whose inflateInit failed.
struct InflateStream {
    z_stream z{};
    bool open = false;
    InflateStream() { open = inflateInit(&z) == Z_OK; }
    ~InflateStream() {
        if (open) inflateEnd(&z);
    }
    // A copy would share zlib's internal state, and both destructors would then free it.
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;
};

// Inflates exactly `expected` bytes; false when the data is damaged or of another length.
bool inflateExactly(std::string_view compressed, std::size_t expected, std::string &out) {
    InflateStream s;
    if (!s.open) return false;
    // The output never grows past this size, so a small stream that inflates without end cannot
    // use up memory. The caller's pixel limit keeps the size at 225 million bytes or less, which
    // fits uInt.
    out.assign(expected, '\0');
    s.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    s.z.avail_in = static_cast<uInt>(compressed.size());
    s.z.next_out = reinterpret_cast<Bytef *>(out.data());
    s.z.avail_out = static_cast<uInt>(out.size());
    // One call has to finish the stream. Data that is too long fills the buffer before
    // Z_STREAM_END is reported, and data that is too short leaves avail_out above zero; both give
    // false.
    const int rc = inflate(&s.z, Z_FINISH);
    return rc == Z_STREAM_END && s.z.avail_out == 0;
}

// PNG's Paeth predictor: picks whichever of left (a), above (b) and upper left (c) is nearest to a
// + b - c. Ties go to a, then b, and this order must stay, since the encoder used the same one.
// With a=10, b=20, c=10, p is 20, the distances are 10, 0 and 10, and b is returned.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

std::string flateCompress(std::string_view data) {
    // The worst-case size, so compress2 has room even for data that does not shrink. compress2
    // then sets `size` to the length really written, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw core::FormatError("The picture could not be compressed.");
    }
    out.resize(size);
    return out;
}

// Walks the chunks first, then checks the header, inflates the joined image data, undoes the row
// filters and last splits the samples into colour and alpha. The later loops index without bounds
// checks of their own, relying on the sizes checked before them.
PngImage PngImage::load(const std::filesystem::path &file) {
    const std::string name = file.string();
    const auto fail = [&](const std::string &why) {
        return core::FormatError("The picture " + name + " cannot be used: " + why);
    };
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw fail("it cannot be read.");
    if (size > maxFileSize) throw fail("it is larger than 64 MB.");
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) throw fail("it cannot be read.");
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw fail("it is not a PNG file.");

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colour = -1;
    std::string palette;
    std::string paletteAlpha;
    std::string data;
    bool ended = false;
    for (std::size_t at = 8; at < bytes.size() && !ended;) {
        // Twelve bytes are the length, type and CRC of an empty chunk. This test also keeps the
        // subtraction in the next length check from wrapping below zero.
        if (bytes.size() - at < 12) throw fail("the file is damaged.");
        const std::uint32_t length = be32(bytes, at);
        if (length > bytes.size() - at - 12) throw fail("the file is damaged.");
        const std::string type = bytes.substr(at + 4, 4);
        const std::string_view body = std::string_view(bytes).substr(at + 8, length);
        // The CRC covers the type and the body but not the length field, hence the start at `at +
        // 4` and the four extra bytes.
        const auto crc =
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data() + at + 4), length + 4);
        if (crc != be32(bytes, at + 8 + length)) throw fail("the file is damaged.");
        at += 12 + length;
        if (type == "IHDR") {
            if (length != 13) throw fail("the file is damaged.");
            width = be32(body, 0);
            height = be32(body, 4);
            depth = static_cast<unsigned char>(body[8]);
            colour = static_cast<unsigned char>(body[9]);
            if (body[10] != 0 || body[11] != 0) throw fail("the file is damaged.");
            if (body[12] != 0) throw fail("interlaced pictures are not supported.");
        } else if (type == "PLTE") {
            palette = std::string(body);
        } else if (type == "tRNS") {
            paletteAlpha = std::string(body);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks at any byte, so the parts are
            // joined before inflating.
            data += body;
        } else if (type == "IEND") {
            ended = true;
        }
    }
    if (colour < 0 || !ended) throw fail("the file is damaged.");
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass. 5000 by
    // 5000 is just accepted.
    if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > maxPixels) {
        throw fail("its size of " + std::to_string(width) + " by " + std::to_string(height) +
                   " pixels is not supported.");
    }
    // Samples per pixel as stored, and the depths each colour type allows that we read.
    int samples = 0;
    bool depthOk = false;
    switch (colour) {
        case 0:
            samples = 1;
            depthOk = depth == 8 || depth == 16;
            break;
        case 2:
            samples = 3;
            depthOk = depth == 8 || depth == 16;
            break;
        // Only palette pictures may pack several pixels into a byte; the other colour types are
        // stepped through in whole bytes below.
        case 3:
            samples = 1;
            depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case 4:
            samples = 2;
            depthOk = depth == 8 || depth == 16;
            break;
        case 6:
            samples = 4;
            depthOk = depth == 8 || depth == 16;
            break;
        default: break;
    }
    if (samples == 0 || !depthOk) {
        throw fail("colour type " + std::to_string(colour) + " with " + std::to_string(depth) +
                   " bits per sample is not supported.");
    }
    if (colour == 3 && (palette.empty() || palette.size() % 3 != 0)) throw fail("its palette is missing.");

    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * samples * depth + 7) / 8;
    // The distance back to the "left" byte for the filters, at least 1 even when pixels are
    // smaller than a byte.
    const std::size_t pixelBytes = std::max<std::size_t>(1, static_cast<std::size_t>(samples * depth) / 8);
    std::string raw;
    // Each row is preceded by one filter byte, hence the + 1.
    if (!inflateExactly(data, (rowBytes + 1) * height, raw)) throw fail("its image data is damaged.");

    // Undo the per-row filters in place.
    std::vector<unsigned char> previous(rowBytes, 0);
    std::string rows;
    rows.reserve(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t start = y * (rowBytes + 1);
        const auto filter = static_cast<unsigned char>(raw[start]);
        std::vector<unsigned char> row(raw.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                       raw.begin() + static_cast<std::ptrdiff_t>(start + 1 + rowBytes));
        // Must run left to right, since `a` is read from bytes of this row already restored.
        // `previous` holds the restored row above, zeros for the first.
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= pixelBytes ? row[x - pixelBytes] : 0;
            const int b = previous[x];
            const int c = x >= pixelBytes ? previous[x - pixelBytes] : 0;
            int v = row[x];
            switch (filter) {
                case 0: break;
                case 1: v += a; break;
                case 2: v += b; break;
                case 3: v += (a + b) / 2; break;
                case 4: v += paeth(a, b, c); break;
                default: throw fail("its image data is damaged.");
            }
            // Filter sums are modulo 256: a stored 250 with a left byte of 10 gives 4.
            row[x] = static_cast<unsigned char>(v & 0xFF);
        }
        rows.append(row.begin(), row.end());
        previous = std::move(row);
    }

    PngImage image;
    image.width = width;
    image.height = height;
    const bool hasAlpha = colour == 4 || colour == 6 || (colour == 3 && !paletteAlpha.empty());
    image.channels = (colour == 0 || colour == 4) ? 1 : 3;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    image.pixels.reserve(count * static_cast<std::size_t>(image.channels));
    if (hasAlpha) image.alpha.reserve(count);
    const int byteStep = depth == 16 ? 2 : 1;  // 16-bit samples keep their high byte
    for (std::uint32_t y = 0; y < height; ++y) {
        const char *row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (colour == 3) {
                // Pixels are packed from the high bits down. At depth 2, x = 5 starts at bit 10:
                // byte 1, shifted right by 4, masked with 3.
                const int bitsAt = static_cast<int>(x) * depth;
                const auto byte = static_cast<unsigned char>(row[bitsAt / 8]);
                const int index = (byte >> (8 - depth - bitsAt % 8)) & ((1 << depth) - 1);
                if (static_cast<std::size_t>(index) * 3 + 2 >= palette.size()) {
                    throw fail("a pixel refers to a colour its palette does not have.");
                }
                image.pixels.append(palette, static_cast<std::size_t>(index) * 3, 3);
                if (hasAlpha) {
                    // tRNS may list fewer entries than the palette; the remaining colours are
                    // opaque.
                    image.alpha += static_cast<std::size_t>(index) < paletteAlpha.size()
                                       ? paletteAlpha[static_cast<std::size_t>(index)]
                                       : '\xFF';
                }
                continue;
            }
            const char *pixel = row + static_cast<std::size_t>(x) * samples * byteStep;
            for (int s = 0; s < image.channels; ++s) image.pixels += pixel[s * byteStep];
            // Alpha follows the colour samples: offset 1 for 8-bit grey, 6 for 16-bit RGB.
            if (hasAlpha) image.alpha += pixel[image.channels * byteStep];
        }
    }
    return image;
}

}  // namespace tavrel::pdf
