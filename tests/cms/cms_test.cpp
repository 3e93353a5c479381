// CMS written by CmsBuilder must satisfy `openssl cms -verify`; CMS written by `openssl cms -sign`
// must read and check with CmsParser and CmsVerifier, and stop checking after one flipped byte.
#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "cms/cms_builder.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::cms {
namespace {

using core::HashAlgorithm;
using test::TestPki;

// The decoder's result is dereferenced unchecked, so pass only well-formed hex literals.
core::Bytes hex(std::string_view h) {
    return *crypto::fromHex(h);
}

// A plain byte search that knows nothing of DER element boundaries. The callers therefore put tag
// and length octets in the needle, which makes a chance match inside a key or signature unlikely.
bool contains(core::ByteView haystack, core::ByteView needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Signing times are encoded without fractions, so a time straight from the clock would not equal
// the one parsed back.
core::DateTime wholeSeconds(core::DateTime t) {
    return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

bool isEc(const EVP_PKEY *key) {
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
}

// What a token does: RSA signs the DigestInfo with raw PKCS#1 v1.5; EC returns raw r||s.
core::Bytes tokenSign(const EVP_PKEY *key, HashAlgorithm h, const core::Bytes &hash) {
    // The context constructor takes a non-const key, hence the cast.
    crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(key), nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    // No digest is set on the context, so OpenSSL signs the input as given. RSA padding then adds
    // no algorithm identifier, and the DigestInfo has to be built here; ECDSA takes the bare hash.
    const core::Bytes input = isEc(key) ? hash : DigestInfoBuilder::build(hash, h);
    if (!isEc(key)) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    }
    // The first call, with a null buffer, yields only an upper bound. An ECDSA signature in DER
    // varies in length with the leading bits of r and s, so the second call's length decides the
    // final size.
    std::size_t length = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()), 1);
    core::Bytes sig(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &length, input.data(), input.size()), 1);
    sig.resize(length);
    if (!isEc(key)) return sig;

    // Back to the token's raw form, field-size halves.
    const unsigned char *p = sig.data();
    // d2i advances the pointer it is given, so it gets a separate variable and not the buffer's
    // own address.
    std::unique_ptr<ECDSA_SIG, crypto::OpensslDeleter<ECDSA_SIG_free>> ecdsa(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    // Rounds the key size up to whole octets: P-256 gives 32, and P-521 gives (521 + 7) / 8 = 66,
    // so its raw signature has 132 octets.
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    core::Bytes raw(static_cast<std::size_t>(2 * half));
    // The padded conversion keeps leading zeros. Without it a short r would leave its half partly
    // filled and the split in the middle would yield wrong numbers.
    BN_bn2binpad(ECDSA_SIG_get0_r(ecdsa.get()), raw.data(), half);
    BN_bn2binpad(ECDSA_SIG_get0_s(ecdsa.get()), raw.data() + half, half);
    const auto der = CmsBuilder::rawEcdsaToDer(raw);
    EXPECT_EQ(der, sig);  // OpenSSL's DER and ours agree
    return der;
}

// Checks the signature value alone, with the digest algorithm the SignerInfo names; an unknown one
// gives false. signedBytes is the SET of signed attributes, or the content itself when there are
// none. With attributes present, the content is tied in only through messageDigest, which callers
// compare separately.
bool signatureChecks(const ParsedSignerInfo &signer, const core::Bytes &certificate, const core::Bytes &signedBytes) {
    const auto h = hashAlgorithmForOid(signer.digestAlgorithmOid);
    if (!h) return false;
    return crypto::verifyDigestSignature(certificate, *h, crypto::Hasher::digest(*h, signedBytes), signer.signature);
}

// GoogleTest creates a new fixture object for each test, so files in dir are not shared between
// tests, while the PKI is one shared instance. Within a test, loops reuse file names and rely on
// the later write replacing the earlier one.
class CmsTest : public ::testing::Test {
protected:
    const TestPki &pki = TestPki::shared();
    test::TempDir dir;

