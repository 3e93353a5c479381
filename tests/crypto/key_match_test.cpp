// A certificate's key against the key descriptions a token gives: its SubjectPublicKeyInfo or its
// RSA modulus, from OpenSSL's own encoding of the test PKI's keys.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "crypto/key_match.hpp"
#include "crypto/openssl.hpp"
#include "support/test_pki.hpp"

namespace tavrel::crypto {
namespace {

using test::TestPki;

// With out set to null, i2d_PUBKEY allocates the buffer itself, so it must be released with
// OPENSSL_free once the bytes are copied.
core::Bytes subjectPublicKeyInfo(const EVP_PKEY *key) {
    unsigned char *out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    EXPECT_GT(length, 0);
    core::Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// raw starts as null so that OpenSSL allocates the number, and the smart pointer then takes it
// over. BN_bn2bin writes big-endian without leading zeros, exactly BN_num_bytes bytes: 256 for a
// 2048-bit key.
core::Bytes modulus(const EVP_PKEY *key) {
    BIGNUM *raw = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw), 1);
    const BignumPtr n(raw);
    core::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), bytes.data());
    return bytes;
}

TEST(KeyMatch, SubjectPublicKeyInfoOfTheCertificatesOwnKeyOnly) {
    const auto &pki = TestPki::shared();
    // The certificate comes from the first entry and the key from the second. Mismatches cover
    // another size, another curve and another kind of key.
    const struct {
        const char *certificate;
        const char *key;
        bool same;
    } rows[] = {
        {"rsa2048", "rsa2048", true}, {"p256", "p256", true},         {"p384", "p384", true},
        {"ed25519", "ed25519", true}, {"rsa2048", "rsa3072", false},  {"p256", "p384", false},
        {"p256", "rsa2048", false},   {"p256explicit", "p256", true},  // the same key, whatever its curve encoding
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.certificate) + " / " + row.key);
        EXPECT_EQ(
            certificateHasPublicKey(pki.get(row.certificate).der, subjectPublicKeyInfo(pki.get(row.key).key.get())),
            row.same);
    }
    const auto &p256 = pki.get("p256");
    auto spki = subjectPublicKeyInfo(p256.key.get());
    // One byte after the structure must spoil the match, so it is not enough that the input begins
    // with the right key.
    spki.push_back(0);
    EXPECT_FALSE(certificateHasPublicKey(p256.der, spki));
    EXPECT_FALSE(certificateHasPublicKey(p256.der, {}));
    EXPECT_FALSE(certificateHasPublicKey({}, subjectPublicKeyInfo(p256.key.get())));
}

TEST(KeyMatch, RsaModulusWithOrWithoutLeadingZeros) {
    const auto &pki = TestPki::shared();
    const auto &rsa = pki.get("rsa2048");
    auto n = modulus(rsa.key.get());
    EXPECT_TRUE(certificateHasRsaModulus(rsa.der, n));
    EXPECT_FALSE(certificateHasRsaModulus(pki.get("rsa3072").der, n));
    // An elliptic curve certificate has no modulus to compare, and the answer is a plain false.
    EXPECT_FALSE(certificateHasRsaModulus(pki.get("p256").der, n));
    // An encoded integer may carry a zero byte in front to stay positive; the number is the same,
    // so it must still match.
    n.insert(n.begin(), 0);
    EXPECT_TRUE(certificateHasRsaModulus(rsa.der, n));
    // Flips the lowest bit of the number. The leading zero is still there but was just shown to be
    // harmless, so the changed value alone causes the mismatch.
    n.back() ^= 1;
    EXPECT_FALSE(certificateHasRsaModulus(rsa.der, n));
    EXPECT_FALSE(certificateHasRsaModulus(rsa.der, {}));
}

}  // namespace
}  // namespace tavrel::crypto
