// RFC 3161 / RFC 5816 timestamp tokens: reads a token (a CMS SignedData over a TSTInfo) and checks
// everything the token can prove on its own: its signature by the TSA certificate it carries, the
// signed attributes that bind that certificate, and that the certificate is one for timestamps.
// What the token covers and whether its TSA is trusted depend on the caller's document and anchors;
// the imprint is handed out for the first and the certificates for the second.
// Depends on core, crypto, asn1 and OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/time.hpp"
#include "core/verdict.hpp"
#include "crypto/digest.hpp"

namespace tavrel::cms {

struct TimestampToken {
    std::optional<core::DateTime> genTime;
    std::optional<crypto::Digest> imprintHash;  // none when the token names a hash we cannot compute
    core::Bytes imprint;
    // The token's signature verifies with the certificate that signed it, over the content it holds.
    bool signatureVerified = false;
    // The weak digests (crypto::Digest::weak) the token relies on, once each: whether it still
    // proves anything is for the verdict to say.
    std::vector<crypto::Digest> weakDigests;
    std::optional<core::Bytes> tsaCertificate;  // the certificate that signed the token (DER)
    std::vector<core::Bytes> certificates;      // every certificate the token carries, for the TSA's path
    // One per failed check, with its sub-indication; empty: the token is sound.
    std::vector<core::Finding> errors;
    // The token carries no certificate of its TSA and none was handed in: it cannot be checked,
    // which proves nothing against it (a TSA asked without certReq leaves it out).
    bool signerUnknown = false;
};

class TimestampVerifier {
public:
    // Never throws: a token that cannot be read comes back with an error.
    // `knownCertificates` (the trust list) are looked at when the token carries no certificate of
    // its TSA.
    static TimestampToken read(core::ByteView token, const std::vector<core::Bytes> &knownCertificates = {}) noexcept;
    // Whether the token's imprint is `coveredDigest`, the hash by `imprintHash` of what it must cover.
    static bool covers(const TimestampToken &token, core::ByteView coveredDigest) noexcept;
};

}  // namespace tavrel::cms
