// The certificate parser against certificates OpenSSL made at test time: every field agrees with
// what OpenSSL itself reads, the Turkish string types decode as card issuers mean them, and broken
// input fails cleanly while odd inner fields stay readable.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include "asn1/der_writer.hpp"
#include "crypto/encoding.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::x509 {
namespace {

using test::TestPki;

// Checks certificate parsing by running the same test-made certificates through OpenSSL and
// through the parser, and comparing the results field by field. One loop covers the whole shared
// set of test certificates, and the other tests pin exact values for names, string types, keys and
// times. The last two feed in damaged DER to separate errors that must fail the parse from those
// that only leave a field empty. The small helpers build UTC times, parse a certificate by name
// and turn OpenSSL's times and names into the parser's form.
core::DateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return *core::fromUtcCalendar({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
}

// A failed parse is recorded with the certificate's name and an empty CertificateInfo comes back,
// so the calling test runs on and reports its other mismatches too. With keyId left empty, the
// parsed id falls back to the thumbprint.
core::CertificateInfo parseOk(const std::string &name, core::ByteView keyId = {}) {
    const auto result = X509Parser::parse(TestPki::shared().get(name).der, "chain", keyId);
    if (!result) ADD_FAILURE() << name << ": " << result.exception().message();
    return result ? result.value() : core::CertificateInfo{};
}

core::DateTime fromAsn1Time(const ASN1_TIME *t) {
    tm fields{};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &fields), 1);
    // The tm structure counts years from 1900 and months from 0, so 31 December 2049 arrives as
    // tm_year 149 and tm_mon 11.
    return *core::fromUtcCalendar({.year = fields.tm_year + 1900,
                                   .month = fields.tm_mon + 1,
                                   .day = fields.tm_mday,
                                   .hour = fields.tm_hour,
                                   .minute = fields.tm_min,
                                   .second = fields.tm_sec});
}

// The one-line name as OpenSSL reads the entries; none when an entry is of a type whose bytes
// OpenSSL reads differently (T.61 as Latin-1) or cannot convert.
std::optional<std::string> opensslName(const X509_NAME *name) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
        const int type = ASN1_STRING_type(value);
        // The caller skips the subject comparison on nullopt; the exact text of such names is
        // pinned in the table of the next test.
        if (type == V_ASN1_T61STRING) return std::nullopt;
        unsigned char *utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, value);
        if (n < 0) return std::nullopt;
        char oid[128];
        // The last argument 1 asks for the dotted number even when OpenSSL knows a name, because
        // the attribute names must come from the parser's own table.
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        if (!out.empty()) out += ',';
        // The length n is passed on explicitly, so a value holding a zero byte is compared whole.
        // The buffer was allocated by OpenSSL and has to be freed after this copy.
        out += X509Parser::_oidToAttributeName(oid) + "=" + std::string(reinterpret_cast<char *>(utf8), n);
        OPENSSL_free(utf8);
    }
    return out;
}

