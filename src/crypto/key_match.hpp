// Whether a certificate's public key is a given key, as a token describes its keys: a DER
// SubjectPublicKeyInfo (CKA_PUBLIC_KEY_INFO) or an RSA modulus (CKA_MODULUS). Lets a signer pick
// the key that belongs to a certificate before it signs. Depends on core only.
#pragma once

#include "core/bytes.hpp"

namespace tavrel::crypto {

// False for anything that cannot be read as a certificate or a SubjectPublicKeyInfo. Never throws.
bool certificateHasPublicKey(core::ByteView certificateDer, core::ByteView subjectPublicKeyInfoDer) noexcept;

// `modulus` is unsigned big-endian; leading zero octets do not matter. False for a certificate
// whose key is not RSA. Never throws.
bool certificateHasRsaModulus(core::ByteView certificateDer, core::ByteView modulus) noexcept;

}  // namespace tavrel::crypto
