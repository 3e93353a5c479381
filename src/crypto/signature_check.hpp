// Signature checks by OpenSSL on a certificate's public key: the one implementation that CMS,
// timestamp and XML signature verification share, and the table of the signature algorithms they
// read. Depends on core only.
#pragma once

#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "crypto/digest.hpp"

namespace tavrel::crypto {

enum class SignatureScheme {
    rsaPkcs1,    // RSASSA-PKCS1-v1_5 over a DigestInfo
    rsaPss,      // RSASSA-PSS; its parameters say the digest
    ecdsa,       // ECDSA, the signature a DER SEQUENCE{r, s}
    ecdsaPlain,  // ECDSA, r and s side by side, each as long as the order (BSI TR-03111)
    dsa,         // DSA, the signature a DER SEQUENCE{r, s}
    eddsa,       // Ed25519 or Ed448, over the message itself
};

struct SignatureAlgorithm {
    SignatureScheme scheme;
    std::optional<Digest> digest;  // none where the algorithm leaves it to the digest algorithm field
};

// The signature algorithm with this OID (rsaEncryption and ecPublicKey included, which name no
// digest); none for an OID we cannot check.
std::optional<SignatureAlgorithm> signatureAlgorithmForOid(std::string_view oid) noexcept;

// What a digest algorithm field names: a digest, or the digest of a signature algorithm that some
// producers write there instead. None for anything else.
std::optional<Digest> digestNamedBy(std::string_view oid) noexcept;

// True when `signature` is `certificateDer`'s key's signature over `digest` (a hash made with
// `hash`): RSA PKCS#1 v1.5 over the DigestInfo, ECDSA or DSA as DER SEQUENCE{r,s}. Never throws.
// Here and below, `certificateDer` may also be a bare SubjectPublicKeyInfo.
// EC keys must be on a named curve (explicit curve parameters are refused). A digest longer than
// the key's order is truncated, as ECDSA and DSA prescribe.
bool verifyDigestSignature(core::ByteView certificateDer, Digest hash, core::ByteView digest,
                           core::ByteView signature) noexcept;

struct PssParameters {
    Digest maskHash = core::HashAlgorithm::sha256;  // of MGF1
    int saltLength = 32;
};

// The same for RSASSA-PSS, by an rsaEncryption or an RSA-PSS key. Never throws.
bool verifyPssDigestSignature(core::ByteView certificateDer, Digest hash, core::ByteView digest,
                              core::ByteView signature, const PssParameters &pss) noexcept;

// True when `signature` is the certificate's Ed25519 or Ed448 key's signature over `message`.
// Never throws.
bool verifyMessageSignature(core::ByteView certificateDer, core::ByteView message, core::ByteView signature) noexcept;

// An ECDSA signature given as r and s side by side, as DER SEQUENCE{r, s}; none when it cannot
// be one (odd length or empty).
std::optional<core::Bytes> plainEcdsaToDer(core::ByteView plain);

}  // namespace tavrel::crypto
