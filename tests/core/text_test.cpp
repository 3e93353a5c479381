/*
 * Checks that bytes in Latin-5, T.61 and BMP form decode to UTF-8, and that malformed UTF-8 is
 * detected or repaired. Inputs are written as byte values, and most expected results as literals
 * in this source, which must therefore be compiled as UTF-8. The tests share only the small
 * byte-building helper.
 */
#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/text.hpp"

namespace tavrel::core {
namespace {

// The cast keeps only the low eight bits, so list values from 0x00 to 0xFF.
Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

TEST(Utf8, ValidationTable) {
    struct Row {
        Bytes bytes;
        bool valid;
    };
    const Row rows[] = {
        {toBytes("plain ascii"), true},
        {toBytes("ş ğ İ ı"), true},
        {b({0xF0, 0x9F, 0x98, 0x80}), true},   // U+1F600
        {b({0xC0, 0x80}), false},              // overlong NUL
        {b({0xED, 0xA0, 0x80}), false},        // surrogate
        {b({0xF4, 0x90, 0x80, 0x80}), false},  // above U+10FFFF
        {b({0xC5}), false},                    // truncated
        {b({0xFD}), false},                    // Latin-5 ı
    };
    for (const auto &row : rows) EXPECT_EQ(isValidUtf8(row.bytes), row.valid) << ::testing::PrintToString(row.bytes);
}

TEST(Latin5AndT61, TurkishLettersDecode) {
    // The six Turkish positions and the Latin-1 letters they share.
    const Bytes bytes = b({0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE, 0xC7, 0xE7, 0xD6, 0xF6, 0xDC, 0xFC, 0x41});
    EXPECT_EQ(decodeLatin5(bytes), "ĞİŞğışÇçÖöÜüA");
    EXPECT_EQ(decodeT61(bytes), decodeLatin5(bytes));
}

TEST(Bmp, PairsSurrogatesAndOddByte) {
    EXPECT_EQ(decodeBmp(b({0x00, 0x41, 0x01, 0x5F})), "Aş");
    EXPECT_EQ(decodeBmp(b({0x00, 0x41, 0x01})), "A");
    // A surrogate pair is joined into one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(decodeBmp(b({0xD8, 0x3D, 0xDE, 0x00})), "\xF0\x9F\x98\x80");
    // A high surrogate without its partner becomes U+FFFD, and the unit after it is still decoded.
    EXPECT_EQ(decodeBmp(b({0xD8, 0x3D, 0x00, 0x41})),
              "\xEF\xBF\xBD"
              "A");
}

TEST(Utf8, SanitizeReplacesOnlyBadBytes) {
    EXPECT_EQ(sanitizeUtf8("ok ş"), "ok ş");
    // The literal is split because the b would otherwise be read as another digit of the hex
    // escape.
    EXPECT_EQ(sanitizeUtf8(std::string("a\xFD"
                                       "b")),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace tavrel::core
