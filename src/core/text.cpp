// The implementation of what text.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/text.hpp"

namespace tavrel::core {

// Walks the bytes one sequence at a time: the lead byte fixes the length, the payload bits and the
// smallest code point that length may carry. Empty input is valid.
bool isValidUtf8(ByteView b) noexcept {
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
            return false;
        }
        // Must come before the loop below, which reads b[i + k] without a bounds check of its own.
        if (i + len > b.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // The minimum rejects overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and
        // belongs in one byte.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void appendUtf8(std::string &out, char32_t cp) {
    // Replaced before the width is chosen, so whatever value comes in, the bytes appended are
    // valid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ISO 8859-9 matches Latin-1 except at six positions, so every other byte value already is its
// code point.
std::string decodeLatin5(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (auto b : bytes) {
        char32_t cp = b;
        switch (b) {
            case 0xD0: cp = 0x011E; break;  // Ğ
            case 0xDD: cp = 0x0130; break;  // İ
            case 0xDE: cp = 0x015E; break;  // Ş
            case 0xF0: cp = 0x011F; break;  // ğ
            case 0xFD: cp = 0x0131; break;  // ı
            case 0xFE: cp = 0x015F; break;  // ş
            default: break;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Reads big-endian 16-bit units and also joins surrogate pairs. An odd last byte is dropped by the
// division.
std::string decodeBmp(ByteView bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = static_cast<char32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t lo = static_cast<char32_t>(bytes[2 * i + 2] << 8 | bytes[2 * i + 3]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Steps over the low half; the loop's own increment steps over the high one.
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

namespace {
// A fixed ASCII list, so the result does not depend on the locale and negative char values are
// harmless.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string trimRight(std::string_view s) {
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return trimRight(s);
}

}  // namespace tavrel::core

namespace tavrel::core {

std::string sanitizeUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    const auto b = asBytes(s);
    std::size_t i = 0;
    while (i < b.size()) {
        // Take the longest valid sequence of at most four bytes starting here, else one bad byte.
        std::size_t len = 0;
        // Stops at the first length that validates, which is one whole character, because a
        // cut-off sequence fails the check.
        for (std::size_t n = 1; n <= 4 && i + n <= b.size(); ++n) {
            if (isValidUtf8(b.subspan(i, n))) {
                len = n;
                break;
            }
        }
        // Only one byte is given up, so decoding resumes at the next one: E2 82 41 becomes two
        // U+FFFD and then "A".
        if (len == 0) {
            appendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Sanitizing first guarantees that a 0xC2 seen below is a real lead byte with its continuation
// after it. Tabs and line breaks are escaped as well, so the result stays on one line.
std::string escapeControlCharacters(std::string_view s) {
    const std::string text = sanitizeUtf8(s);
    std::string out;
    out.reserve(text.size());
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the "< 0x20" test
        // without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls, CSI (U+009B) among them.
            const auto low = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[low >> 4];
            out += kHex[low & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tavrel::core
