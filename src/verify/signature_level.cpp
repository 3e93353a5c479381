// The implementation of what signature_level.hpp declares; it may use core.
#include "verify/signature_level.hpp"

#include <algorithm>

namespace tavrel::verify {

// Turns the evidence flags into one level by testing the richer combinations first, so the order
// of the returns matters: validation data, complete references and their timestamp together give
// XL, and would give LT if the plain validation data test came earlier.
core::SignatureLevel levelFound(const LevelEvidence &evidence) {
    if (!evidence.signatureTimestamp) return core::SignatureLevel::baseline_b;
    if (evidence.validationData && evidence.archiveTimestamp) return core::SignatureLevel::baseline_lta;
    if (evidence.completeReferences && evidence.referencesTimestamp) {
        return evidence.validationData ? core::SignatureLevel::extended_xl : core::SignatureLevel::extended_x;
    }
    if (evidence.validationData) return core::SignatureLevel::baseline_lt;
    if (evidence.completeReferences) return core::SignatureLevel::extended_c;
    return core::SignatureLevel::baseline_t;
}

bool carriesValidationData(const core::CertificateChainInfo &chain, const std::vector<core::Bytes> &carried,
                           bool revocationDataCarried) {
    if (!revocationDataCarried || !chain.isComplete || chain.certificates.empty()) return false;
    // A trusted chain ends in the anchor, which the verifier has already.
    const auto needed = chain.certificates.size() - (chain.isTrusted ? 1 : 0);
    // Certificates are compared by their DER bytes. A trusted chain of three needs its first two
    // carried; a trusted chain of one, the anchor itself, needs none, and all_of over nothing is
    // true.
    return std::all_of(chain.certificates.begin(), chain.certificates.begin() + static_cast<std::ptrdiff_t>(needed),
                       [&](const core::CertificateInfo &c) {
                           return std::find(carried.begin(), carried.end(), c.derBytes) != carried.end();
                       });
}

}  // namespace tavrel::verify