    test::ProcessResult openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        return test::runProcess(args);
    }
    std::string file(const std::string &name, const core::Bytes &content) {
        const auto path = (dir / name).string();
        test::writeFile(path, core::toString(core::ByteView(content)));
        return path;
    }
    core::Bytes readBytes(const std::string &path) { return core::toBytes(test::readFile(path)); }

    // Follows the order of a real signing: digest the content, digest the signed attributes, let
    // the key sign that, then assemble. The assembly step is not handed the attributes and has to
    // produce them again, so digest, algorithm, certificate and time must be the same in both
    // builder calls, or the signature would cover other bytes.
    core::Bytes build(const std::string &signer, HashAlgorithm h, const core::Bytes &content, core::DateTime when,
                      std::optional<core::ByteView> token = std::nullopt, core::Bytes *attributesDigest = nullptr) {
        const auto &cert = pki.get(signer);
        const auto digest = crypto::Hasher::digest(h, content);
        const auto toSign = CmsBuilder::computeSignedAttributesDigest(digest, h, cert.der, when);
        // Lets a caller compare what was signed with what the parser later recovers.
        if (attributesDigest) *attributesDigest = toSign;
        const auto signature = tokenSign(cert.key.get(), h, toSign);
        return CmsBuilder::buildSignedData(digest, h, signature, cert.der, when, token);
    }

    test::ProcessResult opensslVerify(const std::string &p7s, const std::string &content) {
        // The CMS carries the signer certificate only; the intermediate sits next to the root.
        const auto bundle = dir / "ca-bundle.pem";
        // Without the intermediate in this bundle OpenSSL could not build a chain from the signer
        // to the root.
        test::writeFile(bundle, test::readFile(pki.get("root").pemFile) + test::readFile(pki.get("inter").pemFile));
        return openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", p7s, "-content", content, "-CAfile",
                        bundle.string(), "-out", (dir / "verified.out").string()});
    }
};

TEST_F(CmsTest, BuiltSignedDataVerifiesWithOpenSslAndParsesBack) {
    const core::Bytes content = core::toBytes("Sözleşme metni: Tavrel test belgesi.\n");
    const auto contentFile = file("document.txt", content);
    const auto when = wholeSeconds(core::nowUtc());
    // Hash and key size are deliberately crossed. P-256 with SHA-512, for instance, signs a
    // 64-octet hash of which ECDSA uses only the leftmost 32.
    for (const char *signer : {"rsa2048", "rsa3072", "rsa4096", "p256", "p384", "p521", "v1"}) {
        for (auto h : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
            SCOPED_TRACE(std::string(signer) + " " + core::toString(h));
            core::Bytes attributesDigest;
            const auto cms = build(signer, h, content, when, std::nullopt, &attributesDigest);
            const auto result = opensslVerify(file("signed.p7s", cms), contentFile);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            // The openssl tool reports the verdict on stderr, so the text is looked for there and
            // not in the output.
            EXPECT_NE(result.err.find("Verification successful"), std::string::npos) << result.err;

            const auto parsed = CmsParser::parse(cms);
            ASSERT_EQ(parsed.certificates.size(), 1u);
            EXPECT_EQ(parsed.certificates[0], pki.get(signer).der);
            ASSERT_EQ(parsed.signerInfos.size(), 1u);
            const auto &si = parsed.signerInfos[0];
            // The message stores the attributes under a [0] tag, but the signature covers them as
            // a SET. Equal digests show that the parser restores exactly the bytes that were
            // signed.
            EXPECT_EQ(CmsBuilder::getSignedAttributesHash(si.signedAttributesDer, h), attributesDigest);
            EXPECT_EQ(si.messageDigest, crypto::Hasher::digest(h, content));
            EXPECT_EQ(si.signingTime, when);
            EXPECT_FALSE(si.timestampToken);
            EXPECT_EQ(si.digestAlgorithmOid, core::oid(h));
            EXPECT_TRUE(signatureChecks(si, parsed.certificates[0], si.signedAttributesDer));
        }
    }
}

