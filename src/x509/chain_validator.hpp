// Certificate path validation for every signature format: OpenSSL builds and checks the path from
// a signer, through the certificates the signature carries, to the program's trust anchors
// (anchors matched by key and name, CA flag, key usage, path length and the validity of every
// link at the moment given; an anchor may be an intermediate CA, where the path then ends). We add
// the rules OpenSSL leaves lax: an issuer must say it is a CA (basicConstraints), and a link
// signed with a digest past its sunset (SHA-1, MD5) is named, for the caller to weigh against the
// proofs of time it holds. Every refusal OpenSSL reports is collected, not only the first, and said
// in the product's words with the sub-indication it leads to; the signer's own validity period is
// left to the caller. No input makes this throw: every problem becomes a finding or a warning, so
// the verification provider can still give a verdict. Depends on core, crypto and asn1.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/models.hpp"
#include "core/time.hpp"
#include "core/verdict.hpp"
#include "crypto/digest.hpp"

namespace tavrel::x509 {

struct CertWithDer {
    core::CertificateInfo info;
    core::Bytes der;
};

// A certificate of the path signed by its issuer with a digest that has a sunset.
struct WeakLink {
    std::string subject;
    crypto::Digest digest;
};

struct ChainBuildResult {
    std::vector<CertWithDer> chain;  // the path OpenSSL built: the signer first, each next one its issuer
    bool complete = false;           // the path ends at a self-signed certificate or an anchor
    bool anchored = false;           // the path ends at an anchor, whatever else is wrong with it
    // The path ends at an anchor and no link was refused; weak links are for the caller to weigh.
    bool trusted = false;
    std::optional<std::string> anchorName;
    // Refusals of a link (not a CA, a bad signature, expired, a key too small), each with its
    // sub-indication: a path with any cannot be relied on.
    std::vector<core::Finding> errors;
    // What keeps the path from reaching an anchor (a missing issuer).
    std::vector<std::string> warnings;
    std::vector<WeakLink> weakLinks;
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
