// Builds the certificate path from a signer towards the program's trust anchors and checks each
// issuer's signature along it. Nothing here throws: every problem becomes a warning text or a
// false entry, so the verification provider can still give a verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/models.hpp"

namespace tavrel::x509 {

struct CertWithDer {
    core::CertificateInfo info;
    core::Bytes der;
};

struct ChainBuildResult {
    std::vector<CertWithDer> chain;  // the signer first, each next one the issuer of the previous
    bool complete = false;
    bool trusted = false;
    std::optional<std::string> anchorName;
    std::vector<std::string> warnings;
};

class ChainValidator {
public:
    static ChainBuildResult buildChain(const std::vector<core::Bytes> &intermediates, core::ByteView signer,
                                       const std::vector<core::CertificateInfo> &trusted);
    // One entry per link: entry i says whether chain[i] is signed by chain[i + 1].
    static std::vector<bool> verifyChainSignatures(const std::vector<CertWithDer> &chain);
    static bool verifyIssuerSignature(core::ByteView certificate, core::ByteView issuer);

    // The hash of the RSA PKCS#1 v1.5 and ECDSA signature algorithms we accept; none for anything
    // else (SHA-1 among them), which makes the signature count as not verified.
    static std::optional<core::HashAlgorithm> _hashAlgFromSigOid(const std::string &oid);
};

}  // namespace tavrel::x509
