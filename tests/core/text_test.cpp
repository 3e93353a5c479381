#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/bytes.hpp"
#include "core/text.hpp"

namespace tavrel::core {
namespace {

Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

TEST(Hex, RoundTripAndRejects) {
    const Bytes data = b({0x00, 0x7f, 0x80, 0xff, 0x1a});
    EXPECT_EQ(toHexLower(data), "007f80ff1a");
    EXPECT_EQ(toHexUpper(data), "007F80FF1A");
    EXPECT_EQ(fromHex("007F80ff1A"), data);
    EXPECT_EQ(fromHex("abc"), std::nullopt);
    EXPECT_EQ(fromHex("zz"), std::nullopt);
    EXPECT_EQ(fromHex(""), Bytes{});
}

TEST(Base64, KnownVectorsBothAlphabets) {
    // RFC 4648 section 10 vectors, plus bytes that differ between the two alphabets.
    struct Row {
        std::string plain, standard;
    };
    const Row rows[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
    for (const auto &row : rows) {
        EXPECT_EQ(base64Encode(asBytes(row.plain)), row.standard);
        EXPECT_EQ(base64Decode(row.standard), toBytes(row.plain));
    }
    const Bytes special = b({0xfb, 0xff, 0xbf});
    EXPECT_EQ(base64Encode(special), "+/+/");
    EXPECT_EQ(base64Encode(special, Base64Alphabet::urlSafe), "-_-_");
    EXPECT_EQ(base64Decode("-_-_", Base64Alphabet::urlSafe), special);
}

TEST(Base64, AgreesWithOpensslOnEveryByteValueAndLength) {
    Bytes data(3 * 256 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{766},
                                     std::size_t{767}, data.size()}) {
        const ByteView input(data.data(), length);
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        const int n =
            EVP_EncodeBlock(reinterpret_cast<unsigned char *>(expected.data()), input.data(), static_cast<int>(length));
        expected.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(base64Encode(input), expected) << length;
        EXPECT_EQ(base64Decode(expected), Bytes(input.begin(), input.end())) << length;
    }
}

TEST(Base64, RejectsMalformedText) {
    for (std::string_view bad : {"Zg=", "Z", "Zm9v!", "Zh==", "Zm9v\n", "-_-_", "Zg==Zg=="}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(base64Decode("+/+/", Base64Alphabet::urlSafe), std::nullopt);
    EXPECT_EQ(base64Decode("Zg"), toBytes("f"));  // padding is optional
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
    for (const auto &row : rows) EXPECT_EQ(isValidUtf8(row.bytes), row.valid) << toHexLower(row.bytes);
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
    EXPECT_EQ(decodeBmp(b({0xD8, 0x3D, 0xDE, 0x00})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeBmp(b({0xD8, 0x3D, 0x00, 0x41})),
              "\xEF\xBF\xBD"
              "A");
}

TEST(Utf8, SanitizeReplacesOnlyBadBytes) {
    EXPECT_EQ(sanitizeUtf8("ok ş"), "ok ş");
    EXPECT_EQ(sanitizeUtf8(std::string("a\xFD"
                                       "b")),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace tavrel::core
