// Object identifiers shared by the CMS writer, reader and signature checks.
// Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <optional>
#include <string_view>

#include "core/enums.hpp"

namespace tavrel::cms {

namespace oids {
inline constexpr const char *signedData = "1.2.840.113549.1.7.2";
inline constexpr const char *data = "1.2.840.113549.1.7.1";
inline constexpr const char *contentType = "1.2.840.113549.1.9.3";
inline constexpr const char *messageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char *signingTime = "1.2.840.113549.1.9.5";
inline constexpr const char *signingCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr const char *signingCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr const char *algorithmProtection = "1.2.840.113549.1.9.52";
inline constexpr const char *sha1 = "1.3.14.3.2.26";
inline constexpr const char *sha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char *rsassaPss = "1.2.840.113549.1.1.10";
inline constexpr const char *signatureTimeStampToken = "1.2.840.113549.1.9.16.2.14";
inline constexpr const char *counterSignature = "1.2.840.113549.1.9.6";
inline constexpr const char *rsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr const char *ecPublicKey = "1.2.840.10045.2.1";
inline constexpr const char *ocspResponse = "1.3.6.1.5.5.7.16.2";  // id-ri-ocsp-response
inline constexpr const char *archiveTimestampV3 = "0.4.0.1733.2.4";
inline constexpr const char *atsHashIndexV3 = "0.4.0.19122.1.5";
}  // namespace oids

// The HashAlgorithm whose digest OID this is; none for any other OID.
inline std::optional<core::HashAlgorithm> hashAlgorithmForOid(std::string_view oid) {
    for (std::size_t i = 0; i < core::enumCount<core::HashAlgorithm>(); ++i) {
        const auto h = static_cast<core::HashAlgorithm>(i);
        if (core::oid(h) == oid) return h;
    }
    return std::nullopt;
}

}  // namespace tavrel::cms