TEST(X509Parser, EveryTestCertificateAgreesWithOpenSsl) {
    // Listed in the bit order of the X.509 KeyUsage string, as the loop below uses the position in
    // this array as the bit number.
    static const char *const kUsageNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                              "dataEncipherment", "keyAgreement",   "keyCertSign",
                                              "cRLSign"};
    int namesCompared = 0;
    for (const auto &[name, tc] : TestPki::shared().all()) {
        SCOPED_TRACE(name);
        const X509 *cert = tc.cert.get();
        const auto info = parseOk(name);

        if (auto expected = opensslName(X509_get_subject_name(cert))) {
            EXPECT_EQ(info.subject, *expected);
            ++namesCompared;
        }
        // An issuer gets no exemption: if OpenSSL cannot give its name, the expected value is "?"
        // and the check fails instead of being skipped.
        EXPECT_EQ(info.issuer, opensslName(X509_get_issuer_name(cert)).value_or("?"));

        BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
        char *serialHex = BN_bn2hex(serial);
        std::string expectedSerial(serialHex);
        // BN_bn2hex writes whole bytes, so serial 5 comes out as "05", while the parser gives the
        // number without leading zeros, here "5".
        expectedSerial.erase(0, expectedSerial.find_first_not_of('0'));
        EXPECT_EQ(info.serialNumber, expectedSerial);
        OPENSSL_free(serialHex);
        BN_free(serial);

        EXPECT_EQ(info.notBefore, fromAsn1Time(X509_get0_notBefore(cert)));
        EXPECT_EQ(info.notAfter, fromAsn1Time(X509_get0_notAfter(cert)));

        const EVP_PKEY *key = X509_get0_pubkey(cert);
        const int base = EVP_PKEY_get_base_id(key);
        // Other key types are left out because the parser reports size 0 for them, as with the
        // RSA-PSS and Ed25519 rows further down, where OpenSSL would still give a bit count.
        if (base == EVP_PKEY_RSA || base == EVP_PKEY_EC) {
            EXPECT_EQ(info.keySize, EVP_PKEY_get_bits(key));
            EXPECT_EQ(info.keyAlgorithm, base == EVP_PKEY_RSA ? "RSA" : "EC");
        }

        std::vector<std::string> usages;
        const std::uint32_t bits = X509_get_key_usage(const_cast<X509 *>(cert));
        // OpenSSL returns UINT32_MAX when the certificate has no key-usage extension. Without this
        // test every bit would look set, and all seven names would be expected.
        if (bits != UINT32_MAX) {
            for (int b = 0; b < 7; ++b) {
                // Bit 0 is the highest bit of the first byte: 0xC0 matches 0x80 and 0x40, which
                // gives digitalSignature and nonRepudiation.
                if (bits & (0x80u >> b)) usages.emplace_back(kUsageNames[b]);
            }
        }
        EXPECT_EQ(info.keyUsages, usages);

        unsigned char sha1[EVP_MAX_MD_SIZE];
        unsigned int sha1Length = 0;
        // This must stop the test on failure, since the buffer would otherwise be compared
        // uninitialised.
        ASSERT_EQ(X509_digest(cert, EVP_sha1(), sha1, &sha1Length), 1);
        EXPECT_EQ(info.thumbprint, crypto::toHexUpper(core::ByteView(sha1, sha1Length)));
        EXPECT_EQ(info.id, info.thumbprint);
        // The call returns the position of the extension, where 0 is a valid hit and negative
        // means absent; hence the comparison with >= 0.
        EXPECT_EQ(info.isQualified, X509_get_ext_by_NID(cert, NID_qcStatements, -1) >= 0);
        EXPECT_EQ(info.derBytes, tc.der);
        EXPECT_EQ(info.tokenId, "chain");
    }
    // Guards against a loop that passes because nearly every subject was skipped as not
    // comparable.
    EXPECT_GE(namesCompared, 15);
}

TEST(X509Parser, NamesAreWrittenInEncodedOrderWithTheirStringTypesDecoded) {
    struct Case {
        const char *cert;
        const char *subject;
        const char *subjectCN;
    };
    // Values are joined with plain commas and no escaping, so the CN "Yılmaz, Ahmet" is cut at its
    // own comma when subjectCN reads it back. A subject without a CN gives the whole name in its
    // place.
    const Case cases[] = {
        {"rsa2048", "C=TR,O=Tavrel Test,CN=Signer rsa2048", "Signer rsa2048"},
        // T.61 with ISO-8859-9 bytes.
        {"t61", "C=TR,L=İSTANBUL,O=Şeker A.Ş.,CN=Çağrı Ğülşen Özçelik", "Çağrı Ğülşen Özçelik"},
        {"bmp", "C=TR,O=Aş,CN=İzmir", "İzmir"},
        {"utf8",
         "C=TR,SERIALNUMBER=TCKN12345678901,organizationIdentifier=VATTR-1234567890,CN=Şükrü Çağlayan İğdeli,"
         "E=sukru@example.com.tr,1.3.6.1.4.1.99999.1=custom",
         "Şükrü Çağlayan İğdeli"},
        {"comma", "C=TR,CN=Yılmaz, Ahmet", "Yılmaz"},
        {"nocn", "C=TR,O=Ad Soyad Yok", "C=TR,O=Ad Soyad Yok"},
    };
    for (const auto &c : cases) {
        const auto info = parseOk(c.cert);
        EXPECT_EQ(info.subject, c.subject) << c.cert;
        EXPECT_EQ(info.subjectCN(), c.subjectCN) << c.cert;
        EXPECT_EQ(info.issuerCN(), "Tavrel Test Intermediate") << c.cert;
    }
}

