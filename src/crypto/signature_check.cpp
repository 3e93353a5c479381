// The implementation of what signature_check.hpp declares; it may use core and OpenSSL only.
#include "crypto/signature_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "crypto/openssl.hpp"

namespace tavrel::crypto {
namespace {

using Id = Digest::Id;

// One row of the lookup table. `digest` is empty where the OID names a key type or a scheme
// without fixing the hash.
struct SignatureEntry {
    std::string_view oid;
    SignatureScheme scheme;
    std::optional<Id> digest;
};

// Searched from the top by exact text, so an OID belongs here once, in dotted decimal without a
// prefix. Several OIDs may share one meaning, as the two for RSA with SHA-1 do. Adding a row makes
// the OID known to signatureAlgorithmForOid and, through it, to digestNamedBy.
constexpr SignatureEntry kSignatureAlgorithms[] = {
    // RSA PKCS#1 v1.5 (RFC 8017, RFC 5754), with the SHA-3 ones of NIST.
    {"1.2.840.113549.1.1.1", SignatureScheme::rsaPkcs1, std::nullopt},
    {"1.2.840.113549.1.1.4", SignatureScheme::rsaPkcs1, Id::md5},
    {"1.2.840.113549.1.1.5", SignatureScheme::rsaPkcs1, Id::sha1},
    {"1.3.14.3.2.29", SignatureScheme::rsaPkcs1, Id::sha1},
    {"1.3.36.3.3.1.2", SignatureScheme::rsaPkcs1, Id::ripemd160},
    {"1.2.840.113549.1.1.14", SignatureScheme::rsaPkcs1, Id::sha224},
    {"1.2.840.113549.1.1.11", SignatureScheme::rsaPkcs1, Id::sha256},
    {"1.2.840.113549.1.1.12", SignatureScheme::rsaPkcs1, Id::sha384},
    {"1.2.840.113549.1.1.13", SignatureScheme::rsaPkcs1, Id::sha512},
    {"1.2.840.113549.1.1.15", SignatureScheme::rsaPkcs1, Id::sha512_224},
    {"1.2.840.113549.1.1.16", SignatureScheme::rsaPkcs1, Id::sha512_256},
    {"2.16.840.1.101.3.4.3.13", SignatureScheme::rsaPkcs1, Id::sha3_224},
    {"2.16.840.1.101.3.4.3.14", SignatureScheme::rsaPkcs1, Id::sha3_256},
    {"2.16.840.1.101.3.4.3.15", SignatureScheme::rsaPkcs1, Id::sha3_384},
    {"2.16.840.1.101.3.4.3.16", SignatureScheme::rsaPkcs1, Id::sha3_512},
    {"1.2.840.113549.1.1.10", SignatureScheme::rsaPss, std::nullopt},
    // ECDSA (RFC 5758, RFC 5480), with the SHA-3 ones of NIST.
    {"1.2.840.10045.2.1", SignatureScheme::ecdsa, std::nullopt},
    {"1.2.840.10045.4.1", SignatureScheme::ecdsa, Id::sha1},
    {"1.2.840.10045.4.3.1", SignatureScheme::ecdsa, Id::sha224},
    {"1.2.840.10045.4.3.2", SignatureScheme::ecdsa, Id::sha256},
    {"1.2.840.10045.4.3.3", SignatureScheme::ecdsa, Id::sha384},
    {"1.2.840.10045.4.3.4", SignatureScheme::ecdsa, Id::sha512},
    {"2.16.840.1.101.3.4.3.9", SignatureScheme::ecdsa, Id::sha3_224},
    {"2.16.840.1.101.3.4.3.10", SignatureScheme::ecdsa, Id::sha3_256},
    {"2.16.840.1.101.3.4.3.11", SignatureScheme::ecdsa, Id::sha3_384},
    {"2.16.840.1.101.3.4.3.12", SignatureScheme::ecdsa, Id::sha3_512},
    // Plain ECDSA of BSI TR-03111 (ecdsa-plain-signatures).
    {"0.4.0.127.0.7.1.1.4.1.1", SignatureScheme::ecdsaPlain, Id::sha1},
    {"0.4.0.127.0.7.1.1.4.1.2", SignatureScheme::ecdsaPlain, Id::sha224},
    {"0.4.0.127.0.7.1.1.4.1.3", SignatureScheme::ecdsaPlain, Id::sha256},
    {"0.4.0.127.0.7.1.1.4.1.4", SignatureScheme::ecdsaPlain, Id::sha384},
    {"0.4.0.127.0.7.1.1.4.1.5", SignatureScheme::ecdsaPlain, Id::sha512},
    {"0.4.0.127.0.7.1.1.4.1.6", SignatureScheme::ecdsaPlain, Id::ripemd160},
    {"0.4.0.127.0.7.1.1.4.1.8", SignatureScheme::ecdsaPlain, Id::sha3_224},
    {"0.4.0.127.0.7.1.1.4.1.9", SignatureScheme::ecdsaPlain, Id::sha3_256},
    {"0.4.0.127.0.7.1.1.4.1.10", SignatureScheme::ecdsaPlain, Id::sha3_384},
    {"0.4.0.127.0.7.1.1.4.1.11", SignatureScheme::ecdsaPlain, Id::sha3_512},
    // DSA (RFC 3279, RFC 5758), with the SHA-3 ones of NIST.
    {"1.2.840.10040.4.1", SignatureScheme::dsa, std::nullopt},
    {"1.2.840.10040.4.3", SignatureScheme::dsa, Id::sha1},
    {"1.3.14.3.2.27", SignatureScheme::dsa, Id::sha1},
    {"2.16.840.1.101.3.4.3.1", SignatureScheme::dsa, Id::sha224},
    {"2.16.840.1.101.3.4.3.2", SignatureScheme::dsa, Id::sha256},
    {"2.16.840.1.101.3.4.3.3", SignatureScheme::dsa, Id::sha384},
    {"2.16.840.1.101.3.4.3.4", SignatureScheme::dsa, Id::sha512},
    {"2.16.840.1.101.3.4.3.5", SignatureScheme::dsa, Id::sha3_224},
    {"2.16.840.1.101.3.4.3.6", SignatureScheme::dsa, Id::sha3_256},
    {"2.16.840.1.101.3.4.3.7", SignatureScheme::dsa, Id::sha3_384},
    {"2.16.840.1.101.3.4.3.8", SignatureScheme::dsa, Id::sha3_512},
    // EdDSA (RFC 8410, RFC 8419).
    {"1.3.101.112", SignatureScheme::eddsa, std::nullopt},
    {"1.3.101.113", SignatureScheme::eddsa, std::nullopt},
};

// A named curve only: OpenSSL may give an explicit curve the name of the named curve it equals, so
// the encoding is checked as well.
bool namedCurve(const EVP_PKEY *key) noexcept {
    // Room for either name OpenSSL uses here, "named_curve" or "explicit", with its terminating
    // zero. A key without this parameter makes the call fail, and the answer is false.
    std::array<char, 32> encoding{};
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding.data(), encoding.size(),
                                          &length) == 1 &&
           std::strcmp(encoding.data(), OSSL_PKEY_EC_ENCODING_GROUP) == 0;
}

// The public key of a certificate, or of a bare SubjectPublicKeyInfo (a signature may name its
// key without a certificate).
EvpPkeyPtr keyOf(core::ByteView der) noexcept {
    // The certificate form is tried first. Once it parses, the result is final: a certificate
    // whose key cannot be read gives null and is not tried again as a bare key.
    if (const auto cert = parseX509(der)) {
        EVP_PKEY *key = X509_get0_pubkey(cert.get());
        // X509_get0_pubkey lends the key without a reference. `cert` is freed on return, so the
        // returned pointer needs a reference of its own.
        if (key != nullptr && EVP_PKEY_up_ref(key) == 1) return EvpPkeyPtr(key);
        return nullptr;
    }
    ERR_clear_error();
    const unsigned char *p = der.data();
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // Like parseX509, this refuses input with bytes after the structure, so `der` must be exactly
    // one key.
    if (key && p != der.data() + der.size()) key.reset();
    return key;
}

// A verification context on the certificate's key when the key is one of `types`.
EvpPkeyCtxPtr verifierFor(core::ByteView certificateDer, std::initializer_list<int> types) noexcept {
    const auto owned = keyOf(certificateDer);
    EVP_PKEY *key = owned.get();  // the context holds its own reference
    if (key == nullptr) return nullptr;
    const int type = EVP_PKEY_get_base_id(key);
    // The caller's list ties the key to the scheme: a key of another type ends here, before any
    // signature bytes are looked at.
    if (std::find(types.begin(), types.end(), type) == types.end()) return nullptr;
    if (type == EVP_PKEY_EC && !namedCurve(key)) return nullptr;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The context must be initialised for verification before the callers set padding or digest on
    // it; OpenSSL refuses those settings otherwise.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return nullptr;
    return ctx;
}

bool verify(EVP_PKEY_CTX *ctx, core::ByteView digest, core::ByteView signature) noexcept {
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and negative values for errors.
    // Testing for anything but 1 would let an error pass as success.
    return EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// The key type, not an argument, decides between RSA, ECDSA and DSA. The steps run from the
// cheapest test to the signature itself, and each failure gives plain false.
bool check(core::ByteView certificateDer, Digest hash, core::ByteView digest, core::ByteView signature) noexcept {
    // For ECDSA and DSA the context is never told the hash, so this is where a digest of the wrong
    // length is caught: SHA-256 must come with 32 bytes.
    if (digest.size() != hash.length()) return false;
    // Keys marked RSA-PSS are left out on purpose of the scheme: they may not make PKCS#1 v1.5
    // signatures.
    const auto ctx = verifierFor(certificateDer, {EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_DSA});
    if (!ctx) return false;
    // The context was made from the key, so its type can be read back without parsing the
    // certificate again.
    if (EVP_PKEY_get_base_id(EVP_PKEY_CTX_get0_pkey(ctx.get())) == EVP_PKEY_RSA) {
        // With a signature digest set, OpenSSL compares the whole DigestInfo, not only the hash.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(hash.opensslName())) != 1) {
            return false;
        }
    }
    // For ECDSA and DSA OpenSSL re-encodes (r, s) and refuses a signature that is not their DER
    // encoding.
    return verify(ctx.get(), digest, signature);
}

bool checkPss(core::ByteView certificateDer, Digest hash, core::ByteView digest, core::ByteView signature,
              const PssParameters &pss) noexcept {
    if (digest.size() != hash.length()) return false;
    // Both kinds of RSA key can sign with PSS: the general one and the one restricted to it.
    const auto ctx = verifierFor(certificateDer, {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS});
    // The padding comes first, because OpenSSL accepts a salt length only once PSS padding is set.
    // The && chain stops at the first setting refused, such as one that conflicts with the
    // restrictions an RSA-PSS key carries, so the signature is not checked with half of the
    // parameters.
    return ctx && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(hash.opensslName())) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), pss.maskHash.opensslName(), nullptr) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss.saltLength) == 1 && verify(ctx.get(), digest, signature);
}

