// Hexadecimal and Base64: the known vectors and OpenSSL's encoder agree with ours, decoding is
// strict (every byte string has exactly one accepted text form), and the per-character values the
// streaming readers use match the alphabets.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "crypto/encoding.hpp"

namespace tavrel::crypto {
namespace {

using core::asBytes;
using core::Bytes;
using core::ByteView;
using core::toBytes;

Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

TEST(Hex, RoundTripAndRejects) {
    // 0x00 must still give two digits, and 0x80 and 0xff would turn negative if a byte were
    // handled as a signed char.
    const Bytes data = b({0x00, 0x7f, 0x80, 0xff, 0x1a});
    EXPECT_EQ(toHexLower(data), "007f80ff1a");
    EXPECT_EQ(toHexUpper(data), "007F80FF1A");
    EXPECT_EQ(fromHex("007F80ff1A"), data);
    // An odd number of digits is refused, not padded. Empty text, by contrast, is valid and gives
    // an empty byte string, not nullopt.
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
    // These three bytes split into the six-bit values 62, 63, 62, 63, the only two values the
    // alphabets write differently.
    const Bytes special = b({0xfb, 0xff, 0xbf});
    EXPECT_EQ(base64Encode(special), "+/+/");
    EXPECT_EQ(base64Encode(special, Base64Alphabet::urlSafe), "-_-_");
    EXPECT_EQ(base64Decode("-_-_", Base64Alphabet::urlSafe), special);
}

TEST(Base64, AgreesWithOpensslOnEveryByteValueAndLength) {
    Bytes data(3 * 256 + 2);
    // Since 7 is odd, each run of 256 steps passes through every byte value, and i / 256 shifts
    // each run so that the runs differ.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    // The lengths cover every remainder modulo 3, so no padding, one and two padding characters
    // all occur: 766 leaves one byte over and 767 leaves two.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{766},
                                     std::size_t{767}, data.size()}) {
        const ByteView input(data.data(), length);
        // EVP_EncodeBlock also writes a terminating NUL, which needs the extra byte, but does not
        // count it in its result, so the resize below drops it. For 766 bytes that is 4 * 256 + 1
        // = 1025.
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        const int n =
            EVP_EncodeBlock(reinterpret_cast<unsigned char *>(expected.data()), input.data(), static_cast<int>(length));
        expected.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(base64Encode(input), expected) << length;
        EXPECT_EQ(base64Decode(expected), Bytes(input.begin(), input.end())) << length;
    }
}

TEST(Base64, RejectsMalformedText) {
    // "Zh==" carries the same eight data bits as "Zg==" but has a leftover bit set; accepting it
    // would give the byte f a second spelling. Line breaks and text after the padding are refused
    // as well.
    for (std::string_view bad : {"Zg=", "Z", "Zm9v!", "Zh==", "Zm9v\n", "-_-_", "Zg==Zg=="}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(base64Decode("+/+/", Base64Alphabet::urlSafe), std::nullopt);
    EXPECT_EQ(base64Decode("Zg"), toBytes("f"));  // padding is optional
}

TEST(Encoding, DigitValues) {
    // Doubling a digit makes a whole byte whose low half is the digit's value: "aa" gives 0xAA,
    // and masking leaves 10.
    for (char c : std::string("0123456789abcdefABCDEF"))
        EXPECT_EQ(hexDigitValue(c), fromHex(std::string(2, c))->at(0) & 0x0F) << c;
    // Most of these characters sit right beside the digit ranges in ASCII. The explicit length 8
    // keeps the NUL at the end of the string.
    for (char c : std::string("gG/:@` \0", 8)) EXPECT_EQ(hexDigitValue(c), -1) << int(c);
    for (int i = 0; i < 64; ++i) {
        // The first Base64 character encodes the top six bits of the first byte, so shifting by 2
        // puts i exactly there: 63 becomes 252 and gives '/'.
        const auto text = base64Encode(Bytes{static_cast<std::uint8_t>(i << 2)});
        EXPECT_EQ(base64DigitValue(text[0]), i) << text;
        EXPECT_EQ(base64DigitValue(base64Encode(Bytes{static_cast<std::uint8_t>(i << 2)}, Base64Alphabet::urlSafe)[0],
                                   Base64Alphabet::urlSafe),
                  i);
    }
    EXPECT_EQ(base64DigitValue('/', Base64Alphabet::urlSafe), -1);
    EXPECT_EQ(base64DigitValue('-'), -1);
    EXPECT_EQ(base64DigitValue('='), -1);
}

}  // namespace
}  // namespace tavrel::crypto
