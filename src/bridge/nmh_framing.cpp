/*
 * Writes and reads the length header by shifting, so the machine's byte order never matters; the
 * limit kNmhMaxMessage is left to the caller.
 */
#include "bridge/nmh_framing.hpp"

namespace tavrel::bridge {

std::string encodeNmhFrame(std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame;
    frame.reserve(4 + text.size());
    // A length of 300 becomes the bytes 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((length >> shift) & 0xffu));
    frame.append(text);
    return frame;
}

std::optional<std::uint32_t> decodeNmhLength(std::string_view header) {
    if (header.size() != 4) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    return length;
}

}  // namespace tavrel::bridge
