// The signature checks against signatures OpenSSL makes with the test PKI's keys: every key kind
// we sign with verifies, and a signature that is not exactly the certificate key's over that
// digest, by the algorithm and parameters asked for, never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"
#include "support/test_pki.hpp"

namespace tavrel::crypto {
namespace {

using core::HashAlgorithm;
using test::TestPki;

// RSA PKCS#1 v1.5 over the DigestInfo (or RSASSA-PSS when `pss` is given), or ECDSA as DER, by
// OpenSSL.
core::Bytes sign(const EVP_PKEY *key, HashAlgorithm hash, core::ByteView digest,
                 std::optional<PssParameters> pss = std::nullopt) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(key), nullptr));
    EXPECT_TRUE(ctx && EVP_PKEY_sign_init(ctx.get()) == 1);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName(hash))), 1);
    }
    if (pss) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), digestName(pss->maskHash), nullptr), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss->saltLength), 1);
    }
    std::size_t length = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()), 1);
    core::Bytes signature(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()), 1);
    signature.resize(length);
    return signature;
}

struct Case {
    const char *signer;
    HashAlgorithm hash;
    const char *otherSigner;  // a certificate of another key of the same kind
};

class SignatureCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SignatureCheck, OnlyTheCertificateKeysSignatureOverThatDigestVerifies) {
    const auto &pki = TestPki::shared();
    const auto &cert = pki.get(GetParam().signer);
    const auto hash = GetParam().hash;
    const auto digest = Hasher::digest(hash, core::asBytes("a document"));
    const auto signature = sign(cert.key.get(), hash, digest);

    EXPECT_TRUE(verifyDigestSignature(cert.der, hash, digest, signature));

    EXPECT_FALSE(verifyDigestSignature(pki.get(GetParam().otherSigner).der, hash, digest, signature));
    const auto otherDigest = Hasher::digest(hash, core::asBytes("another document"));
    EXPECT_FALSE(verifyDigestSignature(cert.der, hash, otherDigest, signature));
    const core::ByteView truncated(signature.data(), signature.size() - 1);
    EXPECT_FALSE(verifyDigestSignature(cert.der, hash, digest, truncated));
    auto flipped = signature;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_FALSE(verifyDigestSignature(cert.der, hash, digest, flipped));
}

INSTANTIATE_TEST_SUITE_P(Keys, SignatureCheck,
                         ::testing::Values(Case{"rsa2048", HashAlgorithm::sha256, "rsa3072"},
                                           Case{"rsa3072", HashAlgorithm::sha384, "rsa4096"},
                                           Case{"rsa4096", HashAlgorithm::sha512, "rsa2048"},
                                           Case{"p256", HashAlgorithm::sha256, "p384"},
                                           Case{"p384", HashAlgorithm::sha384, "p521"},
                                           Case{"p521", HashAlgorithm::sha512, "p256"}),
                         [](const auto &test) { return std::string(test.param.signer); });

// The RSA signature carries the hash algorithm in its DigestInfo: the same digest bytes claimed for
// another algorithm must not pass, nor a digest of the wrong length for the algorithm.
TEST(SignatureCheck, RsaDigestInfoNamesTheHash) {
    const auto &cert = TestPki::shared().get("rsa2048");
    const auto digest = Hasher::digest(HashAlgorithm::sha512, core::asBytes("a document"));
    const auto signature = sign(cert.key.get(), HashAlgorithm::sha512, digest);
    ASSERT_TRUE(verifyDigestSignature(cert.der, HashAlgorithm::sha512, digest, signature));
    EXPECT_FALSE(verifyDigestSignature(cert.der, HashAlgorithm::sha384, core::ByteView(digest).first(48), signature));
    EXPECT_FALSE(verifyDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature));
}

