/*
 * Turns a certificate record into a JSON object whose keys keep the order written here, as
 * ordered_json preserves insertion order. The fuller form starts from the plain one and appends
 * what the record's methods compute at the time of the call, so a field added to the plain form
 * appears in both.
 */
#include "cli/record_json.hpp"

#include "crypto/encoding.hpp"

namespace tavrel::cli {

nlohmann::ordered_json certificateToJson(const core::CertificateInfo &c) {
    return {{"id", c.id},
            {"subject", c.subject},
            {"issuer", c.issuer},
            {"serialNumber", c.serialNumber},
            {"notBefore", core::formatIsoUtc(c.notBefore)},
            {"notAfter", core::formatIsoUtc(c.notAfter)},
            {"keyAlgorithm", c.keyAlgorithm},
            {"keySize", c.keySize},
            {"keyUsages", c.keyUsages},
            {"thumbprint", c.thumbprint},
            {"derBytes", crypto::base64Encode(c.derBytes)},
            {"tokenId", c.tokenId},
            {"isQualified", c.isQualified}};
}

nlohmann::ordered_json certificateWithDerivedToJson(const core::CertificateInfo &c) {
    auto j = certificateToJson(c);
    j["subjectCN"] = c.subjectCN();
    j["issuerCN"] = c.issuerCN();
    j["isExpired"] = c.isExpired();
    j["isNotYetValid"] = c.isNotYetValid();
    return j;
}

}  // namespace tavrel::cli