TEST(X509Parser, StringFallbacksByTag) {
    struct Case {
        std::uint8_t tag;
        const char *hexContent;
        const char *expected;
    };
    // The same byte 0xDD tells the tables apart: under tags 0x14 and 0x1A it reads as İ, under
    // 0x19 as Ý. Tag 0x1E takes two bytes per character, high byte first, so 0041 015F is "Aş".
    const Case cases[] = {
        {0x14, "DD5354414E42554C", "İSTANBUL"},
        {0x1A, "DD5354414E42554C", "İSTANBUL"},    // not UTF-8: the Turkish table
        {0x1A, "C4B05354414E42554C", "İSTANBUL"},  // valid UTF-8 stays UTF-8
        {0x0C, "41FF42",
         "A\xEF\xBF\xBD"
         "B"},              // malformed UTF-8 becomes U+FFFD
        {0x13, "C7", "Ç"},  // one byte, one character
        {0x19, "DD", "Ý"},  // GraphicString is ISO-8859-1
        {0x1E, "0041015F", "Aş"},
        {0x1E, "0041015F00", "Aş"},  // a last odd byte is dropped
    };
    for (const auto &c : cases) {
        // Wraps the bytes in a tag and length, so that tag 0x13 with C7 becomes 13 01 C7, and the
        // decoder sees a complete element.
        const auto e = asn1::der::tlv(c.tag, *crypto::fromHex(c.hexContent));
        EXPECT_EQ(X509Parser::_decodeAsn1String(asn1::decodeExact(e)), c.expected) << c.hexContent;
    }
}

