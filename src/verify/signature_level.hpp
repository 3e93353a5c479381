// The level a signature's contents reach (ETSI EN 319 122-1, 319 132-1, 319 142-1 baselines): what
// a signature carries, whatever the validity of each part, which the verdict judges separately.
// The one place that decides it.
// Depends on core.
#pragma once

#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/models.hpp"

namespace tavrel::verify {

// What a signature was found to carry.
struct LevelEvidence {
    bool signatureTimestamp = false;  // a timestamp over the signature value
    // The certificates of the signer's path (all but the trust anchor) and revocation data are
    // carried where the format keeps them: a CMS's certificates and crls, XAdES CertificateValues
    // and RevocationValues, a PDF's document security store.
    bool validationData = false;
    // An archive timestamp over the signature and its data (CAdES archive-time-stamp-v3, XAdES
    // ArchiveTimeStamp, a PDF document timestamp in a later revision).
    bool archiveTimestamp = false;
    // The extended forms: complete certificate and revocation references (C), and a timestamp over
    // the signature and those references (X: CAdES-C-time-stamp, XAdES SigAndRefsTimeStamp).
    bool completeReferences = false;
    bool referencesTimestamp = false;
};

// B, T (a signature timestamp), LT (T and the validation data), LTA (LT and an archive timestamp);
// the extended forms C (T and complete references), X (C and a timestamp over the references) and
// XL (X and the validation data). A level is reached only when the ones below it are: an archive
// timestamp over a signature without its validation data leaves it at T, a references timestamp
// without the references at T. An archive timestamp over an XL signature makes it LTA.
core::SignatureLevel levelFound(const LevelEvidence &evidence);

// Whether `carried` holds every certificate of `chain` below its anchor (a chain that does not
// reach an anchor counts whole, and an incomplete one never) and there is revocation data.
bool carriesValidationData(const core::CertificateChainInfo &chain, const std::vector<core::Bytes> &carried,
                           bool revocationDataCarried);

}  // namespace tavrel::verify
