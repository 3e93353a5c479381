// The CMS side of verification: which certificate a SignerInfo names, which signature algorithm it
// uses (RSA PKCS#1 v1.5, RSA-PSS, ECDSA, DSA or EdDSA, checked by crypto/signature_check), and the signed
// attributes that bind a signature to its content, its algorithms and its certificate. No
// malformed input makes any of these throw. Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cms/cms_parser.hpp"
#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/verdict.hpp"
#include "crypto/digest.hpp"

namespace tavrel::cms {

class CmsVerifier {
public:
    // The index of the certificate the signer identifier names exactly (issuer name and serial
    // number, or subject key identifier); none when no certificate matches.
    static std::optional<std::size_t> findSignerCertificate(const ParsedSignerInfo &signer,
                                                            const std::vector<core::Bytes> &certificates) noexcept;

    struct SignatureOutcome {
        bool verified = false;
        std::optional<std::string> problem;  // why it could not be checked at all
    };
    // The signature over `message` (the signed attributes as a SET) by the algorithm the SignerInfo
    // names, which must fit the certificate's key and the SignerInfo's digest algorithm `digest`.
    static SignatureOutcome verifySignerSignature(const ParsedSignerInfo &signer, crypto::Digest digest,
                                                  core::ByteView message, core::ByteView certificate) noexcept;
    // The same for a SignerInfo without signed attributes, whose signature is over the content
    // itself: `content` gives the content's digest by the algorithm asked.
    static SignatureOutcome verifyContentSignature(const ParsedSignerInfo &signer, crypto::Digest digest,
                                                   const std::function<core::Bytes(crypto::Digest)> &content,
                                                   core::ByteView certificate) noexcept;

    // The content-type, CMS algorithm protection and ESS signing-certificate attributes compared
    // with what they protect; one finding per mismatch (a signing-certificate attribute that names
    // another certificate leaves the signer unidentified, a content type on a counter-signature keeps
    // it from being confirmed, every other mismatch is a format fault).
    // A counter-signature has no content type: its signed attributes must not name one (RFC 5652
    // section 11.4).
    static std::vector<core::Finding> checkSignedAttributes(const ParsedSignerInfo &signer,
                                                            const std::string &encapsulatedContentType,
                                                            core::ByteView certificate,
                                                            bool counterSignature = false) noexcept;

    // An archive-time-stamp-v3's ATSHashIndexV3 (ETSI EN 319 122-1) against the SignedData as it
    // stands: every certificate, revocation value and unsigned attribute value the index names must
    // still be there, or what the archive timestamp vouched for was taken away. One sentence per
    // fault; empty when the index is sound.
    static std::vector<std::string> checkHashIndex(const ParsedCms &cms, const ParsedSignerInfo &signer,
                                                   core::ByteView hashIndex) noexcept;
    // What an archive-time-stamp-v3's message imprint is the hash of, hashed by `hash`: the
    // eContentType, the content's digest by `hash`, the signer's fields up to its signature and
    // the hash index, each as encoded.
    static core::Bytes archiveImprint(const ParsedCms &cms, const ParsedSignerInfo &signer, crypto::Digest hash,
                                      core::ByteView contentDigest, core::ByteView hashIndex);

private:
    // `hashed` gives the digest of what was signed, `message` (for EdDSA) the signed bytes themselves.
    static SignatureOutcome _verify(const ParsedSignerInfo &signer, crypto::Digest digest,
                                    std::optional<core::ByteView> message,
                                    const std::function<core::Bytes(crypto::Digest)> &hashed,
                                    core::ByteView certificate) noexcept;
};

}  // namespace tavrel::cms
