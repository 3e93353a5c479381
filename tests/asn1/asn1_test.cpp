// The DER reader and writer: bounds and nesting on hostile input, and agreement with OpenSSL's own
// encoder for OBJECT IDENTIFIERs and INTEGERs.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::asn1 {
namespace {

// Blanks are dropped before decoding, so "30 05 02 01" and "30050201" give the same bytes. The
// result of fromHex is dereferenced directly, so a literal passed here must consist of valid pairs
// of hex digits; "" stands for an empty input in several tests.
core::Bytes hex(std::string_view h) {
    std::string compact;
    for (char c : h) {
        if (c != ' ') compact.push_back(c);
    }
    return *crypto::fromHex(compact);
}

// Runs an OpenSSL i2d function and returns its encoding as our own byte type, so both encoders'
// outputs can be compared with one EXPECT_EQ.
template <typename T, typename F>
core::Bytes opensslDer(T *object, F i2d) {
    // The pointer has to start as null: i2d then allocates the buffer itself and stores its
    // address here. With a non-null pointer it would write into that memory and move the pointer
    // past the end of the output.
    unsigned char *der = nullptr;
    const int n = i2d(object, &der);
    EXPECT_GT(n, 0);
    core::Bytes out(der, der + n);
    // The buffer came from OpenSSL's allocator, so it goes back through OPENSSL_free, and only
    // after the copy above has been made.
    OPENSSL_free(der);
    return out;
}

// Walks every constructed element, as a recursive consumer would.
void walk(const Element &e) {
    // A primitive element ends the recursion; its content is plain data and must not be parsed as
    // elements.
    if (!e.isConstructed()) return;
    for (const auto &child : children(e)) walk(child);
}

// Each input breaks one rule of the encoding and has to end in DerError. The later checks go
// through stripHeader, readBitStringData, readOid and readInteger, because a well-formed element
// can still hold content that its typed reader must refuse.
TEST(DerReader, MalformedInputIsADerErrorNeverAnOverread) {
    const char *cases[] = {
        "",                      // nothing
        "30",                    // tag without length
        "30 05 02 01",           // content shorter than its length
        "30 80 02 01 01 00 00",  // indefinite length
        "04 85 01 00 00 00 00",  // five length octets
        "04 84 FF FF FF FF 00",  // length far beyond the buffer
        "04 82 01",              // truncated long length
        "1F",                    // truncated multi-octet tag
        "1F 81 82 83 84 05 00",  // tag number too large
    };
    for (const char *c : cases) {
        const auto bytes = hex(c);
        EXPECT_THROW(decodeFirst(bytes), DerError) << c;
    }
    // A child whose length runs past its parent's end, although the buffer goes on.
    const auto overlong = hex("30 03 04 05 00 00 00 00 00");
    // The outer SEQUENCE claims 3 octets (04 05 00), while the OCTET STRING in it claims 5. Five
    // octets do follow in the buffer, so a check against the buffer's end would pass; the child
    // has to be bounded by its parent.
    EXPECT_THROW(walk(decodeFirst(overlong)), DerError);
    // 05 00 is a complete NULL and one octet is left over. decodeExact demands that the element
    // fills the whole input.
    EXPECT_THROW(decodeExact(hex("05 00 00")), DerError);
    // The octet 82 announces two length octets, but one is present.
    EXPECT_THROW(stripHeader(hex("A0 82 01")), DerError);
    // The first content octet of a BIT STRING counts the unused bits of the last octet and can be
    // 0 to 7; here it is 8.
    EXPECT_THROW(readBitStringData(decodeFirst(hex("03 02 08 FF"))), DerError);
    EXPECT_THROW(readOid(decodeFirst(hex("06 02 2A 86"))), DerError);   // last arc unterminated
    EXPECT_THROW(readInteger(decodeFirst(hex("04 01 00"))), DerError);  // wrong tag
}

TEST(DerReader, EveryTruncationOfAValidEncodingFails) {
    const auto full =
        der::sequence({der::oid("1.2.840.113549.1.7.2"),
                       der::explicitContext(0, der::set({der::integer(1), der::octetString(hex("0102"))}))});
    // The uncut encoding has to pass first, otherwise the failures below would prove nothing about
    // truncation.
    walk(decodeExact(full));
    // Starts at 0, so empty input is covered, and stops one short of the full size. Each prefix is
    // shorter than the outer SEQUENCE's length declares.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const core::ByteView prefix(full.data(), n);
        EXPECT_THROW(walk(decodeExact(prefix)), DerError) << n;
    }
}

TEST(DerReader, NestingIsLimited) {
    // Wraps a NULL in `depth` SEQUENCEs from the inside out: nested(1) is 30 02 05 00 and
    // nested(2) is 30 04 30 02 05 00.
    auto nested = [](int depth) {
        core::Bytes e = der::null();
        for (int i = 0; i < depth; ++i) e = der::sequence({e});
        return e;
    };
    // Pins the limit from both sides: exactly kMaxNestingDepth SEQUENCEs around the NULL are
    // accepted and one more is refused.
    walk(decodeFirst(nested(kMaxNestingDepth)));
    EXPECT_THROW(walk(decodeFirst(nested(kMaxNestingDepth + 1))), DerError);
    EXPECT_THROW(walk(decodeFirst(nested(1000))), DerError);
}

