// Text decoding for the character sets that tokens and certificates use.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tavrel::core {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(ByteView bytes) noexcept;
inline bool isValidUtf8(std::string_view s) noexcept {
    return isValidUtf8(asBytes(s));
}

void appendUtf8(std::string &out, char32_t codePoint);

// ISO-8859-9 (Latin-5): ISO-8859-1 except the six Turkish letters at 0xD0, 0xDD, 0xDE, 0xF0,
// 0xFD and 0xFE. Every byte is kept, zero bytes included.
std::string decodeLatin5(ByteView bytes);

// TeletexString as Turkish certificates use it: the Latin-5 table (the letters Ç, Ö, Ü and their
// lower-case forms sit where ISO-8859-1 has them, so the two tables agree).
inline std::string decodeT61(ByteView bytes) {
    return decodeLatin5(bytes);
}

// BMPString: big-endian UTF-16 taken in byte pairs; a last odd byte is dropped. Surrogate pairs
// combine; a lone surrogate becomes U+FFFD.
std::string decodeBmp(ByteView bytes);

// Trailing spaces, tabs, line feeds and carriage returns removed.
std::string trimRight(std::string_view s);
std::string trim(std::string_view s);

}  // namespace tavrel::core

namespace tavrel::core {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

// Text taken from a document, made safe to print on a terminal: invalid UTF-8 is replaced as above
// and every control character (C0, DEL and C1) is written as an escape ("\x1b", "\u009b"), so a
// document cannot move the cursor, change colours or retitle the window.
std::string escapeControlCharacters(std::string_view s);

}  // namespace tavrel::core
