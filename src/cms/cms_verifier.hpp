// The cryptographic checks of verification: hashing, RSA PKCS#1 v1.5, RSA-PSS and ECDSA on P-256,
// P-384 and P-521, all done by OpenSSL on the certificate's SubjectPublicKeyInfo; which certificate a
// SignerInfo names; and the signed attributes that bind a signature to its content, its algorithms
// and its certificate. No malformed input makes any of these throw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cms/cms_parser.hpp"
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

    // The index of the certificate the signer identifier names exactly (issuer name and serial
    // number, or subject key identifier); none when no certificate matches.
    static std::optional<std::size_t> findSignerCertificate(const ParsedSignerInfo &signer,
                                                            const std::vector<core::Bytes> &certificates) noexcept;

    struct SignatureOutcome {
        bool verified = false;
        std::optional<std::string> problem;  // why it could not be checked at all
    };
    // The signature over `message` (the signed attributes as a SET) by the algorithm the SignerInfo
    // names, which must fit the certificate's key and the SignerInfo's digest algorithm.
    static SignatureOutcome verifySignerSignature(const ParsedSignerInfo &signer, core::HashAlgorithm hash,
                                                  core::ByteView message, core::ByteView certificate) noexcept;

    // The content-type, CMS algorithm protection and ESS signing-certificate attributes compared
    // with what they protect; one sentence per mismatch.
    static std::vector<std::string> checkSignedAttributes(const ParsedSignerInfo &signer,
                                                          const std::string &encapsulatedContentType,
                                                          core::ByteView certificate) noexcept;
};

}  // namespace tavrel::cms