// EdDSA hashes the message inside the algorithm, so this takes the whole message and goes through
// the EVP_DigestVerify calls instead of verifierFor.
bool checkMessage(core::ByteView certificateDer, core::ByteView message, core::ByteView signature) noexcept {
    const auto owned = keyOf(certificateDer);
    EVP_PKEY *key = owned.get();
    if (key == nullptr) return false;
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_ED25519 && type != EVP_PKEY_ED448) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named, as OpenSSL requires for Ed25519 and Ed448. They also work only in one
    // shot, so the message cannot be fed in pieces.
    return ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::optional<SignatureAlgorithm> signatureAlgorithmForOid(std::string_view oid) noexcept {
    for (const auto &entry : kSignatureAlgorithms) {
        if (entry.oid != oid) continue;
        // The result can be present with an empty digest: 1.2.840.113549.1.1.1 gives rsaPkcs1 and
        // no digest, while an unknown OID gives no result at all. Callers must tell the two apart.
        SignatureAlgorithm out{entry.scheme, std::nullopt};
        if (entry.digest) out.digest = Digest(*entry.digest);
        return out;
    }
    return std::nullopt;
}

std::optional<Digest> digestNamedBy(std::string_view oid) noexcept {
    if (auto digest = Digest::fromOid(oid)) return digest;
    // 1.2.840.113549.1.1.11, SHA-256 with RSA, gives SHA-256 here. A signature OID that fixes no
    // hash gives none, the same as an unknown OID.
    if (const auto algorithm = signatureAlgorithmForOid(oid)) return algorithm->digest;
    return std::nullopt;
}