TEST(DerWriter, ObjectIdentifiersMatchOpenSsl) {
    // The first two arcs share one number, 40 * first + second, so 2.999 becomes 1079 and needs
    // two base-128 octets. The last two entries have arcs that do not fit in 64 bits;
    // 18446744073709551616 is 2^64, one more than the largest such value.
    const char *oids[] = {"1.2.840.113549.1.7.2",
                          "1.2.840.113549.1.9.16.2.47",
                          "2.16.840.1.101.3.4.2.3",
                          "0.9.2342.19200300.100.1.25",
                          "2.999.3",
                          "1.3.6.1.4.1.311.60.2.1.3",
                          "2.25.329800735698586629295641978511506172918",
                          "1.2.18446744073709551616"};
    for (const char *text : oids) {
        // The 1 makes OBJ_txt2obj accept the dotted form alone, without looking the text up as a
        // name.
        std::unique_ptr<ASN1_OBJECT, crypto::OpensslDeleter<ASN1_OBJECT_free>> obj(OBJ_txt2obj(text, 1));
        ASSERT_TRUE(obj) << text;
        const auto ours = der::oid(text);
        EXPECT_EQ(ours, opensslDer(obj.get(), i2d_ASN1_OBJECT)) << text;
        EXPECT_EQ(readOid(decodeExact(ours)), text);
    }
    // The root arc ends at 2, and under roots 0 and 1 the second arc ends at 39, which rules out
    // "3.1" and "1.40". A single arc, an empty arc, a leading zero and a letter are refused as
    // well.
    for (const char *bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "1.02", "1.2.a"}) {
        EXPECT_THROW(der::oid(bad), DerError) << bad;
    }
}

TEST(DerWriter, IntegersFollowTheSignOctetRuleLikeOpenSsl) {
    // Surplus zero octets go, and one zero octet is added when the top bit would read as a minus
    // sign: 0000007F gives 02 01 7F, 80 gives 02 02 00 80. Both "" and "00" mean zero, 02 01 00.
    const char *magnitudes[] = {
        "",     "00",   "0000007F", "80",
        "FFFF", "0100", "00FF",     "8000000000000000000000000000000000000000000000000000000000000001"};
    for (const char *m : magnitudes) {
        const auto bytes = hex(m);
        crypto::BignumPtr bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        std::unique_ptr<ASN1_INTEGER, crypto::OpensslDeleter<ASN1_INTEGER_free>> ai(
            BN_to_ASN1_INTEGER(bn.get(), nullptr));
        const auto ours = der::integerFromUnsigned(bytes);
        EXPECT_EQ(ours, opensslDer(ai.get(), i2d_ASN1_INTEGER)) << m;
        char *expected = BN_bn2hex(bn.get());
        std::string expectedHex(expected);
        OPENSSL_free(expected);
        // BN_bn2hex writes whole octets, so 0100 comes back with a leading zero that toHex does
        // not print ("100"). The min keeps one digit when the text is nothing but zeros and
        // find_first_not_of returns npos.
        expectedHex.erase(0, std::min(expectedHex.find_first_not_of('0'), expectedHex.size() - 1));
        EXPECT_EQ(readInteger(decodeExact(ours)).toHex(), expectedHex) << m;
    }
    EXPECT_EQ(der::integer(std::int64_t{0}), hex("02 01 00"));
    // One octet of two's complement reaches down to -128, so -129 takes two: FF 7F. Reading it
    // back gives sign and magnitude, as 129 is 0x81.
    EXPECT_EQ(der::integer(std::int64_t{-129}), hex("02 02 FF 7F"));
    EXPECT_EQ(readInteger(decodeExact(hex("02 02 FF 7F"))).toHex(), "-81");
    // Of the two leading zero octets one is surplus and is dropped; the other stays, since 80
    // alone would be negative.
    EXPECT_EQ(readInteger(decodeExact(hex("02 03 00 00 80"))).content(), hex("00 80"));
    // 01 00 is 256, or 2^8, whose highest set bit is the ninth.
    EXPECT_EQ(readInteger(decodeExact(hex("02 02 01 00"))).bitLength(), 9);
}