TEST_F(CmsTest, OpenSslPrintsTheFourSignedAttributesInOrderAndNoAlgorithmParameters) {
    const auto cms = build("rsa2048", HashAlgorithm::sha256, core::toBytes("x"), core::nowUtc());
    const auto printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("p.p7s", cms)});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    // Each search starts at the previous match, which is what tests the order: were messageDigest
    // printed before signingTime, the search from signingTime onwards would miss it.
    std::size_t at = 0;
    for (const char *attribute : {"object: contentType", "object: signingTime", "object: messageDigest",
                                  "object: id-smime-aa-signingCertificateV2"}) {
        const auto found = printed.out.find(attribute, at);
        ASSERT_NE(found, std::string::npos) << attribute << "\n" << printed.out;
        at = found;
    }
    // Starting after the last signed attribute passes over the algorithm entries printed earlier,
    // such as those of the certificate.
    const auto tail = printed.out.substr(printed.out.find("signatureAlgorithm:", at));
    // The expected text includes the line break and indentation of OpenSSL's printer, so a change
    // in that layout would fail here although the encoding is unchanged.
    EXPECT_NE(tail.find("algorithm: sha256WithRSAEncryption (1.2.840.113549.1.1.11)\n          parameter: <ABSENT>"),
              std::string::npos)
        << tail;
    EXPECT_NE(tail.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos) << tail;
    // signatureAlgorithm SEQUENCE { sha256WithRSAEncryption } without NULL, then the signature.
    EXPECT_TRUE(contains(cms, hex("300b06092a864886f70d01010b0482")));
    // With a NULL the SEQUENCE would hold 13 octets (0d) and not 11 (0b). This search also runs
    // over the embedded certificate, so one whose own signature algorithm is this OID plus NULL
    // would fail it too.
    EXPECT_FALSE(contains(cms, hex("06092a864886f70d01010b0500")));
}