TEST(SignatureCheck, RefusesKeysAndInputsOutsideItsRules) {
    const auto &pki = TestPki::shared();
    const auto digest = Hasher::digest(HashAlgorithm::sha256, core::asBytes("a document"));
    const auto &rsa = pki.get("rsa2048");
    const auto rsaSignature = sign(rsa.key.get(), HashAlgorithm::sha256, digest);
    ASSERT_TRUE(verifyDigestSignature(rsa.der, HashAlgorithm::sha256, digest, rsaSignature));
    // The same key under the RSA-PSS OID, and an RSA-PSS key: not PKCS#1 v1.5 keys.
    auto pssKeyed = rsa.der;
    const core::Bytes rsaOid{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    const auto at = std::search(pssKeyed.begin(), pssKeyed.end(), rsaOid.begin(), rsaOid.end());
    ASSERT_NE(at, pssKeyed.end());
    *(at + 10) = 0x0A;
    EXPECT_FALSE(verifyDigestSignature(pssKeyed, HashAlgorithm::sha256, digest, rsaSignature));
    EXPECT_FALSE(verifyDigestSignature(pki.get("rsapss").der, HashAlgorithm::sha256, digest, rsaSignature));

    // The same P-256 key as "p256", with explicit curve parameters in its certificate.
    const auto &p256 = pki.get("p256");
    const auto ecSignature = sign(p256.key.get(), HashAlgorithm::sha256, digest);
    ASSERT_TRUE(verifyDigestSignature(p256.der, HashAlgorithm::sha256, digest, ecSignature));
    EXPECT_FALSE(verifyDigestSignature(pki.get("p256explicit").der, HashAlgorithm::sha256, digest, ecSignature));
    EXPECT_FALSE(verifyDigestSignature(rsa.der, HashAlgorithm::sha256, digest, ecSignature));
    EXPECT_FALSE(verifyDigestSignature(p256.der, HashAlgorithm::sha256, digest, core::Bytes{0x30, 0x00}));
    // Ed25519 signs messages, not digests: not a key this check accepts.
    EXPECT_FALSE(verifyDigestSignature(pki.get("ed25519").der, HashAlgorithm::sha256, digest, ecSignature));

    // Not exactly one certificate.
    auto withTrailingByte = p256.der;
    withTrailingByte.push_back(0);
    for (const core::Bytes &notACertificate : {withTrailingByte, core::Bytes(p256.der.begin(), p256.der.begin() + 100),
                                               core::Bytes{}, core::Bytes{0x30, 0x03, 0x02, 0x01, 0x01}}) {
        EXPECT_FALSE(verifyDigestSignature(notACertificate, HashAlgorithm::sha256, digest, ecSignature));
    }
    EXPECT_FALSE(verifyDigestSignature(p256.der, HashAlgorithm::sha256, digest, {}));
}

// A hash longer than the curve's order is truncated to it, as ECDSA prescribes.
TEST(SignatureCheck, EcdsaTakesALongerHash) {
    const auto &p256 = TestPki::shared().get("p256");
    const auto digest = Hasher::digest(HashAlgorithm::sha512, core::asBytes("a document"));
    EXPECT_TRUE(verifyDigestSignature(p256.der, HashAlgorithm::sha512, digest,
                                      sign(p256.key.get(), HashAlgorithm::sha512, digest)));
}

// RSASSA-PSS by an rsaEncryption key and by an RSA-PSS key; the parameters must be the ones used.
TEST(SignatureCheck, PssWithItsParameters) {
    const auto &pki = TestPki::shared();
    const auto digest = Hasher::digest(HashAlgorithm::sha256, core::asBytes("a document"));
    for (const char *name : {"rsa2048", "rsapss"}) {
        SCOPED_TRACE(name);
        const auto &cert = pki.get(name);
        const auto signature =
            sign(cert.key.get(), HashAlgorithm::sha256, digest, PssParameters{HashAlgorithm::sha256, 32});
        EXPECT_TRUE(
            verifyPssDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature, {HashAlgorithm::sha256, 32}));
        EXPECT_FALSE(
            verifyPssDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature, {HashAlgorithm::sha384, 32}));
        EXPECT_FALSE(
            verifyPssDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature, {HashAlgorithm::sha256, 20}));
        EXPECT_FALSE(verifyDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature));
        const auto otherDigest = Hasher::digest(HashAlgorithm::sha256, core::asBytes("another document"));
        EXPECT_FALSE(verifyPssDigestSignature(cert.der, HashAlgorithm::sha256, otherDigest, signature,
                                              {HashAlgorithm::sha256, 32}));
    }
    EXPECT_FALSE(verifyPssDigestSignature(
        pki.get("p256").der, HashAlgorithm::sha256, digest,
        sign(pki.get("rsa2048").key.get(), HashAlgorithm::sha256, digest, PssParameters{HashAlgorithm::sha256, 32}),
        {HashAlgorithm::sha256, 32}));
}

}  // namespace
}  // namespace tavrel::crypto