TEST(X509Parser, KeysUsagesAndFlags) {
    // Size 0 means that the parser gives no size for this algorithm, and an algorithm without a
    // short name appears as its dotted OID.
    const std::tuple<const char *, const char *, int> keys[] = {
        {"rsa2048", "RSA", 2048}, {"rsa3072", "RSA", 3072}, {"rsa4096", "RSA", 4096}, {"p256", "EC", 256},
        {"p384", "EC", 384},      {"p521", "EC", 521},      {"rsapss", "RSA-PSS", 0}, {"ed25519", "1.3.101.112", 0}};
    for (const auto &[cert, algorithm, size] : keys) {
        const auto info = parseOk(cert);
        EXPECT_EQ(info.keyAlgorithm, algorithm) << cert;
        EXPECT_EQ(info.keySize, size) << cert;
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(parseOk("rsa2048").keyUsages, (V{"digitalSignature", "nonRepudiation"}));
    EXPECT_EQ(parseOk("kuenc").keyUsages, (V{"keyEncipherment", "dataEncipherment"}));
    EXPECT_EQ(parseOk("kuall").keyUsages, (V{"digitalSignature", "nonRepudiation", "keyEncipherment",
                                             "dataEncipherment", "keyAgreement", "keyCertSign", "cRLSign"}));
    EXPECT_TRUE(parseOk("v1").keyUsages.empty());
    EXPECT_TRUE(parseOk("qc").isQualified);
    EXPECT_FALSE(parseOk("rsa2048").isQualified);

    const std::uint8_t keyId[] = {0x01, 0xAB};
    // An id taken from the token's key id is lower-case hex, unlike the upper-case thumbprint used
    // when there is none.
    EXPECT_EQ(parseOk("rsa2048", keyId).id, "01ab");
    // DER puts a 00 byte before a positive integer whose top bit is set; that byte must not show
    // up in the serial.
    EXPECT_EQ(parseOk("topbit").serialNumber, "800102030405060708");
}

TEST(X509Parser, VersionOneCertificateReadsLikeAVersionThreeOne) {
    const auto &pki = TestPki::shared();
    // Makes sure the fixture really is version 1. Such a certificate omits the version field, so
    // the serial number comes first and every later field moves up by one place.
    ASSERT_EQ(X509_get_version(pki.get("v1").cert.get()), X509_VERSION_1);
    const auto v1 = parseOk("v1");
    EXPECT_EQ(v1.subject, "C=TR,O=Tavrel Test,CN=Version One");
    EXPECT_EQ(v1.issuer, "C=TR,O=Tavrel Test,CN=Tavrel Test Root");
    EXPECT_EQ(v1.keyAlgorithm, "RSA");
    EXPECT_EQ(v1.keySize, 2048);
}

TEST(X509Parser, TimesAndValidity) {
    const auto y2049 = parseOk("y2049");
    EXPECT_EQ(y2049.notBefore, utc(1976, 1, 1));
    EXPECT_EQ(y2049.notAfter, utc(2049, 12, 31, 23, 59, 59));
    EXPECT_EQ(parseOk("gentime").notAfter, utc(2061, 7, 4, 12));

    // Validity includes its last second: at notAfter itself the certificate is still good, and one
    // second later it is expired.
    test::ManualClock clock(y2049.notAfter);
    EXPECT_FALSE(y2049.isExpired(clock));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(y2049.isExpired(clock));
    clock.set(y2049.notBefore - std::chrono::seconds(1));
    EXPECT_TRUE(y2049.isNotYetValid(clock));
    EXPECT_FALSE(parseOk("rsa2048").isExpired());  // system clock: the test PKI is current
    EXPECT_FALSE(parseOk("rsa2048").isNotYetValid());

    // A time under the wrong tag with 13 characters still reads; YY below 50 is 20YY there.
    const test::ManualClock fixed(utc(2030, 1, 1));
    // The fixed clock makes the fallback visible: a result equal to its time can only mean that
    // the text was not read.
    auto timeOf = [&](std::uint8_t tag, const char *text) {
        return X509Parser::_parseTime(asn1::decodeExact(asn1::der::tlv(tag, core::asBytes(text))), fixed);
    };
    EXPECT_EQ(timeOf(0x04, "491231235959Z"), utc(2049, 12, 31, 23, 59, 59));
    EXPECT_EQ(timeOf(0x04, "500101000000Z"), utc(1950, 1, 1));
    EXPECT_EQ(timeOf(0x17, "500101000000Z"), utc(2050, 1, 1));
    // Month 13 and day 99 have the right length and digits but name no date.
    EXPECT_EQ(timeOf(0x17, "991399000000Z"), fixed.now());  // unreadable: the current time
    EXPECT_EQ(timeOf(0x04, "short"), fixed.now());
}

TEST(X509Parser, BrokenOuterStructureFails) {
    const auto &der = TestPki::shared().get("rsa2048").der;
    // Cuts the certificate at 0, 7, 14 and so on, always short of its full size, so the outer
    // length promises more bytes than there are.
    for (std::size_t n = 0; n < der.size(); n += 7) {
        const auto r = X509Parser::parse(core::ByteView(der.data(), n), "t", {});
        ASSERT_TRUE(r.isFailure()) << n;
        EXPECT_EQ(r.exception().kind(), core::AppException::Kind::certificate);
    }
    core::Bytes trailing = der;
    // The outer SEQUENCE is intact here; the one byte after it is enough to refuse the input.
    trailing.push_back(0x00);
    EXPECT_TRUE(X509Parser::parse(trailing, "t", {}).isFailure());
    core::Bytes wrongTag = der;
    // Turns the outer SEQUENCE tag 0x30 into that of a SET, leaving length and content as they
    // were.
    wrongTag[0] = 0x31;
    EXPECT_TRUE(X509Parser::parse(wrongTag, "t", {}).isFailure());

    // A TBSCertificate that stops after the issuer, and one whose serial is an OCTET STRING.
    namespace d = asn1::der;
    const auto name = d::sequence({});
    const auto shortTbs = d::sequence({d::sequence({d::integer(std::int64_t{5}), d::sequence({}), name})});
    EXPECT_TRUE(X509Parser::parse(shortTbs, "t", {}).isFailure());
    const auto validity = d::sequence({d::utcTime(utc(2026, 1, 1)), d::utcTime(utc(2027, 1, 1))});
    const auto spki = d::sequence({d::sequence({d::oid("1.2.840.113549.1.1.1")}), d::tlv(0x03, core::Bytes{0x00})});
    // The control for the next case: this minimal structure parses, even with empty names and no
    // outer signature fields, so the failure of badSerial can come only from the type of its
    // serial.
    const auto good =
        d::sequence({d::sequence({d::integer(std::int64_t{5}), d::sequence({}), name, validity, name, spki})});
    EXPECT_TRUE(X509Parser::parse(good, "t", {}).isSuccess());
    const auto badSerial =
        d::sequence({d::sequence({d::octetString(core::Bytes{0x05}), d::sequence({}), name, validity, name, spki})});
    EXPECT_TRUE(X509Parser::parse(badSerial, "t", {}).isFailure());
}

TEST(X509Parser, UnreadableInnerFieldsStayLenient) {
    // Corrupt the key-usage BIT STRING tag and the RSA modulus tag of a real certificate.
    core::Bytes der = TestPki::shared().get("rsa2048").der;
    const core::Bytes kuOid = {0x06, 0x03, 0x55, 0x1D, 0x0F};
    auto at = std::search(der.begin(), der.end(), kuOid.begin(), kuOid.end());
    ASSERT_NE(at, der.end());
    // Skips the five OID bytes and takes the first 0x03. This relies on the headers in between, 01
    // 01 FF and 04 04, holding no such byte.
    auto bitString = std::find(at + 5, der.end(), std::uint8_t{0x03});  // after BOOLEAN and OCTET STRING header
    ASSERT_NE(bitString, der.end());
    *bitString = 0x05;
    // Only a tag byte changed, so all lengths still add up. The parse succeeds although the signed
    // bytes differ, which shows that parsing does not check the signature.
    const auto info = X509Parser::parse(der, "t", {});
    ASSERT_TRUE(info) << info.exception().message();
    EXPECT_TRUE(info.value().keyUsages.empty());
    EXPECT_EQ(info.value().subject, "C=TR,O=Tavrel Test,CN=Signer rsa2048");
    EXPECT_EQ(info.value().keySize, 2048);
}

}  // namespace
}  // namespace tavrel::x509