TEST(DerWriter, LengthsAreMinimal) {
    // Up to 127 the length is a single octet. From 128 on, the first octet is 80 plus the number
    // of length octets that follow, so 256 is 82 01 00.
    const std::pair<std::size_t, const char *> cases[] = {{0, "00"},      {127, "7F"},       {128, "81 80"},
                                                          {255, "81 FF"}, {256, "82 01 00"}, {65536, "83 01 00 00"}};
    for (const auto &[n, expected] : cases) EXPECT_EQ(der::lengthOctets(n), hex(expected)) << n;

    // Re-tagging a SET longer than 255 bytes keeps the two length octets.
    const core::Bytes content(300, 0x41);
    const auto set = der::tlv(tag::set, content);
    const auto tagged = der::implicitContext(0, set);
    // The tag octet is replaced and the length stays: 300 is 01 2C in hex.
    EXPECT_EQ(core::Bytes(tagged.begin(), tagged.begin() + 4), hex("A0 82 01 2C"));
    EXPECT_EQ(stripHeader(tagged).size(), 300u);
    // Explicit tagging wraps the complete element, so the NULL's own 05 00 remains inside.
    EXPECT_EQ(der::explicitContext(1, der::null()), hex("A1 02 05 00"));
}

TEST(DerTime, UtcTimeCenturyRuleAndRoundTrip) {
    auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return *core::fromUtcCalendar({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
    };
    // Two-digit years up to 75 read as 20yy and those from 76 as 19yy. Missing seconds count as
    // zero, and an offset is taken off to reach UTC: 14:05:09+0300 is 11:05:09.
    const std::pair<const char *, core::DateTime> cases[] = {
        {"491231235959Z", utc(2049, 12, 31, 23, 59, 59)}, {"500101000000Z", utc(2050, 1, 1, 0, 0, 0)},
        {"751231235959Z", utc(2075, 12, 31, 23, 59, 59)}, {"760101000000Z", utc(1976, 1, 1, 0, 0, 0)},
        {"2601311405Z", utc(2026, 1, 31, 14, 5, 0)},      {"260131140509+0300", utc(2026, 1, 31, 11, 5, 9)},
    };
    for (const auto &[text, expected] : cases) {
        const auto e = der::tlv(tag::utcTime, core::asBytes(text));
        EXPECT_EQ(readTime(decodeExact(e)), expected) << text;
    }
    const auto when = utc(2050, 1, 1, 0, 0, 0);
    EXPECT_EQ(der::utcTime(when), der::tlv(tag::utcTime, core::asBytes("500101000000Z")));
    // The writer keeps just the digits 50, so the round trip depends on the reader placing them in
    // 2050.
    EXPECT_EQ(readTime(decodeExact(der::utcTime(when))), when);

    const auto gen = der::tlv(tag::generalizedTime, core::asBytes("20610704120000.25Z"));
    EXPECT_EQ(readTime(decodeExact(gen)), utc(2061, 7, 4, 12, 0, 0) + std::chrono::milliseconds(250));

    // The elements themselves are well formed and decodeExact accepts them; a bad time text shows
    // as an empty result from readTime, not as a DerError.
    for (const char *bad : {"", "4912312359", "491331000000Z", "49123123595Z", "491231235959X", "491231235959Z0"}) {
        EXPECT_FALSE(readTime(decodeExact(der::tlv(tag::utcTime, core::asBytes(bad))))) << bad;
    }
}

// The BER reading signatures in some PDFs need: indefinite lengths become definite ones, at any
// depth and with any tag form, and whatever follows the first element (a placeholder's zero
// padding) is dropped. The DER reader itself still refuses them.
TEST(BerReading, IndefiniteLengthsBecomeDefinite) {
    // In the second row the inner 00 00 closes A0 and the next pair closes the SEQUENCE. Lengths
    // are then computed from the inside out: 04 02 61 62 makes A0 04, and 3 + 2 + 4 octets make 30
    // 09.
    const struct {
        const char *ber;
        const char *der;
    } rows[] = {
        {"30 03 02 01 05 00 00 00", "30 03 02 01 05"},  // DER already: the padding goes
        {"30 80 02 01 01 A0 80 04 02 61 62 00 00 00 00", "30 09 02 01 01 A0 04 04 02 61 62"},
        {"30 80 BF 1F 80 05 00 00 00 00 00 00 00", "30 05 BF 1F 02 05 00"},  // multi-octet tag kept
        {"24 80 04 01 61 04 01 62 00 00", "24 06 04 01 61 04 01 62"},        // constructed OCTET STRING
        {"30 81 03 02 01 07", "30 81 03 02 01 07"},                          // a long form stays as written
    };
    for (const auto &row : rows) EXPECT_EQ(firstElementAsDer(hex(row.ber)), hex(row.der)) << row.ber;
    // In order: an indefinite length on a primitive element, no end marker, half an end marker, an
    // outer length of 5 with 4 octets present, and empty input.
    for (const char *bad : {"04 80 61 00 00", "30 80 02 01 01", "30 80 02 01 01 00", "30 05 30 80 00 00", ""}) {
        EXPECT_THROW(firstElementAsDer(hex(bad)), DerError) << bad;
    }
    EXPECT_THROW(decodeFirst(hex("30 80 02 01 01 00 00")), DerError);
}

}  // namespace
}  // namespace tavrel::asn1
