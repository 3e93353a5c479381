// The implementation of what signature_check.hpp declares; it may use core and OpenSSL only.
#include "crypto/signature_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::crypto {
namespace {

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

// A verification context on the certificate's key when the key is one of `types`.
EvpPkeyCtxPtr verifierFor(core::ByteView certificateDer, std::initializer_list<int> types) noexcept {
    const auto cert = parseX509(certificateDer);
    EVP_PKEY *key =
        cert ? X509_get0_pubkey(cert.get()) : nullptr;  // owned by cert; the context holds its own reference
    if (key == nullptr) return nullptr;
    const int type = EVP_PKEY_get_base_id(key);
    if (std::find(types.begin(), types.end(), type) == types.end()) return nullptr;
    if (type == EVP_PKEY_EC && !knownCurve(key)) return nullptr;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return nullptr;
    return ctx;
}

bool verify(EVP_PKEY_CTX *ctx, core::ByteView digest, core::ByteView signature) noexcept {
    return EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

bool check(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
           core::ByteView signature) noexcept {
    if (digest.size() != core::digestLength(hash)) return false;
    const auto ctx = verifierFor(certificateDer, {EVP_PKEY_RSA, EVP_PKEY_EC});
    if (!ctx) return false;
    if (EVP_PKEY_get_base_id(EVP_PKEY_CTX_get0_pkey(ctx.get())) == EVP_PKEY_RSA) {
        // With a signature digest set, OpenSSL compares the whole DigestInfo, not only the hash.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName(hash))) != 1) {
            return false;
        }
    }
    // For ECDSA OpenSSL re-encodes (r, s) and refuses a signature that is not their DER encoding.
    return verify(ctx.get(), digest, signature);
}

bool checkPss(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest, core::ByteView signature,
              const PssParameters &pss) noexcept {
    if (digest.size() != core::digestLength(hash)) return false;
    const auto ctx = verifierFor(certificateDer, {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS});
    return ctx && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName(hash))) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), digestName(pss.maskHash), nullptr) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss.saltLength) == 1 && verify(ctx.get(), digest, signature);
}

}  // namespace

// A failed check leaves entries in OpenSSL's queue; they must not surface in a later report.

bool verifyDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                           core::ByteView signature) noexcept {
    const bool verdict = check(certificateDer, hash, digest, signature);
    ERR_clear_error();
    return verdict;
}

bool verifyPssDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                              core::ByteView signature, const PssParameters &pss) noexcept {
    const bool verdict = checkPss(certificateDer, hash, digest, signature, pss);
    ERR_clear_error();
    return verdict;
}

}  // namespace tavrel::crypto
