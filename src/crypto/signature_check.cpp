#include "crypto/signature_check.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tavrel::crypto {
namespace {

template <auto FreeFn>
struct Free {
    template <typename T>
    void operator()(T *p) const noexcept {
        FreeFn(p);
    }
};
using X509Ptr = std::unique_ptr<X509, Free<X509_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Free<EVP_MD_free>>;

const char *mdName(core::HashAlgorithm hash) noexcept {
    switch (hash) {
        case core::HashAlgorithm::sha256: return "SHA256";
        case core::HashAlgorithm::sha384: return "SHA384";
        case core::HashAlgorithm::sha512: return "SHA512";
    }
    return "SHA256";
}

// Only the named curves the product signs with; a key with explicit parameters has no group name.
// OpenSSL may give an explicit curve the name of the named curve it equals, so the encoding is
// checked as well.
bool knownCurve(const EVP_PKEY *key) noexcept {
    std::array<char, 64> group{};
    std::array<char, 32> encoding{};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding.data(), encoding.size(), &length) !=
            1 ||
        std::strcmp(encoding.data(), OSSL_PKEY_EC_ENCODING_GROUP) != 0 ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), &length) != 1) {
        return false;
    }
    for (const char *name : {"prime256v1", "secp384r1", "secp521r1"}) {
        if (std::strcmp(group.data(), name) == 0) return true;
    }
    return false;
}

bool check(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
           core::ByteView signature) noexcept {
    if (digest.size() != core::digestLength(hash)) return false;
    const unsigned char *p = certificateDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!cert || p != certificateDer.data() + certificateDer.size()) return false;
    EVP_PKEY *key = X509_get0_pubkey(cert.get());  // owned by cert
    if (key == nullptr) return false;

    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_EC && !knownCurve(key)) return false;
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) return false;

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (type == EVP_PKEY_RSA) {
        // With a signature digest set, OpenSSL compares the whole DigestInfo, not only the hash.
        MdPtr md(EVP_MD_fetch(nullptr, mdName(hash), nullptr));
        if (!md || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md.get()) != 1) {
            return false;
        }
    }
    // For ECDSA OpenSSL re-encodes (r, s) and refuses a signature that is not their DER encoding.
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace

bool verifyDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                           core::ByteView signature) noexcept {
    const bool verdict = check(certificateDer, hash, digest, signature);
    // A failed check leaves entries in OpenSSL's queue; they must not surface in a later report.
    ERR_clear_error();
    return verdict;
}

}  // namespace tavrel::crypto
