// Byte strings and views of them, and wiping secrets. Their text encodings (hex, Base64) are in
// crypto/encoding.hpp.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <cstdint>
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

// Overwrites memory in a way the optimiser cannot drop (for PINs and other secrets).
void secureWipe(void *data, std::size_t size) noexcept;

}  // namespace tavrel::core
