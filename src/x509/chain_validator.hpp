// Certificate path validation for every signature format: OpenSSL builds and checks the path from
// a signer, through the certificates the signature carries, to the program's trust anchors
// (anchors matched by key and name, CA flag, key usage, path length and the validity of every
// link at the moment given; an anchor may be an intermediate CA, where the path then ends). We add
// the rules OpenSSL leaves lax: an issuer must say it is a CA (basicConstraints), and no link may
// be signed with SHA-1 or another algorithm we do not accept. Every refusal OpenSSL reports is
// collected, not only the first, and said in the product's words; the signer's own validity period
// is left to the caller. No input makes this throw: every problem becomes an error or a warning
// text, so the verification provider can still give a verdict. Depends on core, crypto and asn1.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/models.hpp"
#include "core/time.hpp"

namespace tavrel::x509 {

struct CertWithDer {
    core::CertificateInfo info;
    core::Bytes der;
};

struct ChainBuildResult {
    std::vector<CertWithDer> chain;  // the path OpenSSL built: the signer first, each next one its issuer
    bool complete = false;           // the path ends at a self-signed certificate or an anchor
    bool trusted = false;            // the path ends at an anchor and no link was refused
    std::optional<std::string> anchorName;
    // Refusals that make the path wrong (a link that is not a CA, a bad link signature, an
    // expired link): the signature cannot be valid.
    std::vector<std::string> errors;
    // What keeps the path from being established without proving it wrong (a missing issuer).
    std::vector<std::string> warnings;
};

class ChainValidator {
public:
    // `untrusted`: every certificate the signature carries (the signer may be among them).
    // The signer's own validity period is left to the caller, which reports it in its own words.
    static ChainBuildResult validatePath(core::ByteView signer, const std::vector<core::Bytes> &untrusted,
                                         const std::vector<core::CertificateInfo> &anchors, core::DateTime at);

    // The hash of the RSA PKCS#1 v1.5 and ECDSA signature algorithms we accept; none for anything
    // else (SHA-1 among them).
    static std::optional<core::HashAlgorithm> _hashAlgFromSigOid(const std::string &oid);
};

}  // namespace tavrel::x509
