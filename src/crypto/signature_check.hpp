// Signature checks by OpenSSL on a certificate's public key: the one implementation that CMS,
// timestamp and XML signature verification share. Depends on core only.
#pragma once

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::crypto {

// True when `signature` is `certificateDer`'s key's signature over `digest` (a hash made with `hash`):
// RSA PKCS#1 v1.5 over the DigestInfo, or ECDSA as DER SEQUENCE{r,s}. Never throws.
// EC keys must be on P-256, P-384 or P-521 by name; explicit curve parameters are refused.
bool verifyDigestSignature(core::ByteView certificateDer, core::HashAlgorithm hash, core::ByteView digest,
                           core::ByteView signature) noexcept;

}  // namespace tavrel::crypto
