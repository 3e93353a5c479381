// verifyDigestSignature against signatures OpenSSL makes with the test PKI's keys: every key kind
// we sign with verifies, and a signature that is not exactly the certificate key's over that
// digest never does.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/hasher.hpp"
#include "crypto/signature_check.hpp"
#include "support/test_pki.hpp"

namespace tavrel::crypto {
namespace {

using core::HashAlgorithm;
using test::TestPki;

const char *mdName(HashAlgorithm hash) {
    switch (hash) {
        case HashAlgorithm::sha256: return "SHA256";
        case HashAlgorithm::sha384: return "SHA384";
        case HashAlgorithm::sha512: return "SHA512";
    }
    return "";
}

// RSA PKCS#1 v1.5 over the DigestInfo, or ECDSA as DER, by OpenSSL.
core::Bytes sign(const EVP_PKEY *key, HashAlgorithm hash, core::ByteView digest) {
    asn1::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY *>(key), nullptr));
    EXPECT_TRUE(ctx && EVP_PKEY_sign_init(ctx.get()) == 1);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(mdName(hash))), 1);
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
    const auto digest = core::Hasher::digest(hash, core::asBytes("a document"));
    const auto signature = sign(cert.key.get(), hash, digest);

    EXPECT_TRUE(verifyDigestSignature(cert.der, hash, digest, signature));

    EXPECT_FALSE(verifyDigestSignature(pki.get(GetParam().otherSigner).der, hash, digest, signature));
    const auto otherDigest = core::Hasher::digest(hash, core::asBytes("another document"));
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
    const auto digest = core::Hasher::digest(HashAlgorithm::sha512, core::asBytes("a document"));
    const auto signature = sign(cert.key.get(), HashAlgorithm::sha512, digest);
    ASSERT_TRUE(verifyDigestSignature(cert.der, HashAlgorithm::sha512, digest, signature));
    EXPECT_FALSE(verifyDigestSignature(cert.der, HashAlgorithm::sha384, core::ByteView(digest).first(48), signature));
    EXPECT_FALSE(verifyDigestSignature(cert.der, HashAlgorithm::sha256, digest, signature));
}

TEST(SignatureCheck, RefusesKeysAndInputsItDoesNotAccept) {
    const auto &pki = TestPki::shared();
    const auto digest = core::Hasher::digest(HashAlgorithm::sha256, core::asBytes("a document"));
    // The same P-256 key as "p256", with explicit curve parameters in its certificate.
    const auto &p256 = pki.get("p256");
    const auto signature = sign(p256.key.get(), HashAlgorithm::sha256, digest);
    ASSERT_TRUE(verifyDigestSignature(p256.der, HashAlgorithm::sha256, digest, signature));
    EXPECT_FALSE(verifyDigestSignature(pki.get("p256explicit").der, HashAlgorithm::sha256, digest, signature));

    auto withTrailingByte = p256.der;
    withTrailingByte.push_back(0);
    EXPECT_FALSE(verifyDigestSignature(withTrailingByte, HashAlgorithm::sha256, digest, signature));
    EXPECT_FALSE(verifyDigestSignature(core::ByteView(p256.der).first(100), HashAlgorithm::sha256, digest, signature));
    EXPECT_FALSE(verifyDigestSignature({}, HashAlgorithm::sha256, digest, signature));
    EXPECT_FALSE(verifyDigestSignature(p256.der, HashAlgorithm::sha256, digest, {}));

    // Ed25519 signs messages, not digests: not a key this check accepts.
    EXPECT_FALSE(verifyDigestSignature(pki.get("ed25519").der, HashAlgorithm::sha256, digest, signature));
}

}  // namespace
}  // namespace tavrel::crypto
