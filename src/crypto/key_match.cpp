// The implementation of what key_match.hpp declares; it may use core and OpenSSL only.
#include "crypto/key_match.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include "crypto/openssl.hpp"

namespace tavrel::crypto {
namespace {

bool matchesKey(core::ByteView certificateDer, core::ByteView subjectPublicKeyInfoDer) noexcept {
    const auto cert = parseX509(certificateDer);
    // The key is borrowed from the certificate, so `cert` must outlive each use of it.
    const EVP_PKEY *certificateKey = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (certificateKey == nullptr) return false;
    const unsigned char *p = subjectPublicKeyInfoDer.data();
    const EvpPkeyPtr given(d2i_PUBKEY(nullptr, &p, static_cast<long>(subjectPublicKeyInfoDer.size())));
    // d2i_PUBKEY moves `p` past what it read; bytes left over after the key make the answer false.
    if (!given || p != subjectPublicKeyInfoDer.data() + subjectPublicKeyInfoDer.size()) return false;
    // EVP_PKEY_eq gives 0 for different keys and negative values for keys it cannot compare, so
    // only 1 counts as a match.
    return EVP_PKEY_eq(certificateKey, given.get()) == 1;
}

bool matchesModulus(core::ByteView certificateDer, core::ByteView modulus) noexcept {
    const auto cert = parseX509(certificateDer);
    const EVP_PKEY *key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || modulus.empty()) return false;
    BIGNUM *raw = nullptr;
    // With `raw` null, OpenSSL allocates the number and the caller owns it, which is why it goes
    // into a BignumPtr at once.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return false;
    const BignumPtr n(raw);
    // Comparing as numbers rather than bytes makes 00 C1 equal to C1.
    const BignumPtr given(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    return given && BN_cmp(n.get(), given.get()) == 0;
}

}  // namespace

bool certificateHasPublicKey(core::ByteView certificateDer, core::ByteView subjectPublicKeyInfoDer) noexcept {
    const bool same = matchesKey(certificateDer, subjectPublicKeyInfoDer);
    // Cleared last, because reading the key and comparing it can both queue errors.
    ERR_clear_error();
    return same;
}

bool certificateHasRsaModulus(core::ByteView certificateDer, core::ByteView modulus) noexcept {
    const bool same = matchesModulus(certificateDer, modulus);
    ERR_clear_error();
    return same;
}

}  // namespace tavrel::crypto
