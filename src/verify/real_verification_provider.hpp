// The verifier the application uses: decides the format of what was chosen (a detached CMS, a
// signed PDF or an XML signature), runs the cryptographic, chain and revocation checks and condenses
// them into one verdict with a sentence, warnings and errors. Large files are hashed as streams.
// Depends on core, crypto, asn1, x509, cms, pdf, xml, trust and net.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cms/cms_parser.hpp"
#include "cms/timestamp_verifier.hpp"
#include "core/models.hpp"
#include "core/providers.hpp"
#include "core/time.hpp"
#include "x509/revocation_checker.hpp"

namespace tavrel::verify {

struct VerificationOptions {
    // Asked at every verification; the asset folders' anchors when unset.
    std::function<std::vector<core::CertificateInfo>()> trustedCertificates;
    // Without a fetcher, OCSP and CRLs are downloaded over the network.
    x509::RevocationOptions revocation;
    // When revocation cannot be checked, the verdict is indeterminate instead of valid with a warning.
    bool requireRevocation = false;
    const core::Clock *clock = nullptr;  // the system clock when null
    // Whether the person chose the simulated provider, asked at every verification: only then is
    // a file that starts with "{" taken for an imitation signature. Null: never, so a JSON
    // document is never shown as a signature by a signer of its writer's choosing.
    std::function<bool()> mockChosen;
    // Takes the imitation signatures; a MockVerificationProvider when null.
    std::shared_ptr<core::VerificationProvider> mockProvider;
};

class RealVerificationProvider final : public core::VerificationProvider {
public:
    explicit RealVerificationProvider(VerificationOptions options = {});

    core::Result<core::VerificationResult> verify(const core::VerificationRequest &request) override;

    // A file that starts (after white space) with "{": an imitation signature of the simulated
    // provider, not a real one.
    static bool _isMockSignature(const core::VerificationRequest &request);
    static core::SignatureType _inferSignatureType(const core::VerificationRequest &request);
    // "contract.pdf.p7s" -> "contract.pdf".
    static std::string _stripSignatureExtension(const std::string &path);
    static core::Message _statusMessage(core::VerificationStatus status,
                                        const std::optional<core::CertificateInfo> &signer);

    // A digest that collisions can be bought for proves nothing about what was signed with it, from
    // its sunset on: unless the signature is judged as of an earlier moment, or a valid timestamp
    // proves that it existed before then (a warning says so). `what` names what relies on it.
    static void _weighDigest(std::vector<core::Finding> &findings, std::vector<std::string> &warnings,
                             const std::string &what, crypto::Digest digest, core::DateTime judgedAt,
                             std::optional<core::DateTime> earliestProof);

    // Hash of the signed content by the algorithm the signature names.
    using ContentDigest = std::function<core::Bytes(crypto::Digest)>;

    // The verdict of a whole document from its signatures: the top-level fields describe the worst
    // one (document timestamps count only when there is nothing else).
    static core::VerificationResult _summarise(std::vector<core::SignatureReport> signatures);

    // Revocation data a long-term signature carries (DER OCSP answers and CRLs).
    struct EmbeddedRevocation {
        std::vector<core::Bytes> ocspResponses;
        std::vector<core::Bytes> crls;
    };

    // What a signature's document holds for it outside its own CMS: a PDF's document security
    // store and the document timestamps of later revisions.
    struct OutsideData {
        std::vector<core::Bytes> certificates;
        EmbeddedRevocation revocation;
        // The earliest time a valid later document timestamp proves the signature existed.
        std::optional<core::DateTime> laterProof;
        bool archived = false;  // a later document timestamp covers the signature, valid or not
        // Why the signed content is not at hand (a detached signature without its document): what
        // was signed cannot be compared, the rest is still judged.
        std::optional<std::string> contentMissing;
    };

private:
    core::VerificationResult _runCmsVerification(core::ByteView cms, const ContentDigest &contentDigest) const;
    core::VerificationResult _checkCms(const cms::ParsedCms &parsed, const ContentDigest &contentDigest,
                                       const OutsideData &outside) const;
    std::vector<core::SignatureReport> _checkSigners(const cms::ParsedCms &parsed, const ContentDigest &contentDigest,
                                                     core::SignatureType format, const OutsideData &outside) const;
    // Path, validity and revocation of a signer's certificate, added to its report. `proofs`: the
    // times at which valid timestamps prove the signature existed, earliest first. A certificate
    // expired since is judged at the earliest, and the embedded revocation data is read as of each
    // in turn when the network does not answer.
    void _checkCertificate(core::SignatureReport &report, core::ByteView signerDer,
                           const std::vector<core::Bytes> &carried, const EmbeddedRevocation &embedded = {},
                           const std::vector<core::DateTime> &proofs = {}) const;
    // A token's own checks, its imprint against what it must cover (hashed by `covered` with the
    // token's algorithm) and its TSA's path: at `provenAt`, when a later valid timestamp proves the
    // token existed then, else now (a TSA certificate that has expired since leaves the token
    // unproven rather than wrong).
    core::TimestampReport _checkTimestamp(const cms::TimestampToken &token, std::string kind,
                                          const ContentDigest &covered,
                                          std::optional<core::DateTime> provenAt = std::nullopt) const;
    // A counter-signature of `parent`: a SignerInfo over the parent's signature value.
    core::SignatureReport _checkCounterSignature(const cms::ParsedCms &parsed, const cms::ParsedSignerInfo &counter,
                                                 const cms::ParsedSignerInfo &parent, core::SignatureType format,
                                                 const OutsideData &outside) const;
    // A PDF signature of the adbe.x509.rsa_sha1 kind: a bare PKCS#1 value over the signed bytes,
    // its certificates in the signature dictionary; `signedDigest` gives their digests.
    core::SignatureReport _checkRsaPkcs1Signature(core::ByteView value, const std::vector<core::Bytes> &certificates,
                                                  const ContentDigest &signedDigest, const OutsideData &outside) const;
    core::VerificationResult _verifyCades(const core::VerificationRequest &request) const;
    core::VerificationResult _verifyPades(const core::VerificationRequest &request) const;
    core::VerificationResult _verifyXades(const core::VerificationRequest &request) const;
    // The moment of judgement: the one the request asks for, else now.
    core::DateTime now() const;

    VerificationOptions options_;
    // Set for one verification by verify(), which asks for the anchors once however many
    // signatures and timestamps need them; their DER is where a timestamp that carries no
    // certificate may find its TSA's.
    std::vector<core::CertificateInfo> anchors_;
    std::vector<core::Bytes> anchorDers_;
    std::optional<core::DateTime> validationTime_;
};

}  // namespace tavrel::verify
