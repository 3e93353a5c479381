// The implementation of what encoding.hpp declares; it may use core and OpenSSL only.
#include "crypto/encoding.hpp"

#include <array>
#include <cstring>

namespace tavrel::crypto {

using core::Bytes;
using core::ByteView;

namespace {

// Each byte gives two characters, high nibble first: 0xAF becomes "af" with the lower-case digits.
// A nibble indexes `digits` unchecked, so it must hold 16 characters.
std::string toHex(ByteView bytes, const char *digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of an alphabet, indexed by byte value. The table is filled with -1 first because 0
// is a real value, that of 'A'; characters outside the alphabet, '=' among them, keep the -1.
std::array<int, 256> reverseTable(std::string_view alphabet) {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
}

}  // namespace

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string toHexLower(ByteView bytes) {
    return toHex(bytes, "0123456789abcdef");
}
std::string toHexUpper(ByteView bytes) {
    return toHex(bytes, "0123456789ABCDEF");
}

std::optional<Bytes> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigitValue(hex[i]);
        const int lo = hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

namespace {

// Two output characters per 12 bits of input: large files (XAdES data objects) are encoded at
// memory speed rather than a character at a time.
using PairTable = std::array<std::array<char, 2>, 4096>;

// Entry v serves the 12-bit value v: its upper six bits pick the first character, its lower six
// the second.
PairTable pairTable(std::string_view digits) {
    PairTable table{};
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = {digits[v >> 6], digits[v & 63]};
    return table;
}

}  // namespace

std::string base64Encode(ByteView bytes, Base64Alphabet alphabet) {
    // Both tables are built once, on the first call, even when several threads make it together.
    static const PairTable standardPairs = pairTable(kStandard);
    static const PairTable urlSafePairs = pairTable(kUrlSafe);
    const auto digits = alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
    const auto &pairs = alphabet == Base64Alphabet::standard ? standardPairs : urlSafePairs;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Empty input gives an empty string, and nothing below writes to it.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char *o = out.data();
    const std::uint8_t *in = bytes.data();
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, o += 4) {
        // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives "Fu".
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(o, pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        // One or two bytes remain, and the missing low bits stay zero, as base64Decode requires.
        // The single byte 0x4D gives "TQ==".
        std::uint32_t v = std::uint32_t(in[whole]) << 16;
        if (rest == 2) v |= std::uint32_t(in[whole + 1]) << 8;
        o[0] = digits[v >> 18 & 63];
        o[1] = digits[v >> 12 & 63];
        o[2] = rest == 2 ? digits[v >> 6 & 63] : '=';
        o[3] = '=';
    }
    return out;
}

namespace {

const std::array<int, 256> &reverseTableOf(Base64Alphabet alphabet) {
    static const auto standard = reverseTable(kStandard);
    static const auto urlSafe = reverseTable(kUrlSafe);
    return alphabet == Base64Alphabet::standard ? standard : urlSafe;
}

}  // namespace

int base64DigitValue(char c, Base64Alphabet alphabet) noexcept {
    // Plain char may be signed; without the cast a byte from 0x80 up would become a negative
    // index.
    return reverseTableOf(alphabet)[static_cast<unsigned char>(c)];
}

std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet) {
    const auto &table = reverseTableOf(alphabet);

    std::size_t padding = 0;
    // At most two '=' are taken off. A third stays in the text and fails the table lookup below.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    // A lone last character carries six bits, too few for a byte. This also catches unpadded text,
    // which the padding test lets through.
    if (text.size() % 4 == 1) return std::nullopt;

    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits run off the top of `acc` harmlessly, since only the lowest `bits` are still to
        // be written. For "TQ", 19 * 64 + 16 = 1232; 1232 >> 4 gives 0x4D and the four bits left
        // are zero. "TR" would leave a 1 and be refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // Leftover bits must be zero, so every byte string has exactly one encoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<core::Bytes> derOrPem(core::ByteView bytes, std::string_view preferredLabel) {
    const std::string_view content(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    auto begin = content.find("-----BEGIN " + std::string(preferredLabel) + "-----");
    if (begin == std::string_view::npos) begin = content.find("-----BEGIN ");
    if (begin == std::string_view::npos) return core::Bytes(bytes.begin(), bytes.end());
    // The search starts after the 11 characters of "-----BEGIN ", so it finds the dashes that
    // close the label.
    const auto bodyStart = content.find("-----", begin + 11);
    const auto end = bodyStart == std::string_view::npos ? bodyStart : content.find("-----END ", bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    std::string base64;
    for (std::size_t i = bodyStart + 5; i < end; ++i) {
        const char c = content[i];
        // base64Decode accepts no white space, so line breaks and indents are dropped here. Other
        // foreign characters, such as the colon of a header line, are kept and make the decoding
        // fail.
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
    }
    return base64Decode(base64);
}

}  // namespace tavrel::crypto
