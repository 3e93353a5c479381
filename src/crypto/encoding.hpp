// Byte strings as text: hexadecimal and Base64 (standard and URL-safe), the one implementation of
// each for the whole tree. Depends on core only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tavrel::crypto {

std::string toHexLower(core::ByteView bytes);
std::string toHexUpper(core::ByteView bytes);
// Accepts upper and lower case; none for an odd length or a non-hex character.
std::optional<core::Bytes> fromHex(std::string_view hex);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c) noexcept;

enum class Base64Alphabet { standard, urlSafe };

// Always padded with "=".
std::string base64Encode(core::ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
// Strict: characters of the given alphabet only, padding optional but correct when present,
// no white space. None on anything else.
std::optional<core::Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard);
// The value of one character of the alphabet; -1 for any other character, "=" included.
int base64DigitValue(char c, Base64Alphabet alphabet = Base64Alphabet::standard) noexcept;

// The Base64 body of the first "-----BEGIN <label>-----" block of `text` (of any label when none
// of that name is there); `text` itself when it holds no PEM block; none when the block is
// incomplete or its body is not Base64.
std::optional<core::Bytes> derOrPem(core::ByteView text, std::string_view preferredLabel);

}  // namespace tavrel::crypto
