// The cryptographic checks of verification: hashing, RSA PKCS#1 v1.5 and ECDSA on P-256, P-384 and
// P-521, all done by OpenSSL on the certificate's SubjectPublicKeyInfo. Every check answers true or
// false; no malformed input makes it throw.
#pragma once

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::cms {

class CmsVerifier {
public:
    static core::Bytes computeHash(core::ByteView data, core::HashAlgorithm hashAlgorithm);
    // `message` is what was signed (not its hash); the signature must carry the DigestInfo of its hash.
    static bool verifyRsaSignature(core::HashAlgorithm hashAlgorithm, core::ByteView signature, core::ByteView message,
                                   core::ByteView certificate) noexcept;
    // `derSignature` is SEQUENCE { r, s }; `hash` is used as given (truncated to the order's size).
    static bool verifyEcdsaSignature(core::ByteView derSignature, core::ByteView hash,
                                     core::ByteView certificate) noexcept;
};

}  // namespace tavrel::cms