TEST_F(CmsTest, TimestampTokenIsCarriedUnchanged) {
    // A real RFC 3161 token from `openssl ts`, over the hash of some signature value.
    const auto signatureValue = file("sigvalue.bin", core::toBytes("signature value stand-in"));
    const auto config = dir / "tsa.cnf";
    test::writeFile(config, "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " + (dir / "tsaserial").string() +
                                "\ndefault_policy = 1.2.3.4.1\ndigests = sha256\nsigner_digest = sha256\n"
                                "ess_cert_id_alg = sha256\naccuracy = secs:1\n");
    test::writeFile(dir / "tsaserial", "01\n");
    // The -cert option asks for the responder's certificate inside the token. The verification at
    // the end supplies only the root and the intermediate, so it depends on finding that
    // certificate there.
    auto r = openssl({"ts", "-query", "-data", signatureValue, "-sha256", "-cert", "-out", (dir / "q.tsq").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With -token_out the bare token is written, without the response and status wrapped around
    // it; that is the form a CMS attribute carries.
    r = openssl({"ts", "-reply", "-config", config.string(), "-queryfile", (dir / "q.tsq").string(), "-signer",
                 pki.get("tsa").pemFile.string(), "-inkey", pki.get("tsa").keyFile.string(), "-token_out", "-out",
                 (dir / "token.der").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto token = readBytes((dir / "token.der").string());

    const core::Bytes content = core::toBytes("timestamped");
    // The token covers sigvalue.bin and not this message's signature. That does not disturb
    // openssl cms -verify, which does not evaluate the unsigned attribute.
    const auto cms = build("p256", HashAlgorithm::sha256, content, core::nowUtc(), core::ByteView(token));
    r = opensslVerify(file("ts.p7s", cms), file("ts.txt", content));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", (dir / "ts.p7s").string()});
    EXPECT_NE(printed.out.find("object: id-smime-aa-timeStampToken"), std::string::npos) << printed.out;

    const auto parsed = CmsParser::parse(cms);
    ASSERT_TRUE(parsed.signerInfos[0].timestampToken);
    // Compared octet for octet, because the token is itself signed and a re-encoding could break
    // it.
    EXPECT_EQ(*parsed.signerInfos[0].timestampToken, token);
    // The token still verifies as a token over the same data.
    r = openssl({"ts", "-verify", "-data", signatureValue, "-in",
                 file("back.der", *parsed.signerInfos[0].timestampToken), "-token_in", "-CAfile",
                 pki.get("root").pemFile.string(), "-untrusted", pki.get("inter").pemFile.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // And the SignerInfo ends with exactly one [1] after the signature.
    const auto signedData =
        asn1::children(asn1::decodeFirst(asn1::stripHeader(asn1::children(asn1::decodeFirst(cms))[1].encoded)));
    // The signerInfos set is the last element of SignedData, whatever optional elements come
    // before it; its first child is the only signer.
    const auto signerInfo = asn1::children(asn1::children(signedData.back())[0]);
    // Seven elements: version, signer identifier, digest algorithm, signed attributes, signature
    // algorithm, signature and unsigned attributes. Without a token there would be six.
    ASSERT_EQ(signerInfo.size(), 7u);
    EXPECT_TRUE(signerInfo[5].is(asn1::tag::octetString));
    // 0xA1 is the context class (0x80), the constructed bit (0x20) and tag number 1.
    EXPECT_EQ(signerInfo[6].tag, 0xA1);
}

TEST_F(CmsTest, BuilderEncodingDetails) {
    const core::Bytes digest(32, 0x11);
    const auto &topBit = pki.get("topbit").der;
    const auto when = *core::fromUtcCalendar({.year = 2050, .month = 1, .day = 1});
    const auto a = CmsBuilder::_buildSignedAttributes(digest, HashAlgorithm::sha256, topBit, when);
    // Equal input must give equal bytes, since the attributes are produced once for signing and
    // again for the finished message.
    EXPECT_EQ(a, CmsBuilder::_buildSignedAttributes(digest, HashAlgorithm::sha256, topBit, when));
    // The serial starts with 0x80, whose top bit would make the INTEGER negative. A 00 octet goes
    // in front, so nine serial octets become ten (0a).
    EXPECT_TRUE(contains(a, hex("020a00800102030405060708")));  // ESSCertIDv2 serial with its sign octet
    EXPECT_TRUE(contains(a, core::asBytes("500101000000Z")));   // UTCTime in 2050 too
    EXPECT_TRUE(contains(a, hex("300d06096086480165030402010500")) == false);
    EXPECT_TRUE(contains(a, hex("300b0609608648016503040201")));  // hashAlgorithm written for SHA-256

    // The hash selects the OID and the curve does not: a P-384 key with SHA-512 gives
    // ecdsa-with-SHA512.
    EXPECT_EQ(CmsBuilder::_signatureAlgorithmOid(pki.get("p384").der, HashAlgorithm::sha512), "1.2.840.10045.4.3.4");
    EXPECT_EQ(CmsBuilder::_signatureAlgorithmOid(pki.get("v1").der, HashAlgorithm::sha384), "1.2.840.113549.1.1.12");
    // The input is a bare NULL and no certificate, yet this lookup does not throw; it falls back
    // to the RSA OID for the hash.
    EXPECT_EQ(CmsBuilder::_signatureAlgorithmOid(hex("0500"), HashAlgorithm::sha256), "1.2.840.113549.1.1.11");
    // A SEQUENCE holding just INTEGER 1 is well-formed DER but no certificate. Here the builder
    // has to throw, so no digest over incomplete attributes reaches a token.
    EXPECT_THROW(CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, hex("3003020101"), when),
                 asn1::DerError);

    // In the first row three octets split into r = 80 and s = 0001. r becomes 02 02 00 80, s loses
    // its leading zero and becomes 02 01 01, and the SEQUENCE length is 4 + 3 = 7.
    const std::pair<const char *, const char *> ecdsa[] = {
        {"800001",
         "3007020200800201"
         "01"},                            // odd length: the shorter half first; top bit gets 0x00
        {"00000000", "3006020100020100"},  // all-zero halves are INTEGER 0
        {"0102", "3006020101020102"},
    };
    for (const auto &[raw, der] : ecdsa) EXPECT_EQ(CmsBuilder::rawEcdsaToDer(hex(raw)), hex(der)) << raw;

    // In a DigestInfo the NULL parameter is present, unlike in the CMS algorithm identifiers
    // above. The outer length counts the hash too: for SHA-256 it is 15 + 2 + 32 = 49, or 0x31.
    const std::pair<HashAlgorithm, const char *> prefixes[] = {
        {HashAlgorithm::sha256, "3031300d060960864801650304020105000420"},
        {HashAlgorithm::sha384, "3041300d060960864801650304020205000430"},
        {HashAlgorithm::sha512, "3051300d060960864801650304020305000440"}};
    for (const auto &[h, prefix] : prefixes) {
        const core::Bytes d(core::digestLength(h), 0xAB);
        EXPECT_EQ(DigestInfoBuilder::build(d, h), asn1::der::concat({hex(prefix), d}));
    }
}

TEST_F(CmsTest, OpenSslSignedCmsChecksAndOneFlippedByteBreaksIt) {
    const core::Bytes content = core::toBytes("Belge içeriği, OpenSSL ile imzalandı.\n");
    const auto contentFile = file("doc.txt", content);
    for (const auto &[signer, md] : std::vector<std::pair<std::string, std::string>>{{"rsa2048", "sha256"},
                                                                                     {"rsa3072", "sha384"},
                                                                                     {"p256", "sha256"},
                                                                                     {"p384", "sha384"},
                                                                                     {"p521", "sha512"}}) {
        SCOPED_TRACE(signer);
        const auto out = (dir / "openssl.p7s").string();
        const auto r =
            openssl({"cms", "-sign", "-binary", "-in", contentFile, "-signer", pki.get(signer).pemFile.string(),
                     "-inkey", pki.get(signer).keyFile.string(), "-md", md, "-outform", "DER", "-out", out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto cms = readBytes(out);
        const auto parsed = CmsParser::parse(cms);
        ASSERT_EQ(parsed.signerInfos.size(), 1u);
        const auto &si = parsed.signerInfos[0];
        const auto h = *hashAlgorithmForOid(si.digestAlgorithmOid);
        const auto &cert = parsed.certificates.at(0);
        // Walks from the certificate to its to-be-signed part and takes the second element. The
        // first is the explicit version, which a version 1 certificate omits, so this index would
        // not suit one.
        EXPECT_EQ(asn1::readInteger(asn1::children(asn1::children(asn1::decodeFirst(cert))[0])[1]), si.serialNumber);
        EXPECT_EQ(si.messageDigest, crypto::Hasher::digest(h, content));
        // OpenSSL takes the time from its own clock, so only its presence can be tested.
        EXPECT_TRUE(si.signingTime);
        EXPECT_TRUE(signatureChecks(si, cert, si.signedAttributesDer));

        // One flipped byte in the content: the digest no longer matches.
        core::Bytes changed = content;
        changed[5] ^= 0x01;
        EXPECT_NE(si.messageDigest, crypto::Hasher::digest(h, changed));

        // One flipped byte inside the signed attributes (the last value octet).
        core::Bytes tampered = cms;
        // The parsed copy starts with the SET tag where the message has [0], so its head must be
        // cut off before searching. If the header is only three octets long, one octet of the
        // first attribute goes too, which does no harm because only the end of the match is used.
        const auto attrs = core::ByteView(si.signedAttributesDer).subspan(4);
        auto at = std::search(tampered.begin(), tampered.end(), attrs.begin(), attrs.end());
        ASSERT_NE(at, tampered.end());
        *(at + static_cast<std::ptrdiff_t>(attrs.size()) - 1) ^= 0x01;
        // No tag or length was touched, so the message must still parse; it is the signature check
        // that has to fail.
        const auto reparsed = CmsParser::parse(tampered).signerInfos[0];
        EXPECT_FALSE(signatureChecks(reparsed, cert, reparsed.signedAttributesDer));

        // One flipped byte in the signature value.
        ParsedSignerInfo badSignature = si;
        // Only the copied struct changes. In an ECDSA value the middle octet may belong to a
        // number or to the DER around it, and the check must return false in both cases.
        badSignature.signature[badSignature.signature.size() / 2] ^= 0x01;
        EXPECT_FALSE(signatureChecks(badSignature, cert, si.signedAttributesDer));
    }
}

TEST_F(CmsTest, ParserShapes) {
    const auto contentFile = file("doc.txt", core::toBytes("shapes"));
    // Each call writes to the same file, but the result is read into memory before returning, so
    // earlier messages stay valid.
    auto opensslSign = [&](std::vector<std::string> extra) {
        const auto out = (dir / "shape.p7s").string();
        std::vector<std::string> args{"cms",
                                      "-sign",
                                      "-binary",
                                      "-in",
                                      contentFile,
                                      "-signer",
                                      pki.get("rsa2048").pemFile.string(),
                                      "-inkey",
                                      pki.get("rsa2048").keyFile.string(),
                                      "-outform",
                                      "DER",
                                      "-out",
                                      out};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = openssl(args);
        // A fatal ASSERT needs a function returning void, so inside this lambda a failure is only
        // recorded and the code carries on.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readBytes(out);
    };

    // No certificates; no signed attributes (the signature is then over the content itself).
    const auto noCerts = CmsParser::parse(opensslSign({"-nocerts"}));
    EXPECT_TRUE(noCerts.certificates.empty());
    EXPECT_EQ(noCerts.signerInfos.size(), 1u);
    const auto noAttributes = CmsParser::parse(opensslSign({"-noattr"})).signerInfos.at(0);
    EXPECT_TRUE(noAttributes.signedAttributesDer.empty());
    EXPECT_FALSE(noAttributes.messageDigest);
    // With no attributes there is no messageDigest to compare, so the content goes straight into
    // the signature check.
    EXPECT_TRUE(signatureChecks(noAttributes, pki.get("rsa2048").der, core::toBytes("shapes")));

    // A subject-key-identifier signer is found by that identifier, an issuer-and-serial signer by
    // both (never by the serial number alone).
    const auto keyId = CmsParser::parse(opensslSign({"-keyid", "-certfile", pki.get("inter").pemFile.string()}));
    ASSERT_TRUE(keyId.signerInfos.at(0).subjectKeyIdentifier.has_value());
    const auto keyIdIndex = CmsVerifier::findSignerCertificate(keyId.signerInfos[0], keyId.certificates);
    ASSERT_TRUE(keyIdIndex.has_value());
    // Compares the certificate and not the index, as the order within the set is not what matters
    // here.
    EXPECT_EQ(keyId.certificates[*keyIdIndex], pki.get("rsa2048").der);
    const auto plain = CmsParser::parse(opensslSign({}));
    EXPECT_EQ(plain.encapsulatedContentType, "1.2.840.113549.1.7.1");
    // CMS requires the content-type attribute to equal the type of the encapsulated content.
    EXPECT_EQ(plain.signerInfos.at(0).contentType, plain.encapsulatedContentType);
    EXPECT_EQ(CmsVerifier::findSignerCertificate(plain.signerInfos[0], plain.certificates), std::size_t{0});
    // The same serial number under another issuer's name names no certificate here.
    auto otherIssuer = plain.signerInfos[0];
    unsigned char *name = nullptr;
    // Given a null pointer, i2d allocates the buffer itself and leaves the pointer at its start.
    // The name is copied out before the buffer is freed.
    const int nameLength = i2d_X509_NAME(X509_get_subject_name(pki.get("root").cert.get()), &name);
    ASSERT_GT(nameLength, 0);
    otherIssuer.issuerNameDer.assign(name, name + nameLength);
    OPENSSL_free(name);
    EXPECT_EQ(CmsVerifier::findSignerCertificate(otherIssuer, plain.certificates), std::nullopt);

    // A crls [1] before the signerInfos is skipped.
    const auto signedCms = opensslSign({});
    const auto outer = asn1::children(asn1::decodeFirst(signedCms));
    const auto sd = asn1::children(asn1::decodeFirst(asn1::stripHeader(outer[1].encoded)));
    namespace d = asn1::der;
    // Rebuilds the message around its five SignedData elements: version, digest algorithms,
    // content info, certificates and signerInfos. The [1] element goes in before the last one. The
    // signature does not cover these outer parts, and the inserted entry is just an empty
    // SEQUENCE, so the parser must pass over it without reading a real CRL.
    const auto withCrls =
        d::sequence({outer[0].encoded,
                     d::explicitContext(0, d::sequence({sd[0].encoded, sd[1].encoded, sd[2].encoded, sd[3].encoded,
                                                        d::tlv(0xA1, d::sequence({})), sd[4].encoded}))});
    const auto parsedWithCrls = CmsParser::parse(withCrls);
    EXPECT_EQ(parsedWithCrls.certificates.size(), 1u);
    EXPECT_EQ(parsedWithCrls.signerInfos.size(), 1u);

    // Long signed attributes get the SET header 31 82 and two length octets.
    const auto built = CmsParser::parse(CmsBuilder::buildSignedData(
        core::Bytes(64, 1), HashAlgorithm::sha512, core::Bytes(256, 2), pki.get("utf8").der, core::nowUtc()));
    // The digest and signature passed in are filler; the builder assembles them without checking
    // that they belong together.
    const auto &attrs = built.signerInfos[0].signedAttributesDer;
    // Two length octets are needed from 256 content octets on, and with the four header octets
    // that makes at least 260.
    ASSERT_GT(attrs.size(), 259u);
    EXPECT_EQ(attrs[0], 0x31);
    EXPECT_EQ(attrs[1], 0x82);
    // The length is big-endian and excludes the header: 31 82 01 2c announces 0x012c = 300 octets,
    // for a total of 304.
    EXPECT_EQ(std::size_t{attrs[2]} << 8 | attrs[3], attrs.size() - 4);

    // Trailing zero padding, as in a PDF /Contents, is ignored.
    core::Bytes padded = signedCms;
    // The outer DER length says where the message ends, so the zeros after it must not count as
    // malformed input.
    padded.resize(padded.size() + 1000, 0x00);
    EXPECT_EQ(CmsParser::parse(padded).signerInfos.size(), 1u);
}

TEST_F(CmsTest, ParserErrors) {
    // A well-formed ContentInfo of type data, so the parser gets as far as the content type and
    // must name it in the error.
    const auto data = asn1::der::sequence(
        {asn1::der::oid("1.2.840.113549.1.7.1"), asn1::der::explicitContext(0, asn1::der::octetString({}))});
    try {
        CmsParser::parse(data);
        // Reached only if the parser did not throw.
        ADD_FAILURE();
    } catch (const core::FormatError &e) {
        EXPECT_STREQ(e.what(), "Not a CMS SignedData. ContentType=1.2.840.113549.1.7.1");
    }
    // The minimal token, an empty SEQUENCE, adds unsigned attributes, so the cuts below also fall
    // inside that last optional part.
    const auto cms = build("p256", HashAlgorithm::sha256, core::toBytes("t"), core::nowUtc(),
                           core::ByteView(core::Bytes{0x30, 0x00}));
    // Cuts the message at 0, 3, 6 and so on, starting with empty input and stopping short of the
    // full length. Each cut must surface as a FormatError with the common prefix; a lower-level
    // DER error escaping would fail the test.
    for (std::size_t n = 0; n < cms.size(); n += 3) {
        try {
            CmsParser::parse(core::ByteView(cms.data(), n));
            ADD_FAILURE() << n;
        } catch (const core::FormatError &e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("Failed to parse CMS: ")) << n << ": " << e.what();
        }
    }
    core::Bytes wrongTag = cms;
    // Turns the outer SEQUENCE tag into SET while length and content stay intact, so only the tag
    // can cause the rejection.
    wrongTag[0] = 0x31;
    EXPECT_THROW(CmsParser::parse(wrongTag), core::FormatError);
}

}  // namespace
}  // namespace tavrel::cms