// The first half is r, the second s, both unsigned big-endian. DER drops their leading zeros and
// adds a zero octet where the top bit is set: the two bytes 01 80 become 30 07 02 01 01 02 02 00
// 80. The length is not compared with any curve, as no key is given.
std::optional<core::Bytes> plainEcdsaToDer(core::ByteView plain) {
    if (plain.empty() || plain.size() % 2 != 0) return std::nullopt;
    const auto half = plain.size() / 2;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM *r = BN_bin2bn(plain.data(), static_cast<int>(half), nullptr);
    BIGNUM *s = BN_bin2bn(plain.data() + half, static_cast<int>(half), nullptr);
    // ECDSA_SIG_set0 takes over both numbers only when it succeeds. Until then they belong to this
    // function and are freed here, where BN_free accepts null; after it `sig` frees them, and a
    // second free would corrupt memory.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ERR_clear_error();
        return std::nullopt;
    }
    // The first call, without a buffer, only measures; the second writes.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) return std::nullopt;
    core::Bytes out(static_cast<std::size_t>(length));
    // i2d_ECDSA_SIG moves the pointer it is given past the output, so it gets a copy.
    unsigned char *p = out.data();
    i2d_ECDSA_SIG(sig.get(), &p);
    return out;
}

// A failed check leaves entries in OpenSSL's queue; they must not surface in a later report.

bool verifyDigestSignature(core::ByteView certificateDer, Digest hash, core::ByteView digest,
                           core::ByteView signature) noexcept {
    // An ECDSA signature must already be DER here; one with r and s side by side goes through
    // plainEcdsaToDer first.
    const bool verdict = check(certificateDer, hash, digest, signature);
    ERR_clear_error();
    return verdict;
}

bool verifyPssDigestSignature(core::ByteView certificateDer, Digest hash, core::ByteView digest,
                              core::ByteView signature, const PssParameters &pss) noexcept {
    // The verdict is held in a variable so that the queue can be cleared after the check,
    // whichever step ended it.
    const bool verdict = checkPss(certificateDer, hash, digest, signature, pss);
    ERR_clear_error();
    return verdict;
}

bool verifyMessageSignature(core::ByteView certificateDer, core::ByteView message, core::ByteView signature) noexcept {
    const bool verdict = checkMessage(certificateDer, message, signature);
    ERR_clear_error();
    return verdict;
}

}  // namespace tavrel::crypto
