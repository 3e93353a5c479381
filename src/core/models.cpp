#include "core/models.hpp"

namespace tavrel::core {

std::string commonNameOf(const std::string &dn) {
    // Same result as the pattern "CN=([^,]+)": the first "CN=" followed by at least one
    // character that is not a comma, up to the next comma. No match gives the whole name.
    for (auto at = dn.find("CN="); at != std::string::npos; at = dn.find("CN=", at + 1)) {
        const auto valueStart = at + 3;
        const auto end = dn.find(',', valueStart);
        const auto length = (end == std::string::npos ? dn.size() : end) - valueStart;
        if (length > 0) return dn.substr(valueStart, length);
    }
    return dn;
}

std::string CertificateInfo::subjectCN() const {
    return commonNameOf(subject);
}
std::string CertificateInfo::issuerCN() const {
    return commonNameOf(issuer);
}

SignatureReport VerificationResult::asReport() const {
    SignatureReport whole = signatures.empty() ? SignatureReport{} : signatures.front();
    whole.status = status;
    whole.indication = indication;
    whole.subIndication = subIndication;
    whole.signer = signer;
    whole.signingTime = signingTime;
    whole.hasTimestamp = hasTimestamp;
    whole.certificateValid = certificateValid;
    whole.signatureValid = signatureValid;
    whole.errors = errors;
    whole.warnings = warnings;
    whole.chain = chain;
    return whole;
}

}  // namespace tavrel::core
