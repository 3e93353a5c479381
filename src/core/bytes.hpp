// Byte strings and their text encodings: hexadecimal and Base64 (standard and URL-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}
inline Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
inline std::string toString(ByteView b) {
    return std::string(b.begin(), b.end());
}

std::string toHexLower(ByteView bytes);
std::string toHexUpper(ByteView bytes);
// Accepts upper and lower case; none for an odd length or a non-hex character.
std::optional<Bytes> fromHex(std::string_view hex);

enum class Base64Alphabet { standard, urlSafe };

// Always padded with "=".
std::string base64Encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
// Strict: characters of the given alphabet only, padding optional but correct when present,
// no white space. None on anything else.
std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard);

// Overwrites memory in a way the optimiser cannot drop (for PINs and other secrets).
void secureWipe(void *data, std::size_t size) noexcept;

}  // namespace tavrel::core
