// Writes the CMS SignedData of every signature we produce, in two steps around the token: first the
// hash of the signed attributes (which the token signs), then the complete detached ContentInfo
// with the token's signature and an optional timestamp token. Both steps rebuild the same signed
// attributes from the same inputs, so callers pass the same digest, certificate and signing time.
// Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/time.hpp"

namespace tavrel::cms {

class CmsBuilder {
public:
    // Hash of the DER signed-attributes SET. Throws asn1::DerError when the certificate lacks the
    // fields the attributes need.
    static core::Bytes computeSignedAttributesDigest(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                                     core::ByteView certificate, core::DateTime signingTime);
    // Hash of an attribute set with its first byte set to the SET tag.
    static core::Bytes getSignedAttributesHash(core::ByteView signedAttributes, core::HashAlgorithm hashAlgorithm);
    // The complete ContentInfo. Throws asn1::DerError on an unreadable certificate.
    static core::Bytes buildSignedData(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                       core::ByteView signatureValue, core::ByteView certificate,
                                       core::DateTime signingTime,
                                       std::optional<core::ByteView> timestampToken = std::nullopt);
    // The token's raw r||s as DER SEQUENCE { INTEGER r, INTEGER s }.
    static core::Bytes rawEcdsaToDer(core::ByteView raw);

    // The signed-attributes SET: contentType, signingTime, messageDigest, signingCertificateV2.
    static core::Bytes _buildSignedAttributes(core::ByteView contentDigest, core::HashAlgorithm hashAlgorithm,
                                              core::ByteView certificate, core::DateTime signingTime);
    // ecdsa-with-SHA* for an EC key, sha*WithRSAEncryption otherwise (also for an unreadable key).
    static std::string _signatureAlgorithmOid(core::ByteView certificate, core::HashAlgorithm hashAlgorithm);
};

class DigestInfoBuilder {
public:
    // DER DigestInfo { { hash OID, NULL }, digest }: what an RSA token signs with raw PKCS#1 v1.5.
    static core::Bytes build(core::ByteView digest, core::HashAlgorithm hashAlgorithm);
};

}  // namespace tavrel::cms
