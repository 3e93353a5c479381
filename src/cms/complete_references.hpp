// The unsigned attributes of the extended CAdES forms (C, X, X-L), as their values are encoded:
// complete-certificate-references and complete-revocation-references name every certificate and
// revocation answer the signer's path was judged by, so that a verifier can later match values
// kept elsewhere against them; certificate-values and revocation-values carry those values. Also
// what a CAdES-C-time-stamp covers, computed the same way for the writer and the reader.
// Depends on core, crypto and asn1.
#pragma once

#include <optional>
#include <vector>

#include "asn1/big_integer.hpp"
#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/time.hpp"

namespace tavrel::cms {

namespace oids {
inline constexpr const char *certificateRefs = "1.2.840.113549.1.9.16.2.21";   // id-aa-ets-certificateRefs
inline constexpr const char *revocationRefs = "1.2.840.113549.1.9.16.2.22";    // id-aa-ets-revocationRefs
inline constexpr const char *certValues = "1.2.840.113549.1.9.16.2.23";        // id-aa-ets-certValues
inline constexpr const char *revocationValues = "1.2.840.113549.1.9.16.2.24";  // id-aa-ets-revocationValues
inline constexpr const char *escTimeStamp = "1.2.840.113549.1.9.16.2.25";      // id-aa-ets-escTimeStamp
}  // namespace oids

// One certificate of a signer's path and the revocation answers that vouched for it.
struct ValidatedCertificate {
    core::Bytes certificate;
    std::vector<core::Bytes> ocspResponses;  // DER OCSPResponses, as the responder sent them
    std::vector<core::Bytes> crls;           // DER CertificateLists
};
// Signer first, trust anchor last (the anchor has no answers: it is trusted as it is).
using ValidatedPath = std::vector<ValidatedCertificate>;

// What names a CRL in a reference (CrlIdentifier).
struct CrlIdentifier {
    core::Bytes issuerNameDer;
    core::DateTime issuedAt{};  // thisUpdate
    std::optional<asn1::BigInteger> number;
};

// What names an OCSP answer in a reference (OcspIdentifier), and its signed part.
struct OcspIdentifier {
    core::Bytes responderIdDer;                   // the ResponderID as the answer encodes it
    std::optional<core::Bytes> responderNameDer;  // byName
    std::optional<core::Bytes> responderKeyHash;  // byKey: SHA-1 of the responder's key
    core::Bytes producedAtDer;                    // the GeneralizedTime as encoded
    core::DateTime producedAt{};
    core::Bytes basicResponse;  // DER BasicOCSPResponse
};

class CompleteReferences {
public:
    // Throw asn1::DerError when the bytes are not a CRL, or not a successful basic OCSP answer.
    static CrlIdentifier readCrl(core::ByteView crl);
    static OcspIdentifier readOcsp(core::ByteView ocspResponse);

    // CompleteCertificateRefs: an OtherCertID (hash and IssuerSerial) for every certificate of
    // the path but the signer's own, which the signed attributes name already.
    static core::Bytes certificateRefs(const ValidatedPath &path, core::HashAlgorithm hash);
    // CompleteRevocationRefs: a CrlOcspRef for the signer's certificate, then one for each
    // certificate that certificateRefs names, in the same order (empty for the anchor). The OCSP
    // hash is over the BasicOCSPResponse, the form revocation-values keeps, so that a reference
    // can be matched to its value.
    static core::Bytes revocationRefs(const ValidatedPath &path, core::HashAlgorithm hash);
    // CertificateValues: the certificates certificateRefs names.
    static core::Bytes certificateValues(const ValidatedPath &path);
    // RevocationValues: every CRL (crlVals) and every OCSP answer as a BasicOCSPResponse (ocspVals).
    static core::Bytes revocationValues(const ValidatedPath &path);

    // A BasicOCSPResponse of revocation-values as the OCSPResponse a responder sends (status
    // successful, response type id-pkix-ocsp-basic), the form revocation checking reads.
    static core::Bytes ocspResponseOf(core::ByteView basicResponse);

    // What the imprint of a CAdES-C-time-stamp is the hash of: the signature value's octets, then
    // the signature-time-stamp attributes, complete-certificate-references and
    // complete-revocation-references, each as its content (attribute type and values, without the
    // attribute's own tag and length). `unsignedAttributes`: the signer's Attribute encodings in
    // order. Empty when either reference attribute is missing or occurs twice.
    static core::Bytes escTimestampCovered(core::ByteView signatureValue,
                                           const std::vector<core::ByteView> &unsignedAttributes);
};

}  // namespace tavrel::cms
