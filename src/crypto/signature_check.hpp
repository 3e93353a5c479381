// Signature checks by OpenSSL on a certificate's public key: the one implementation that CMS,
// timestamp and XML signature verification share. Depends on core only.
#pragma once

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::crypto {

// True when `signature` is `certificateDer`'s key's signature over `digest` (a hash made with `hash`):
// RSA PKCS#1 v1.5 over the DigestInfo, or ECDSA as DER SEQUENCE{r,s}. Never throws.
// The RSA key must be an rsaEncryption key; EC keys must be on P-256, P-384 or P-521 by name
// (explicit curve parameters are refused). A digest longer than the curve's order is truncated,
// as ECDSA prescribes.
bool verifyDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                           core::ByteView signature) noexcept;

struct PssParameters {
    core::HashAlgorithm maskHash = core::HashAlgorithm::sha256;  // of MGF1
    int saltLength = 32;
};

// The same for RSASSA-PSS, by an rsaEncryption or an RSA-PSS key. Never throws.
bool verifyPssDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                              core::ByteView signature, const PssParameters &pss) noexcept;

}  // namespace tavrel::crypto
