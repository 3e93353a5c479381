// The unsigned parts of a long-term CAdES signature, added to a SignedData we wrote earlier without
// touching what its signature covers. B-LT: the certificates and revocation data in the
// SignedData's certificates and crls fields (OCSP answers as the other revocation information
// format id-ri-ocsp-response). B-LTA: an archive-time-stamp-v3 attribute on the signer, whose
// timestamp token carries the ats-hash-index-v3 that names every certificate, revocation value and
// unsigned attribute present when it was made, so that later additions do not break it.
// Depends on core, crypto and asn1.
#pragma once

#include <cstddef>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"

namespace tavrel::cms {

struct ValidationValues {
    std::vector<core::Bytes> certificates;   // DER certificates
    std::vector<core::Bytes> crls;           // DER CertificateLists
    std::vector<core::Bytes> ocspResponses;  // DER OCSPResponses
};

// What an archive timestamp of one signer is made over.
struct ArchiveTimestampInput {
    core::Bytes hashIndex;  // the DER ATSHashIndexV3 the token must carry
    core::Bytes digest;     // the message imprint to ask the timestamp server for
};

class LongTermCms {
public:
    // The ContentInfo with the values added to the SignedData, each one once. Throws
    // asn1::DerError when `contentInfo` is not a SignedData.
    static core::Bytes addValidationValues(core::ByteView contentInfo, const ValidationValues &values);

    // The archive-time-stamp-v3 input of signer `signer` of a detached SignedData whose content
    // has `contentDigest` (made with `hash`, the archive timestamp's own algorithm).
    static ArchiveTimestampInput archiveTimestampInput(core::ByteView contentInfo, core::ByteView contentDigest,
                                                       core::HashAlgorithm hash, std::size_t signer = 0);

    // The ContentInfo with an archive-time-stamp-v3 attribute added after the signer's other
    // unsigned attributes: the token with `hashIndex` as its ats-hash-index-v3.
    static core::Bytes addArchiveTimestamp(core::ByteView contentInfo, core::ByteView token, core::ByteView hashIndex,
                                           std::size_t signer = 0);

    // The ContentInfo with an unsigned attribute of type `oid` and the one value `value` after the
    // signer's other unsigned attributes. They stay in the order they were added rather than
    // being sorted: each timestamp covers the attributes before it, and an archive timestamp's
    // hash index lists them as they stand.
    static core::Bytes addUnsignedAttribute(core::ByteView contentInfo, const char *oid, core::ByteView value,
                                            std::size_t signer = 0);
    // What a CAdES-C-time-stamp over signer `signer` covers (CompleteReferences::escTimestampCovered).
    // Throws asn1::DerError when the signer has no complete references yet.
    static core::Bytes escTimestampInput(core::ByteView contentInfo, std::size_t signer = 0);
};

}  // namespace tavrel::cms
