// The implementation of what real_verification_provider.hpp declares;
// it may use core, crypto, asn1, x509, cms, pdf, xml, trust and net.
#include "verify/real_verification_provider.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "asn1/der_reader.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"
#include "cms/complete_references.hpp"
#include "core/app_exception.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/signature_check.hpp"
#include "net/revocation_fetcher.hpp"
#include "pdf/dss_reader.hpp"
#include "pdf/pades_extractor.hpp"
#include "trust/user_anchor_store.hpp"
#include "verify/enclosed_document.hpp"
#include "verify/mock_verification_provider.hpp"
#include "verify/signature_level.hpp"
#include "x509/chain_validator.hpp"
#include "x509/x509_parser.hpp"
#include "xml/xades_verifier.hpp"

namespace tavrel::verify {

namespace fs = std::filesystem;
using core::VerificationException;
using core::VerificationResult;
using core::VerificationStatus;

namespace {

// A chosen file that is missing, a folder, empty or unreadable gets its own sentence before any
// reader meets it.
void requireReadableFile(const fs::path &path, bool mayBeEmpty = false) {
    // The error_code overload reports trouble through `error` instead of throwing. A look-up that
    // fails leaves a status for which fs::exists is false, so a path that cannot be examined is
    // told as not found.
    std::error_code error;
    const auto status = fs::status(path, error);
    if (!fs::exists(status)) throw VerificationException("File not found: " + path.string());
    if (fs::is_directory(status)) throw VerificationException("This is a folder, not a file: " + path.string());
    if (!fs::is_regular_file(status)) throw VerificationException("This is not a regular file: " + path.string());
    // On failure file_size returns the largest value rather than 0 and sets `error`, so a size
    // that cannot be read is not reported as an empty file; the open below gets to speak for it.
    if (!mayBeEmpty && fs::file_size(path, error) == 0 && !error)
        throw VerificationException("The file is empty: " + path.string());
    // Opening is the real test of the right to read, which the status above does not show. The
    // stream is closed again at the end of the function, and later readers open the path
    // themselves.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw VerificationException("The file cannot be read: " + path.string());
}

// DER, BER or a PEM block, as producers write signature files.
core::Bytes readSignatureFile(const fs::path &path) {
    // Files of zero bytes are refused here, since the default for mayBeEmpty is false: a signature
    // cannot be empty, though the document it signs can.
    requireReadableFile(path);
    try {
        return readSignatureBytes(path);
    } catch (const core::FormatError &e) {
        // The reader's own sentence is kept and only the type changes. As a result, a file that
        // cannot be decoded leaves here as VerificationException, while bytes that decode but are
        // no CMS leave CmsParser::parse as FormatError; _verifyCades catches the two separately.
        throw VerificationException(e.what());
    }
}

// Returns at most `count` bytes from the start of the file, and fewer when the file is shorter.
// Callers must therefore check the size before they index: an empty file gives an empty result,
// not an error.
core::Bytes readPrefix(const fs::path &path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "cannot read " + path.string());
    }
    core::Bytes bytes(count);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(count));
    // A short read leaves the rest of the buffer as zeros. gcount tells how many bytes came in, so
    // a 5-byte file read with count 1024 gives 5 bytes, not 5 followed by 1019 zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Gives the last extension only, with its dot: "Contract.PDF" gives ".pdf" and "contract.pdf.p7s"
// gives ".p7s". The lambda takes unsigned char because std::tolower is undefined for negative
// values, which a plain char can hold for non-ASCII names.
std::string lowerExtension(const std::string &path) {
    auto extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

using core::Finding;
using core::SubIndication;

// What a check found, for the verdict to weigh.
void find(std::vector<Finding> &findings, SubIndication sub, std::string text) {
    // Despite its name this searches for nothing: it appends one finding. Findings weigh on the
    // verdict once settle runs, whereas a text put in `warnings` is only shown.
    findings.push_back({sub, std::move(text)});
}

// A certificate whose key usage names neither signing use was not issued to sign documents.
bool meantForSignatures(const core::CertificateInfo &certificate) {
    const auto &usages = certificate.keyUsages;
    // A certificate without any key usage is accepted, because in X.509 a missing key usage
    // extension sets no limit. As soon as usages are listed, one of the two names must be among
    // them.
    return usages.empty() || std::find(usages.begin(), usages.end(), "digitalSignature") != usages.end() ||
           std::find(usages.begin(), usages.end(), "nonRepudiation") != usages.end();
}

core::CertificateChainInfo chainInfo(const x509::ChainBuildResult &chain) {
    core::CertificateChainInfo info;
    for (const auto &link : chain.chain) info.certificates.push_back(link.info);
    info.isComplete = chain.complete;
    info.isTrusted = chain.trusted;
    info.trustAnchor = chain.anchorName;
    return info;
}

// The chain must hold at least two certificates, the one asked about at index 0 and its issuer at
// index 1; _checkCertificate tests the size before it calls.
x509::RevocationStatus safeCheckRevocation(const x509::ChainBuildResult &chain,
                                           const x509::RevocationOptions &options) {
    try {
        return x509::RevocationChecker::check(chain.chain[0].der, chain.chain[1].der, options);
    } catch (const std::exception &e) {
        // An exception becomes the answer "not checked", so trouble while asking about revocation
        // ends as a warning, or as a finding when revocation is required, and the other checks
        // still run.
        return x509::RevocationStatus::notChecked(std::string("Revocation check threw: ") + e.what());
    }
}

// The first embedded OCSP answer, else CRL, that says something about the signer at `at`.
std::optional<x509::RevocationStatus> embeddedRevocation(const x509::ChainBuildResult &chain,
                                                         const RealVerificationProvider::EmbeddedRevocation &embedded,
                                                         core::DateTime at, std::chrono::hours maxAge) {
    // Like safeCheckRevocation this needs the certificate at index 0 and its issuer at index 1.
    // The first answer that counts as checked is returned whether it says good or revoked, so the
    // order of the lists decides between several usable answers. Nothing usable gives nullopt, and
    // the caller keeps the status it had.
    try {
        for (const auto &answer : embedded.ocspResponses) {
            auto status =
                x509::RevocationChecker::_readOcspResponse(answer, chain.chain[0].der, chain.chain[1].der, at, maxAge);
            if (status.checked) return status;
        }
        for (const auto &crl : embedded.crls) {
            auto status = x509::RevocationChecker::_readCrl(crl, chain.chain[0].der, chain.chain[1].der, at, maxAge);
            if (status.checked) return status;
        }
    } catch (const std::exception &) {
        // Unreadable embedded data proves nothing; the network's answer stands.
    }
    return std::nullopt;
}

// The first ten characters of the ISO form are the day, YYYY-MM-DD. _weighDigest cuts the first
// four of those to get the year.
std::string dayOf(core::DateTime time) {
    return core::formatIsoUtc(time).substr(0, 10);
}

// Status, indication, errors and the deciding reason ahead of the other warnings, from what the
// checks of a signature or a timestamp found.
template <typename Report>
void applyVerdict(Report &report, const std::vector<Finding> &findings) {
    // The verdict is computed from the findings given, and indication, status and errors are
    // overwritten rather than added to. That allows a report to be judged again after more
    // findings come in, as _verifyPades does with the reports _checkSigners has already settled.
    auto verdict = core::judge(findings);
    report.indication = verdict.indication;
    report.subIndication = verdict.subIndication;
    report.status = core::statusOf(verdict.indication, verdict.subIndication);
    report.errors = std::move(verdict.errors);
    // The reasons go first because addTimestamp quotes warnings.front() as the cause when a
    // timestamp cannot be confirmed.
    auto warnings = std::move(verdict.reasons);
    for (auto &warning : report.warnings) {
        // On a second run the reasons of the first are already among the warnings. Skipping texts
        // that are present keeps each from being shown twice.
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
    }
    report.warnings = std::move(warnings);
}

// The verdict of one signature from what its checks found: any proven fault makes it TOTAL-FAILED;
// otherwise anything found makes it INDETERMINATE, with the deciding reason first among the
// warnings; TOTAL-PASSED needs an intact signature and an established certificate (the checks
// that fail to establish them say why). A reader shown something the signature does not cover
// keeps it from passing.
void settle(core::SignatureReport &report, bool showsOnlySigned = true) {
    // A copy: the findings added below serve this one verdict and are not stored in the report, so
    // settling twice does not pile them up.
    auto findings = report.findings;
    if (report.documentTimestamp && !report.timestamps.empty()) {
        // A document timestamp is its token: its verdict is the token's.
        for (const auto &finding : report.timestamps.front().findings) {
            if (std::find(findings.begin(), findings.end(), finding) == findings.end()) findings.push_back(finding);
        }
    } else if (!showsOnlySigned) {
        // Reached only when the report is not a document timestamp with its token. For one of
        // those the flag is not looked at, since the token's findings decide.
        find(findings, SubIndication::sigConstraintsFailure,
             "The document shows content that this signature does not cover.");
    }
    // The last guard against a silent pass. If no check left a finding but one of the two flags is
    // still false, for example because the chain was not marked trusted, the signature gets this
    // finding instead of TOTAL-PASSED.
    if (!report.documentTimestamp && findings.empty() && !(report.signatureValid && report.certificateValid)) {
        find(findings, SubIndication::sigConstraintsFailure, "The signature could not be checked completely.");
    }
    applyVerdict(report, findings);
}

// A timestamp needs no extra conditions: _checkTimestamp has put its problems in the findings, so
// an empty list is what lets it pass.
void settle(core::TimestampReport &report) {
    applyVerdict(report, report.findings);
}

// Ranks the statuses for _summarise, which lets the highest number decide the result: one invalid
// signature (2) outweighs several indeterminate ones (1).
int severity(VerificationStatus status) {
    switch (status) {
        case VerificationStatus::valid: return 0;
        case VerificationStatus::indeterminate: return 1;
        case VerificationStatus::invalid: return 2;
        case VerificationStatus::error: return 3;
    }
    // Reached only by a value outside the enumeration, which then ranks with the errors.
    return 3;
}

// The kinds are the strings handed to _checkTimestamp, and anything not listed is called a
// signature timestamp. The views point at string literals, so they stay valid after the return.
std::string_view timestampName(const std::string &kind) {
    if (kind == "document") return "document timestamp";
    if (kind == "archive") return "archive timestamp";
    if (kind == "references") return "timestamp over the validation references";
    return "signature timestamp";
}

// A signature is judged without a timestamp that does not pass: a warning says which and why.
void addTimestamp(core::SignatureReport &report, core::TimestampReport timestamp) {
    // Only a warning is written and the signature's findings are left alone, so a bad timestamp
    // does not lower the verdict directly. What is lost is its proof of time, because Proofs::add
    // ignores it as well.
    if (timestamp.indication != core::Indication::totalPassed) {
        const bool broken = timestamp.indication == core::Indication::totalFailed;
        // A failed timestamp tells its cause in the errors, and one that is merely unconfirmed
        // tells it in the warnings, where applyVerdict puts the deciding reason first. Either way
        // front() is the text to quote, provided the timestamp was settled before.
        const auto &why = broken ? timestamp.errors : timestamp.warnings;
        const std::string_view name = timestampName(timestamp.kind);
        // Among the names timestampName can return, only "archive timestamp" begins with a vowel,
        // so testing for 'a' is enough to choose between "An" and "A".
        report.warnings.push_back(std::string(name.front() == 'a' ? "An " : "A ") + std::string(name) +
                                  (broken ? " is broken" : " cannot be confirmed") +
                                  ", so the signature was judged without it" +
                                  (why.empty() ? std::string(".") : ": " + why.front()));
    }
    // Kept whether it passed or not, so the report still shows a timestamp that did not count.
    report.timestamps.push_back(std::move(timestamp));
}

// The moments at which valid timestamps prove a signature (or a timestamp) existed.
class Proofs {
public:
    // Only what existed at the moment of judgement proves anything then.
    explicit Proofs(core::DateTime judgedAt, std::optional<core::DateTime> outside = std::nullopt)
        : judgedAt_(judgedAt) {
        // A proof from outside that lies after the moment of judgement is dropped. Judged as of
        // day 100, a proof at day 100 counts and one at day 101 does not.
        if (outside && *outside <= judgedAt_) times_.push_back(*outside);
    }
    void add(const core::TimestampReport &timestamp) {
        // The indication is read here, so the timestamp must have been settled, and all its
        // problems must have been added, before this call. A timestamp without a time is ignored.
        if (timestamp.indication == core::Indication::totalPassed && timestamp.time && *timestamp.time <= judgedAt_)
            times_.push_back(*timestamp.time);
    }
    // The earliest moment is the strongest proof: what existed on day 50 also existed on day 80.
    // Without proofs the result is empty, which the checks read as "nothing proves it".
    std::optional<core::DateTime> earliest() const {
        if (times_.empty()) return std::nullopt;
        return *std::min_element(times_.begin(), times_.end());
    }
    std::vector<core::DateTime> all() const {
        auto sorted = times_;
        // Oldest first is part of the contract: _checkCertificate takes the front element as the
        // proven time.
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    core::DateTime judgedAt_;
    std::vector<core::DateTime> times_;
};

// Faults found outside the token itself (an archive timestamp's index) are the token's too.
void failTimestamp(core::TimestampReport &timestamp, const std::vector<Finding> &problems) {
    // Without problems the verdict already reached stands. Otherwise the timestamp is judged
    // again, so this call must come before the timestamp is handed to Proofs::add; in the other
    // order a broken timestamp would already have counted as proof.
    if (problems.empty()) return;
    timestamp.findings.insert(timestamp.findings.end(), problems.begin(), problems.end());
    settle(timestamp);
}

// What a PDF keeps for one signature outside its CMS: the store's entry for it first (its /VRI,
// named by the SHA-1 of its CMS), then everything else the store holds.
RealVerificationProvider::OutsideData outsideData(const pdf::DocumentSecurityStore &store,
                                                  const pdf::PadesExtractedSignature &signature,
                                                  std::optional<core::DateTime> laterProof) {
    RealVerificationProvider::OutsideData outside;
    outside.laterProof = laterProof;
    // Even without a store the later proof is returned, since it comes from document timestamps
    // and not from the store.
    if (!store.present) return outside;
    const auto add = [&](const pdf::DssData &set) {
        const auto append = [](std::vector<core::Bytes> &to, const std::vector<core::Bytes> &items) {
            for (const auto &item : items) {
                // The store's full lists may hold what the signature's own entry holds too.
                // Keeping the first occurrence leaves the entry's items in front, and
                // embeddedRevocation stops at the first usable answer.
                if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
            }
        };
        append(outside.certificates, set.certificates);
        append(outside.revocation.ocspResponses, set.ocspResponses);
        append(outside.revocation.crls, set.crls);
    };
    // The key must be spelled as the store has it, in uppercase hexadecimal; the same hash in
    // lowercase would not be found. A signature without an entry is served by the general lists
    // alone.
    const auto entry = store.bySignature.find(crypto::toHexUpper(crypto::sha1(signature.cms)));
    if (entry != store.bySignature.end()) add(entry->second);
    add(store.all);
    return outside;
}

// The PDF signatures that are not a CMS over the signed bytes: a bare PKCS#1 value, and a CMS
// over the SHA-1 digest of the signed bytes.
constexpr std::string_view kRsaSha1SubFilter = "adbe.x509.rsa_sha1";
constexpr std::string_view kPkcs7Sha1SubFilter = "adbe.pkcs7.sha1";
// One array serves both ends: _verifyPades requests the digest of the signed bytes for each of
// these, and _checkRsaPkcs1Signature tries them in this order. A digest tried but not requested
// would arrive as empty bytes and could not match.
const crypto::Digest kRsaSha1Digests[] = {crypto::Digest(crypto::Digest::Id::sha1), core::HashAlgorithm::sha256,
                                          core::HashAlgorithm::sha384, core::HashAlgorithm::sha512};

// The weak digest a signer relies on, by its digest algorithm or by its signature algorithm.
std::optional<crypto::Digest> weakDigestOf(const cms::ParsedSignerInfo &signer, crypto::Digest digest) {
    // The content digest is looked at first and one weak digest at most is returned, so the same
    // weakness is not told twice. SHA-256 for the content with a signature algorithm that names
    // SHA-1 returns SHA-1. An unknown algorithm identifier, or one that names no digest, returns
    // nothing.
    if (digest.weak()) return digest;
    const auto algorithm = crypto::signatureAlgorithmForOid(signer.signatureAlgorithmOid);
    if (algorithm && algorithm->digest && algorithm->digest->weak()) return algorithm->digest;
    return std::nullopt;
}

// The hash of a small piece of bytes held in memory, for a token's imprint.
RealVerificationProvider::ContentDigest digestOf(core::ByteView bytes) {
    // The function returned holds a view, not a copy, so the bytes must outlive it. The callers
    // pass members of the parsed signature, or a local that lives through the check.
    return [bytes](crypto::Digest hash) { return crypto::Hasher::digest(hash, bytes); };
}

}  // namespace

RealVerificationProvider::RealVerificationProvider(VerificationOptions options) : options_(std::move(options)) {
    // The shipped anchors and the ones the person added.
    if (!options_.trustedCertificates) options_.trustedCertificates = [] { return trust::trustedAnchors(); };
    // The mock provider is created even if it is not used; verify() turns to it only when
    // mockChosen says so and the file looks like a mock signature.
    if (!options_.mockProvider) options_.mockProvider = std::make_shared<MockVerificationProvider>();
    // A caller who set only the main clock gets revocation answers judged by that same clock. A
    // clock set for revocation itself is left as it is.
    if (options_.revocation.clock == nullptr) options_.revocation.clock = options_.clock;
    if (!options_.revocation.fetcher) options_.revocation.fetcher = net::defaultRevocationFetcher();
}

// The moment at which everything is judged. The time named in the request comes first, then the
// configured clock, then the system's. verify() sets validationTime_ on its own copy of the
// provider, so one request's moment does not reach another.
core::DateTime RealVerificationProvider::now() const {
    if (validationTime_) return *validationTime_;
    return options_.clock != nullptr ? options_.clock->now() : core::SystemClock::instance().now();
}

// Recognises a mock signature by its first character that is not white space, which must be '{'.
// Only 16 bytes are read, so a brace behind 16 spaces is not seen. A missing or unreadable file
// answers false, which leaves the explanation to the real verification.
bool RealVerificationProvider::_isMockSignature(const core::VerificationRequest &request) {
    try {
        // When a separate signature file is named, that one is examined and not the document.
        const fs::path path = request.signatureFilePath.value_or(request.filePath);
        if (path.empty() || !fs::is_regular_file(path)) return false;
        const auto prefix = readPrefix(path, 16);
        const auto first =
            std::find_if_not(prefix.begin(), prefix.end(), [](std::uint8_t c) { return std::isspace(c) != 0; });
        return first != prefix.end() && *first == '{';
    } catch (const std::exception &) {
        return false;
    }
}

// Has three outcomes. With a sunset on day 100: judged on day 99, a warning; judged on day 200
// with a proof from day 99, a warning; judged on day 200 with no proof, or with one from day 100,
// a finding. Only the last affects the verdict, and _checkCertificate relies on that when it
// compares the number of findings before and after.
void RealVerificationProvider::_weighDigest(std::vector<Finding> &findings, std::vector<std::string> &warnings,
                                            const std::string &what, crypto::Digest digest, core::DateTime judgedAt,
                                            std::optional<core::DateTime> earliestProof) {
    const auto sunset = digest.sunset();
    // A digest without a sunset is still accepted and leaves no trace in the report.
    if (!sunset) return;
    const std::string name(digest.label());
    const std::string year = dayOf(*sunset).substr(0, 4);
    if (judgedAt < *sunset) {
        warnings.push_back(what + " relies on " + name + ", which was still accepted at the time it is judged at; it " +
                           "is too weak to prove anything since " + year + ".");
    } else if (earliestProof && *earliestProof < *sunset) {
        warnings.push_back(what + " relies on " + name + ", too weak to prove anything since " + year +
                           "; a timestamp proves that it existed before then.");
    } else {
        find(findings, SubIndication::cryptoConstraintsFailureNoPoe,
             what + " relies on " + name + ", a digest algorithm too weak to prove anything since " + year +
                 ", and nothing proves that it existed before then.");
    }
}

// Chooses the road by what is known best: the person's choice, then a separate signature file,
// then the first bytes, and the file name last. The order of the byte tests matters, since a CMS
// or XML file may also contain a PDF header.
core::SignatureType RealVerificationProvider::_inferSignatureType(const core::VerificationRequest &request) {
    // A format the person chose always wins.
    if (request.signatureType) return *request.signatureType;
    // A signature in a file of its own is detached CAdES, whatever the original is (a PDF included).
    if (request.signatureFilePath && *request.signatureFilePath != request.filePath) return core::SignatureType::cades;
    // Otherwise the bytes decide, whatever the file is called: a PDF, an XML document, or else a
    // CMS signature (the CAdES road says what is wrong when it is none).
    requireReadableFile(request.filePath, true);
    // An empty file gets this far, because it may be a signed original with its signature beside
    // it. `head` is then empty, each byte test fails, and the extension decides: an empty ".xml"
    // goes to _verifyXades, which refuses it as empty.
    const auto head = readPrefix(request.filePath, 1024);
    const auto text = core::toString(head);
    if (text.starts_with("%PDF-")) return core::SignatureType::pades;
    // A UTF-8 byte order mark takes three bytes and may stand before the first tag, so it is
    // stepped over before the white space.
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < head.size() && std::isspace(head[at]) != 0) ++at;
    if (at < head.size() && head[at] == '<') return core::SignatureType::xades;
    // A CMS SignedData is a DER or BER SEQUENCE; the PDF it may carry shows its header early on.
    if (!head.empty() && head[0] == 0x30) return core::SignatureType::cades;
    // A PDF may have stray bytes before its header. This test follows the one for 0x30, or an
    // enveloping CMS around a PDF would be taken for the PDF itself.
    if (text.find("%PDF-") != std::string::npos) return core::SignatureType::pades;
    // Bytes that are none of these: a damaged file is read as what its name says it is.
    const auto extension = lowerExtension(request.filePath);
    if (extension == ".pdf") return core::SignatureType::pades;
    if (extension == ".xml") return core::SignatureType::xades;
    return core::SignatureType::cades;
}

// Removes one extension, so "contract.pdf.p7s" gives "contract.pdf". A name without an extension
// gives an empty string rather than itself, or the signature file would be taken for its own
// original; _verifyCades then finds no such file and treats the document as missing.
std::string RealVerificationProvider::_stripSignatureExtension(const std::string &path) {
    const fs::path file(path);
    return file.has_extension() ? fs::path(file).replace_extension().string() : std::string();
}

// Returns a message key with its arguments, not a text; _summarise renders the English from it. A
// valid result names the signer by common name when the certificate was read, and the error status
// falls through to the last line.
core::Message RealVerificationProvider::_statusMessage(VerificationStatus status,
                                                       const std::optional<core::CertificateInfo> &signer) {
    switch (status) {
        case VerificationStatus::valid:
            return signer ? core::Message{"verifyValid", {signer->subjectCN()}} : core::Message{"verifyValidUnknown"};
        case VerificationStatus::invalid: return core::Message{"verifyInvalid"};
        case VerificationStatus::indeterminate: return core::Message{"verifyIndeterminate"};
        case VerificationStatus::error: break;
    }
    return core::Message{"verifyError"};
}

core::Result<VerificationResult> RealVerificationProvider::verify(const core::VerificationRequest &request) {
    // Both conditions are needed: with the mock chosen, a file that does not look like a mock
    // signature still goes through the real checks.
    if (options_.mockChosen && options_.mockChosen() && _isMockSignature(request)) {
        return options_.mockProvider->verify(request);
    }
    try {
        // One verification on its own copy: the anchors (a folder read, for the command line) are
        // asked for once, and concurrent verifications share nothing mutable.
        RealVerificationProvider call(*this);
        call.validationTime_ = request.validationTime;
        // The copy owns its anchors, and anchorDers_ holds the same certificates as bytes, in the
        // form TimestampVerifier::read is given. Both must be filled before a road is taken, as
        // the path checks use the first and the timestamp checks the second.
        call.anchors_ = options_.trustedCertificates();
        for (const auto &anchor : call.anchors_) call.anchorDers_.push_back(anchor.derBytes);
        switch (_inferSignatureType(request)) {
            case core::SignatureType::cades: return call._verifyCades(request);
            case core::SignatureType::pades: return call._verifyPades(request);
            case core::SignatureType::xades: return call._verifyXades(request);
        }
        // The switch covers the types it knows; this answers a value outside them, so the function
        // still returns a result.
        return VerificationException("Verification failed: unknown signature type");
    } catch (const VerificationException &e) {
        // Such an exception already carries a sentence meant for the person, so it is returned
        // without the "Verification failed" prefix the other two handlers add. This handler has to
        // stay ahead of the general one.
        return e;
    } catch (const core::FormatError &e) {
        return VerificationException(std::string("Verification failed: ") + e.what());
    } catch (const std::exception &e) {
        // The provider boundary: a file that vanishes or memory that runs out is still an answer.
        return VerificationException(std::string("Verification failed: ") + e.what());
    }
}

// Works out which file is the signature and which the original. One file that holds its content is
// checked on its own; one that is no CMS but has a ".p7s" beside it is the original; a detached
// signature alone leads to the file of the same name without its extension; two files given are
// taken as they are.
VerificationResult RealVerificationProvider::_verifyCades(const core::VerificationRequest &request) const {
    fs::path signatureFile;
    fs::path originalFile;
    std::optional<cms::ParsedCms> parsed;  // the signature given alone, read once
    if (!request.signatureFilePath || *request.signatureFilePath == request.filePath) {
        // An enveloping signature carries what it signs: the content inside is what is verified.
        std::error_code error;
        // A neighbouring signature is looked for only when no format was chosen. For "notes.txt"
        // the candidate is "notes.txt.p7s". The error_code keeps a path that cannot be examined
        // from throwing here.
        const bool besideExists = !request.signatureType && fs::is_regular_file(request.filePath + ".p7s", error);
        try {
            // This first reading is an attempt. `parsed` stays empty if it fails, and the branches
            // below decide whether that is an error or shows that the file is an original.
            parsed = cms::CmsParser::parse(readSignatureFile(request.filePath));
        } catch (const core::FormatError &) {
            // not CMS: the detached road below says what is wrong
        } catch (const VerificationException &) {
            // too large for a signature: an original, when its signature lies beside it
            if (!besideExists) throw;
        }
        // A CMS without content inside is detached and goes on to the search for its original,
        // keeping what was parsed.
        if (parsed && parsed->encapsulatedContent) {
            const auto &content = *parsed->encapsulatedContent;
            // `content` refers to bytes inside `parsed`, which outlives the call, so the lambda
            // can capture it by reference.
            auto result = _checkCms(
                *parsed, [&](crypto::Digest hash) { return crypto::Hasher::digest(hash, content); }, OutsideData{});
            result.enclosingSignature = request.filePath;
            return result;
        }
        const auto extension = lowerExtension(request.filePath);
        // With "notes.txt" given and "notes.txt.p7s" beside it, the roles are turned round: the
        // file given becomes the original. A file that is itself a CMS does not come here, even if
        // it has a neighbour.
        if (!parsed && besideExists) {
            // An original whose detached signature lies next to it.
            signatureFile = request.filePath + ".p7s";
            originalFile = request.filePath;
        } else if (!parsed && extension != ".p7s" && extension != ".sig") {
            // Without a signature extension there is no reason to treat the file as a damaged
            // signature. The sentence depends on whether CAdES was asked for or was only where the
            // guessing ended.
            throw VerificationException(
                request.signatureType
                    ? "CAdES verification requires a CMS signature: an enveloping one, or a detached one (.p7s)."
                    : "This file holds no signature we can read: it is neither a PDF, an XML document nor a CMS "
                      "signature (.p7s, .p7m).");
        } else {
            // Two cases meet here: a detached CMS that was read, under whatever extension, and a
            // ".p7s" or ".sig" that could not be parsed. The second is parsed again further down,
            // this time to let its error out.
            signatureFile = request.filePath;
            requireReadableFile(signatureFile);
            originalFile = _stripSignatureExtension(request.filePath);
            if (!fs::exists(originalFile)) {
                // Who signed, and whether the signature value holds, can still be told.
                OutsideData outside;
                // Setting this text is what tells _checkSigners that the content is missing. It
                // becomes a finding, so the signature cannot pass, while the signed attributes and
                // the certificate are still checked.
                outside.contentMissing = "The signed document was not found next to the signature (" +
                                         originalFile.string() + "), so what was signed cannot be checked.";
                // Fills the place of a content hash. _checkSigners looks at contentMissing before
                // it would hash the content, so the empty bytes are not compared with a message
                // digest.
                const auto missing = [](crypto::Digest) { return core::Bytes{}; };
                if (parsed) return _checkCms(*parsed, missing, outside);
                try {
                    // `parsed` is empty because the first attempt failed and its error was
                    // dropped. Parsing again raises the same error, and now it is reported.
                    return _checkCms(cms::CmsParser::parse(readSignatureFile(signatureFile)), missing, outside);
                } catch (const core::FormatError &e) {
                    throw VerificationException(e.what());
                }
            }
        }
    } else {
        // With two separate files nothing is guessed: the signature is read from its own file at
        // the end, and the request's main path is the original.
        signatureFile = *request.signatureFilePath;
        originalFile = request.filePath;
    }
    requireReadableFile(originalFile, true);  // an empty document can be signed
    // The original is hashed as a stream once the signature has named the algorithm.
    const ContentDigest original = [&](crypto::Digest hash) { return crypto::hashFile(originalFile, hash); };
    // A signature parsed above is used as it is; otherwise the file is read and parsed now, and a
    // parse error ends the verification.
    if (parsed) return _checkCms(*parsed, original, OutsideData{});
    return _runCmsVerification(readSignatureFile(signatureFile), original);
}

// Fills in signer, chain and certificateValid and adds findings and warnings, but does not settle
// the report. report.signingTime must be set before the call, because a revocation is compared
// with it. `proofs` must be sorted oldest first, as Proofs::all returns them.
void RealVerificationProvider::_checkCertificate(core::SignatureReport &report, core::ByteView signerDer,
                                                 const std::vector<core::Bytes> &carried,
                                                 const EmbeddedRevocation &embedded,
                                                 const std::vector<core::DateTime> &proofs) const {
    auto &findings = report.findings;
    const auto provenTime = proofs.empty() ? std::nullopt : std::optional(proofs.front());
    auto parsed = x509::X509Parser::parse(signerDer, "", {});
    if (!parsed) {
        // Without a readable certificate there is nothing to build a path from, so report.chain
        // stays unset; code that needs the chain for the level tests for that.
        find(findings, SubIndication::formatFailure,
             "The signer's certificate cannot be read: " + parsed.exception().message());
        return;
    }
    report.signer = std::move(parsed).value();
    const auto &signer = *report.signer;
    // A certificate that has expired since is judged at the moment a valid timestamp proves the
    // signature existed: expiry ends the signing, not the signatures made before it.
    const bool expiredSince =
        provenTime && signer.isExpired(now()) && !signer.isExpired(*provenTime) && !signer.isNotYetValid(*provenTime);
    // Take a certificate that expires on day 100, judged on day 200. With a proof from day 50 it
    // is judged on day 50; with one from day 120 the moment stays day 200 and the certificate
    // counts as expired. The moment serves the period and the path, while weak digests below are
    // still weighed as of now().
    const auto at = expiredSince ? *provenTime : now();
    if (expiredSince) {
        report.warnings.push_back(
            "The signer's certificate has expired since the signature was made; it was judged at " +
            core::formatIsoUtc(at) + ", the time its timestamp proves.");
    }
    const bool inPeriod = !signer.isExpired(at) && !signer.isNotYetValid(at);
    // This and the path check are independent, so a certificate unfit for signing that also lacks
    // a trusted path shows both reasons.
    if (!meantForSignatures(signer)) {
        find(findings, SubIndication::chainConstraintsFailure,
             "The signer's certificate is not meant for signatures: its key usage allows neither "
             "digitalSignature nor nonRepudiation.");
    }

    // `carried` supplies candidates for the certificates in between and anchors_ the end points.
    // The result also carries the list of weak links, which is weighed further down and not by the
    // validator's errors.
    const auto chain = x509::ChainValidator::validatePath(signerDer, carried, anchors_, at);
    if (!chain.anchored) {
        // Without a path to a certificate we trust, nothing else about the path can be held
        // against the signature: what was wrong with it is told, as a remark.
        find(findings, SubIndication::noCertificateChainFound,
             chain.complete ? "The signer's certificate does not lead to a certificate we trust, so who signed "
                              "cannot be confirmed."
                            : "The signer's certificate path is incomplete and does not lead to a certificate we "
                              "trust, so who signed cannot be confirmed.");
        for (const auto &error : chain.errors) report.warnings.push_back(error.text);
    } else {
        // The path ends at an anchor, so its faults do count and keep the kind the validator gave
        // them. In the branch above the same list is shown only as warnings.
        findings.insert(findings.end(), chain.errors.begin(), chain.errors.end());
    }
    report.warnings.insert(report.warnings.end(), chain.warnings.begin(), chain.warnings.end());
    // _weighDigest returns nothing, so acceptance is read from the count: a warning leaves it
    // unchanged, a refusal adds a finding. Nothing else may add findings between here and the
    // comparison.
    const auto findingsBefore = findings.size();
    for (const auto &link : chain.weakLinks) {
        _weighDigest(findings, report.warnings, "The certificate of " + link.subject, link.digest, now(), provenTime);
    }
    const bool linksAccepted = findings.size() == findingsBefore;

    bool revocationChecked = false;
    bool revoked = false;
    // Revocation answers are checked against the issuer. With the signer's certificate alone in
    // the chain there is nobody to check against, so revocation stays unchecked.
    if (chain.chain.size() < 2) {
        report.warnings.emplace_back("Issuer certificate not available for revocation check.");
    } else {
        // The configured check is asked first; the data kept in the signature is used only if that
        // gives no answer.
        auto status = safeCheckRevocation(chain, options_.revocation);
        // The answers a long-term signature carries were current when it was made, or when a later
        // archive timestamp proves they were already there; and at the moment of judgement when
        // that is in the past.
        auto moments = proofs;
        // Appended after the proofs, so the proven moments are tried first. With neither a proof
        // nor a requested time the list is empty and the embedded data is not consulted.
        if (validationTime_) moments.push_back(*validationTime_);
        for (const auto &moment : moments) {
            // Also ends the loop before its first step when the check above already answered, so
            // an embedded answer does not replace it.
            if (status.checked) break;
            if (auto kept = embeddedRevocation(chain, embedded, moment, options_.revocation.maxRevocationAge)) {
                report.warnings.push_back(
                    "The revocation status comes from the validation data embedded in the "
                    "signature (" +
                    kept->source + "), as the network did not answer.");
                status = std::move(*kept);
            }
        }
        revocationChecked = status.checked;
        if (status.revoked) {
            // The time of revocation may be unknown. Each of the three milder cases below needs
            // it, so a revocation without a time falls to the last branch.
            const auto when = status.revokedAt;
            const std::string since = when ? " on " + core::formatIsoUtc(*when) : std::string();
            // The order of these cases matters. For a revocation on day 100: judged as of day 90,
            // a remark; a timestamp from day 95, a remark; a claimed signing time of day 100 or
            // later, revoked; a claimed day 80 without a timestamp, revoked without proof of
            // existence. The claimed time can count against the signer but not in favour, because
            // it is the signer's own statement.
            if (when && validationTime_ && *when > *validationTime_) {
                // Judged as of a moment before the revocation.
                report.warnings.push_back("The signer's certificate was revoked later," + since + " (" + status.source +
                                          ").");
            } else if (when && provenTime && *provenTime < *when) {
                report.warnings.push_back("The signer's certificate was revoked" + since +
                                          ", after the time a timestamp proves the signature existed (" +
                                          status.source + ").");
            } else if (when && report.signingTime && *report.signingTime >= *when) {
                revoked = true;
                find(findings, SubIndication::revoked,
                     "The signer's certificate was revoked" + since + " (" + status.source +
                         "), before the time the signature says it was made.");
            } else {
                // A claimed signing time before the revocation, or no time at all, ends here. The
                // flag also makes certificateValid false, which the two remarks above leave
                // untouched.
                revoked = true;
                find(findings, SubIndication::revokedNoPoe,
                     "Certificate is REVOKED via " + status.source + ": " + status.message);
            }
        } else if (!status.checked) {
            // On its own this leaves the verdict as it is; the finding below is added only when
            // the options demand a revocation check.
            report.warnings.push_back("Revocation not checked: " + status.message);
        }
    }
    if (!revocationChecked && options_.requireRevocation) {
        // Covers both ways of having no answer: a chain without an issuer, and an issuer for which
        // neither the check nor the embedded data gave a usable status.
        find(findings, SubIndication::tryLater, "Revocation must be checked for a valid verdict, and it could not be.");
    }
    if (!inPeriod) {
        const bool expired = signer.isExpired(at);
        // A certificate that expired but was shown not to be revoked gets the milder reason. One
        // that is not yet valid gets outOfBoundsNoPoe whatever the revocation check said.
        const auto sub = revocationChecked && !revoked && expired ? SubIndication::outOfBoundsNotRevoked
                                                                  : SubIndication::outOfBoundsNoPoe;
        find(findings, sub,
             expired ? "The signer's certificate expired on " + dayOf(signer.notAfter) +
                           ", and nothing proves that the signature was made before then."
                     : "The signer's certificate is valid only from " + dayOf(signer.notBefore) +
                           ", after the time the signature is judged at.");
    }
    // Repeats the conditions instead of testing the findings, because the findings may also hold
    // faults of the signature itself. If this is false and no finding explains it, settle adds
    // one.
    report.certificateValid = inPeriod && chain.trusted && linksAccepted && !revoked &&
                              (revocationChecked || !options_.requireRevocation) && meantForSignatures(signer);
    report.chain = chainInfo(chain);
}

// Checks a bare PKCS#1 value. The first certificate is taken as the signer's and the others as
// path candidates, so the order in the PDF matters. The report is returned unsettled: _verifyPades
// adds its own findings and then settles it.
core::SignatureReport RealVerificationProvider::_checkRsaPkcs1Signature(core::ByteView value,
                                                                        const std::vector<core::Bytes> &certificates,
                                                                        const ContentDigest &signedDigest,
                                                                        const OutsideData &outside) const {
    core::SignatureReport report;
    report.format = core::SignatureType::pades;
    if (certificates.empty()) {
        find(report.findings, SubIndication::noSigningCertificateFound,
             "The signature carries no certificate: its signer is unknown, and its signature value cannot be "
             "checked without the signer's key.");
        // With no certificate there is no key, so neither the value nor a path can be checked, and
        // both validity flags stay as the report had them at the start.
        return report;
    }
    std::optional<crypto::Digest> verifiedWith;
    for (const auto hash : kRsaSha1Digests) {
        // The signature value does not say outside its encryption which digest it holds, so each
        // candidate is tried. For a signature over SHA-256 the SHA-1 attempt fails, the second
        // succeeds, and the loop stops there.
        if (crypto::verifyDigestSignature(certificates.front(), hash, signedDigest(hash), value)) {
            verifiedWith = hash;
            break;
        }
    }
    // begin() + 1 is valid because the empty list was answered above. The certificates from the
    // document's store follow the signature's own.
    auto carried = std::vector<core::Bytes>(certificates.begin() + 1, certificates.end());
    carried.insert(carried.end(), outside.certificates.begin(), outside.certificates.end());
    Proofs proofs(now(), outside.laterProof);
    if (!verifiedWith) {
        find(report.findings, SubIndication::sigCryptoFailure,
             "Signature did not verify against the signer's public key.");
    } else {
        // Only the digest that verified is weighed; the ones merely tried say nothing about the
        // signature. A later document timestamp from before the sunset turns the finding into a
        // warning.
        _weighDigest(report.findings, report.warnings, "The signature", *verifiedWith, now(), proofs.earliest());
    }
    // Runs even when the value did not verify, so the report can still name the certificate and
    // tell what is wrong with it.
    _checkCertificate(report, certificates.front(), carried, outside.revocation, proofs.all());
    report.signatureValid = verifiedWith.has_value();
    return report;
}

// Judges one token that has already been read. `covered` returns the digest of what the token
// should cover, under the hash the token names, and `provenAt` is the earliest time at which a
// later timestamp proves this token existed. The report comes back settled, which Proofs::add and
// addTimestamp depend on.
core::TimestampReport RealVerificationProvider::_checkTimestamp(const cms::TimestampToken &token, std::string kind,
                                                                const ContentDigest &covered,
                                                                std::optional<core::DateTime> provenAt) const {
    core::TimestampReport report;
    report.kind = std::move(kind);
    report.time = token.genTime;
    // Reading the token has already produced findings about its own form and signature; the checks
    // here add to them.
    report.findings = token.errors;
    for (const auto weak : token.weakDigests) {
        _weighDigest(report.findings, report.warnings, "The timestamp", weak, now(), provenAt);
    }
    // `covered` is called only with the token's own imprint hash. _verifyPades relies on this,
    // because it has requested just that digest for a document timestamp. Empty bytes are the
    // callers' way of saying that nothing is covered.
    if (token.imprintHash && !cms::TimestampVerifier::covers(token, covered(*token.imprintHash))) {
        find(report.findings, SubIndication::hashFailure,
             report.kind == "document" ? "The document timestamp does not cover the signed bytes of the document."
             : report.kind == "archive"
                 ? "The archive timestamp does not cover the signature and its validation data as they are now."
                 : "The timestamp does not cover this signature's value.");
    }
    if (token.signerUnknown) {
        find(report.findings, SubIndication::noSigningCertificateFound,
             "The timestamp does not carry its TSA's certificate and none of our anchors is it, so the "
             "timestamp cannot be checked.");
    }
    // A token from the future of the judged moment, for instance made on day 120 when the request
    // asks for day 100, cannot prove anything about that moment.
    if (token.genTime && *token.genTime > now()) {
        find(report.findings, SubIndication::noPoe,
             "The timestamp was made after the time the signature is judged at.");
    }
    if (token.tsaCertificate && token.genTime) {
        const auto tsa = x509::X509Parser::parse(*token.tsaCertificate, "", {});
        if (tsa) {
            report.tsa = tsa.value().subjectCN();
            // The certificate has to be valid at the token's own time, whatever is found about
            // later moments.
            if (tsa.value().isExpired(*token.genTime) || tsa.value().isNotYetValid(*token.genTime)) {
                find(report.findings, SubIndication::outOfBoundsNoPoe,
                     "The TSA certificate was not valid at the time of the timestamp.");
            }
        }
        // The TSA's path is judged now, or when a later timestamp proves the token existed: a token
        // is worth only what its TSA's key was worth while nobody could have forged with it.
        const auto judgedAt = provenAt ? std::max(*provenAt, *token.genTime) : now();
        // Say the TSA certificate expires on day 100, the token is from day 50 and now is day 200.
        // A later proof from day 90 moves the judgement to day 90 and this is false. Without one
        // the judgement is on day 200 and this is true. The maximum above keeps the judged moment
        // from falling before the token's time.
        const bool expiredSince =
            tsa.isSuccess() && tsa.value().isExpired(judgedAt) && !tsa.value().isExpired(*token.genTime);
        // When the certificate has expired since, the path is checked at the token's time, so it
        // is not refused for that same expiry; the finding further down tells it once, with its
        // reason.
        const auto chain = x509::ChainValidator::validatePath(*token.tsaCertificate, token.certificates, anchors_,
                                                              expiredSince ? *token.genTime : judgedAt);
        if (!chain.anchored) {
            find(report.findings, SubIndication::noCertificateChainFound,
                 "The TSA certificate does not anchor to a trusted CA.");
            for (const auto &error : chain.errors) report.warnings.push_back(error.text);
        } else {
            // Each fault of an anchored path keeps its kind, and the prefix makes clear that it
            // concerns the TSA's path and not the signer's.
            for (const auto &error : chain.errors) {
                find(report.findings, error.subIndication, "The TSA certificate's path is refused: " + error.text);
            }
        }
        for (const auto &link : chain.weakLinks) {
            // The link's digest is weighed against the later proof of the token, not the token's
            // own time, since the token cannot vouch for the path it depends on.
            _weighDigest(report.findings, report.warnings, "The TSA certificate's path, at " + link.subject + ",",
                         link.digest, now(), provenAt);
        }
        if (expiredSince) {
            find(report.findings, SubIndication::outOfBoundsNoPoe,
                 "The TSA certificate has expired since the timestamp was made, and no later timestamp proves "
                 "that the timestamp existed before then.");
        }
    }
    // Must be the last step, so that the indication takes in each finding made above.
    settle(report);
    return report;
}

// Returns a report for each signer in order, followed by those of its counter-signatures. For one
// signer the path is: the value and the content digest, the attributes, the timestamps from newest
// to oldest, the weak digest and the certificate in the light of those proofs, the level, and then
// the verdict.
std::vector<core::SignatureReport> RealVerificationProvider::_checkSigners(const cms::ParsedCms &parsed,
                                                                           const ContentDigest &contentDigest,
                                                                           core::SignatureType format,
                                                                           const OutsideData &outside) const {
    if (parsed.signerInfos.empty()) throw VerificationException("CMS has no SignerInfo.");
    // With one signer that cannot be read at all, there is nothing to judge: the verification
    // fails as a whole. With several, that signer is TOTAL-FAILED and the others are still examined.
    const bool alone = parsed.signerInfos.size() == 1;
    std::vector<core::SignatureReport> reports;
    for (std::size_t i = 0; i < parsed.signerInfos.size(); ++i) {
        const auto &signer = parsed.signerInfos[i];
        core::SignatureReport report;
        report.format = format;
        report.label = "Signer " + std::to_string(i + 1);
        report.signingTime = signer.signingTime;
        auto &findings = report.findings;
        // Settles the report and moves it into the list. `findings` refers into the moved report,
        // so each use is followed by `continue` and nothing touches either of them again.
        const auto finish = [&] {
            settle(report);
            reports.push_back(std::move(report));
        };
        if (signer.parseError) {
            const std::string message = "The signer information cannot be read: " + *signer.parseError;
            if (alone) throw VerificationException(message);
            find(findings, SubIndication::formatFailure, message);
            finish();
            continue;
        }
        const auto hash = crypto::digestNamedBy(signer.digestAlgorithmOid);
        // Without the digest neither the content nor the attributes can be checked, so this signer
        // ends here; the next one is still examined.
        if (!hash) {
            find(findings, SubIndication::cryptoConstraintsFailureNoPoe,
                 "The signature uses a digest algorithm we cannot compute (OID " + signer.digestAlgorithmOid + ").");
            finish();
            continue;
        }
        const auto certIndex = cms::CmsVerifier::findSignerCertificate(signer, parsed.certificates);
        if (!certIndex) {
            // Some producers leave the certificates out. Whether the content is the one signed can
            // still be told; who signed, and whether the signature value holds, cannot.
            if (outside.contentMissing) find(findings, SubIndication::signedDataNotFound, *outside.contentMissing);
            // Even with the signer unknown, a content that differs from the signed digest is a
            // fault that can be told. It takes a messageDigest attribute; without one there is
            // nothing to compare.
            if (!outside.contentMissing && signer.messageDigest && contentDigest(*hash) != *signer.messageDigest) {
                find(findings, SubIndication::hashFailure, "Content hash does not match the signed messageDigest.");
            }
            find(findings, SubIndication::noSigningCertificateFound,
                 parsed.certificates.empty()
                     ? "The signature carries no certificate: its signer is unknown, and its signature value cannot be "
                       "checked without the signer's key."
                     : "The signature does not carry its signer's certificate (none matches the issuer and serial "
                       "number it names): its signer is unknown, and its signature value cannot be checked.");
            finish();
            continue;
        }
        const auto &signerDer = parsed.certificates[*certIndex];

        // Kept apart because they fail separately: a changed document breaks the first and a
        // changed signature value or attribute the second. The signature is valid only when both
        // are true.
        bool digestMatches = false;
        bool signatureVerified = false;
        // The signature over the signed attributes, which needs nothing of the content.
        const auto checkAttributesSignature = [&] {
            const auto outcome =
                cms::CmsVerifier::verifySignerSignature(signer, *hash, signer.signedAttributesDer, signerDer);
            if (outcome.problem) find(findings, SubIndication::sigCryptoFailure, *outcome.problem);
            signatureVerified = outcome.verified;
            if (!signatureVerified) {
                find(findings, SubIndication::sigCryptoFailure,
                     "Signature did not verify against the signer's public key.");
            }
        };
        // digestMatches stays false in this branch, so signatureValid ends false even when the
        // signature over the attributes holds.
        if (outside.contentMissing) {
            find(findings, SubIndication::signedDataNotFound, *outside.contentMissing);
            // Without signed attributes the value is over the content itself, so with the content
            // missing there is nothing left to verify it against.
            if (!signer.signedAttributesDer.empty()) checkAttributesSignature();
        } else if (signer.signedAttributesDer.empty()) {
            // Without signed attributes the signature value is over the content itself: it binds
            // the content as the message digest would.
            const auto outcome = cms::CmsVerifier::verifyContentSignature(signer, *hash, contentDigest, signerDer);
            if (outcome.problem) find(findings, SubIndication::sigCryptoFailure, *outcome.problem);
            // One verification answers both questions here, so the flags are set together.
            signatureVerified = digestMatches = outcome.verified;
            if (!signatureVerified) {
                find(findings, SubIndication::sigCryptoFailure,
                     "The signature has no signed attributes, and its value does not verify over the content with "
                     "the signer's public key: the content or the signature was changed.");
            }
        } else {
            if (!signer.messageDigest) {
                find(findings, SubIndication::formatFailure,
                     "The signed attributes lack the message-digest attribute.");
            } else {
                // Ties the document to the signed attributes. checkAttributesSignature then ties
                // the attributes to the signer's key, and only the two together show that the
                // signer signed this document.
                digestMatches = contentDigest(*hash) == *signer.messageDigest;
                if (!digestMatches) {
                    find(findings, SubIndication::hashFailure, "Content hash does not match the signed messageDigest.");
                }
            }
            // Runs after a failed digest as well, so the report can distinguish a changed document
            // under an intact signature from a broken signature.
            checkAttributesSignature();
        }
        const auto attributeErrors =
            cms::CmsVerifier::checkSignedAttributes(signer, parsed.encapsulatedContentType, signerDer);
        findings.insert(findings.end(), attributeErrors.begin(), attributeErrors.end());

        // Archive timestamps, newest first: each one that holds proves the ones before it existed.
        Proofs proofs(now(), outside.laterProof);
        std::vector<core::TimestampReport> archives(signer.archiveTimestamps.size());
        // Counts down without passing below zero: `k-- > 0` tests first and then lowers, so three
        // timestamps give k = 2, 1, 0 and an empty list gives no pass. The last in the list is
        // judged first, and its time is then available to those before it.
        for (std::size_t k = archives.size(); k-- > 0;) {
            const auto &archive = signer.archiveTimestamps[k];
            // Starts from the assumption that the index is missing. With an index present the list
            // is cleared and refilled with whatever checkHashIndex finds.
            std::vector<Finding> indexProblems{
                {SubIndication::formatFailure, "The archive timestamp does not carry exactly one ats-hash-index-v3."}};
            if (archive.hashIndex) {
                indexProblems.clear();
                for (auto &text : cms::CmsVerifier::checkHashIndex(parsed, signer, *archive.hashIndex))
                    indexProblems.push_back({SubIndication::hashFailure, std::move(text)});
            }
            const auto token = cms::TimestampVerifier::read(archive.token, anchorDers_);
            const ContentDigest covered = [&](crypto::Digest archiveHash) -> core::Bytes {
                // Without an index it is not known what the token should cover. The empty result
                // does not match, and the problem prepared above says why.
                if (!archive.hashIndex) return {};
                // Without the content, what the token covers cannot be told: it proves nothing.
                if (outside.contentMissing) return token.imprint;
                try {
                    return cms::CmsVerifier::archiveImprint(parsed, signer, archiveHash, contentDigest(archiveHash),
                                                            *archive.hashIndex);
                } catch (const std::exception &) {
                    return {};  // the content cannot be hashed that way: nothing is covered
                }
            };
            // At this point `proofs` holds only the outside proof and the newer archive timestamps
            // that passed, so a token is not used to prove itself.
            archives[k] = _checkTimestamp(token, "archive", covered, proofs.earliest());
            // With the content missing, `covered` returned the token's own imprint, which avoids a
            // false claim that the token covers something else. This finding is what then keeps
            // the timestamp from passing and from counting as proof.
            if (outside.contentMissing)
                indexProblems.push_back({SubIndication::signedDataNotFound, *outside.contentMissing});
            failTimestamp(archives[k], indexProblems);
            // Comes after failTimestamp on purpose: a timestamp whose index is faulty has been
            // judged again by now and is ignored here.
            proofs.add(archives[k]);
        }
        // A CAdES-C-time-stamp covers the signature and its references: it proves their time
        // as an archive timestamp does.
        std::optional<core::TimestampReport> referencesStamp;
        // Judged after the archive timestamps, which may prove it, and before the signature
        // timestamp, which it may prove in turn.
        if (signer.escTimestampToken) {
            referencesStamp = _checkTimestamp(cms::TimestampVerifier::read(*signer.escTimestampToken, anchorDers_),
                                              "references", digestOf(signer.escTimestampCovered), proofs.earliest());
            proofs.add(*referencesStamp);
        }
        std::optional<core::TimestampReport> stamp;
        if (signer.timestampToken) {
            // The token covers the signature value, which is in hand: the document is not read again.
            stamp = _checkTimestamp(cms::TimestampVerifier::read(*signer.timestampToken, anchorDers_), "signature",
                                    digestOf(signer.signature), proofs.earliest());
            proofs.add(*stamp);
        }
        // Waits until the timestamps are judged, because an early enough proof turns the finding
        // about a weak digest into a warning.
        if (const auto weak = weakDigestOf(signer, *hash)) {
            _weighDigest(findings, report.warnings, "The signature", *weak, now(), proofs.earliest());
        }
        // A copy, since the path may also use certificates from outside the CMS. These are only
        // candidates: being carried gives a certificate no trust.
        auto carried = parsed.certificates;
        carried.insert(carried.end(), outside.certificates.begin(), outside.certificates.end());
        if (signer.certificateValues) {
            carried.insert(carried.end(), signer.certificateValues->begin(), signer.certificateValues->end());
        }
        // The order is kept when the answers are searched: what came from the document's store
        // first, then what lies in the CMS, then the signer's own revocation values.
        EmbeddedRevocation embedded = outside.revocation;
        embedded.ocspResponses.insert(embedded.ocspResponses.end(), parsed.ocspResponses.begin(),
                                      parsed.ocspResponses.end());
        embedded.crls.insert(embedded.crls.end(), parsed.crls.begin(), parsed.crls.end());
        // revocation-values of the extended forms.
        for (const auto &basic : signer.ocspValues) {
            // The attribute holds basic responses, while the search expects complete OCSP
            // responses as in the other lists, so each is wrapped before it joins them.
            embedded.ocspResponses.push_back(cms::CompleteReferences::ocspResponseOf(basic));
        }
        embedded.crls.insert(embedded.crls.end(), signer.crlValues.begin(), signer.crlValues.end());
        // Needs the complete proofs and the signing time set at the top of the loop. It leaves the
        // report unsettled, as the timestamps and signatureValid are still to come.
        _checkCertificate(report, signerDer, carried, embedded, proofs.all());
        // The timestamps are moved only now that their times have been taken into `proofs`. The
        // report lists them as signature, references, archive.
        if (stamp) addTimestamp(report, std::move(*stamp));
        if (referencesStamp) addTimestamp(report, std::move(*referencesStamp));
        for (auto &archive : archives) addTimestamp(report, std::move(archive));
        LevelEvidence evidence;
        // The level describes which parts the signature has, not whether they hold: a timestamp
        // that failed still counts here, while the verdict is reached separately.
        evidence.signatureTimestamp = signer.timestampToken.has_value();
        evidence.validationData =
            report.chain &&
            carriesValidationData(*report.chain, carried, !embedded.ocspResponses.empty() || !embedded.crls.empty());
        // `archived` is set by _verifyPades when a document timestamp was added in a later
        // revision, which does for a PDF what an archive timestamp does inside a CMS.
        evidence.archiveTimestamp = !signer.archiveTimestamps.empty() || outside.archived;
        evidence.completeReferences = signer.completeCertificateRefs && signer.completeRevocationRefs;
        evidence.referencesTimestamp = signer.escTimestampToken.has_value();
        report.level = levelFound(evidence);
        report.hasTimestamp = signer.timestampToken.has_value();
        // Must be set before settle, which reads it to decide whether a signature without findings
        // may pass.
        report.signatureValid = signatureVerified && digestMatches;
        settle(report);
        // Copied before the report is moved away, because the counter-signatures are labelled
        // after it: "Signer 1, counter-signature 2".
        const auto parentLabel = report.label;
        reports.push_back(std::move(report));
        for (std::size_t k = 0; k < signer.counterSignatures.size(); ++k) {
            auto counter = _checkCounterSignature(parsed, signer.counterSignatures[k], signer, format, outside);
            counter.label = parentLabel + ", counter-signature " + std::to_string(k + 1);
            reports.push_back(std::move(counter));
        }
    }
    return reports;
}

// Goes through the same steps as a signer, with the parent's signature value in place of the
// document. Its verdict is its own: nothing found here is written to the parent's report. The
// caller sets the label.
core::SignatureReport RealVerificationProvider::_checkCounterSignature(const cms::ParsedCms &parsed,
                                                                       const cms::ParsedSignerInfo &counter,
                                                                       const cms::ParsedSignerInfo &parent,
                                                                       core::SignatureType format,
                                                                       const OutsideData &outside) const {
    core::SignatureReport report;
    report.format = format;
    report.signingTime = counter.signingTime;
    auto &findings = report.findings;
    // Ends an early exit in one step: adds the reason, settles, and returns a copy of the report
    // as the method's result.
    const auto finish = [&](SubIndication sub, std::string text) {
        find(findings, sub, std::move(text));
        settle(report);
        return report;
    };
    if (counter.parseError) {
        return finish(SubIndication::formatFailure, "The counter-signature cannot be read: " + *counter.parseError);
    }
    const auto hash = crypto::digestNamedBy(counter.digestAlgorithmOid);
    if (!hash) {
        return finish(SubIndication::cryptoConstraintsFailureNoPoe,
                      "The counter-signature uses a digest algorithm we cannot compute (OID " +
                          counter.digestAlgorithmOid + ").");
    }
    // What a counter-signature signs is the value of the signature it counter-signs.
    const ContentDigest countersigned = digestOf(parent.signature);
    // Only the certificates in the CMS are searched for the signer; those from outside serve later
    // as path candidates.
    const auto certIndex = cms::CmsVerifier::findSignerCertificate(counter, parsed.certificates);
    if (!certIndex) {
        return finish(SubIndication::noSigningCertificateFound,
                      "The counter-signature's certificate is not in the signature: its signer is unknown, and its "
                      "signature value cannot be checked without the signer's key.");
    }
    const auto &signerDer = parsed.certificates[*certIndex];
    bool verified = false;
    bool digestMatches = false;
    if (counter.signedAttributesDer.empty()) {
        const auto outcome = cms::CmsVerifier::verifyContentSignature(counter, *hash, countersigned, signerDer);
        if (outcome.problem) find(findings, SubIndication::sigCryptoFailure, *outcome.problem);
        verified = digestMatches = outcome.verified;
    } else {
        // A missing message digest gives false as well, so that case is told with the same finding
        // as a digest that differs.
        digestMatches = counter.messageDigest && *counter.messageDigest == countersigned(*hash);
        if (!digestMatches) {
            find(findings, SubIndication::hashFailure,
                 "The counter-signature does not sign the value of the signature it is attached to.");
        }
        const auto outcome =
            cms::CmsVerifier::verifySignerSignature(counter, *hash, counter.signedAttributesDer, signerDer);
        if (outcome.problem) find(findings, SubIndication::sigCryptoFailure, *outcome.problem);
        verified = outcome.verified;
        // Differs from the call for an ordinary signer: the content type is passed empty and the
        // last argument is true. What is signed here is a signature value, which has no content
        // type of its own.
        const auto attributeErrors = cms::CmsVerifier::checkSignedAttributes(counter, {}, signerDer, true);
        findings.insert(findings.end(), attributeErrors.begin(), attributeErrors.end());
    }
    if (!verified) {
        find(findings, SubIndication::sigCryptoFailure, "Signature did not verify against the signer's public key.");
    }
    // Proofs come only from later document timestamps in a PDF. The parent's own timestamps are
    // not passed on as proof for the counter-signature.
    const Proofs proofs(now(), outside.laterProof);
    if (const auto weak = weakDigestOf(counter, *hash)) {
        _weighDigest(findings, report.warnings, "The counter-signature", *weak, now(), proofs.earliest());
    }
    auto carried = parsed.certificates;
    carried.insert(carried.end(), outside.certificates.begin(), outside.certificates.end());
    _checkCertificate(report, signerDer, carried, outside.revocation, proofs.all());
    // Comes after the certificate check but before settle, which needs both flags.
    report.signatureValid = verified && digestMatches;
    settle(report);
    return report;
}

// For a CMS not parsed before. A parse error is turned into a VerificationException with the same
// text, so verify() returns it without its prefix.
VerificationResult RealVerificationProvider::_runCmsVerification(core::ByteView cmsBytes,
                                                                 const ContentDigest &contentDigest) const {
    cms::ParsedCms parsed;
    try {
        parsed = cms::CmsParser::parse(cmsBytes);
    } catch (const core::FormatError &e) {
        throw VerificationException(e.what());
    }
    return _checkCms(parsed, contentDigest, OutsideData{});
}

VerificationResult RealVerificationProvider::_checkCms(const cms::ParsedCms &parsed, const ContentDigest &contentDigest,
                                                       const OutsideData &outside) const {
    // Several signers may share a digest algorithm: the content is hashed once per algorithm.
    std::map<crypto::Digest, core::Bytes> digests;
    // The cache sits between the checks and the caller's hash function. With two SHA-256 signers
    // and an archive timestamp over SHA-512 the content is read twice, not three times. The map
    // lives until the checks are done, and each call gets its own copy of the digest.
    auto reports = _checkSigners(
        parsed,
        [&](crypto::Digest hash) {
            auto found = digests.find(hash);
            if (found == digests.end()) found = digests.emplace(hash, contentDigest(hash)).first;
            return found->second;
        },
        core::SignatureType::cades, outside);
    for (auto &report : reports) {
        // Set here and not in _checkSigners, because only a stand-alone CMS is known to cover the
        // whole content; _verifyPades works out the scope of each signature from its byte range.
        report.scope = {"the whole document"};
        report.scopeSaid = {core::Message{"scopeWholeDocument"}};
    }
    return _summarise(std::move(reports));
}

// The worst report decides the result and lends it signer, times, warnings and chain, so these
// belong to one signature and are not mixed. With a valid signature, an indeterminate one and an
// indeterminate document timestamp, the timestamp is passed over and the second signature decides.
VerificationResult RealVerificationProvider::_summarise(std::vector<core::SignatureReport> signatures) {
    // When there is nothing but document timestamps they have to decide, or no report would be
    // left to take the result from.
    const bool onlyTimestamps = std::all_of(signatures.begin(), signatures.end(),
                                            [](const core::SignatureReport &r) { return r.documentTimestamp; });
    const core::SignatureReport *worst = nullptr;
    for (const auto &report : signatures) {
        // A document timestamp whose own bytes are sound does not decide the verdict of the signatures.
        if (report.documentTimestamp && !onlyTimestamps && report.status != VerificationStatus::invalid) continue;
        // The comparison is strict, so among equally bad reports the first in the list is shown.
        if (worst == nullptr || severity(report.status) > severity(worst->status)) worst = &report;
    }
    VerificationResult result;
    // Happens only for an empty list, as for a PDF or XML file without signatures: the result is
    // an error rather than a pass with nothing checked.
    if (worst == nullptr) {
        result.status = VerificationStatus::error;
        result.messageSaid = _statusMessage(result.status, std::nullopt);
        result.message = core::render(*result.messageSaid, core::Language::en);
        return result;
    }
    result.status = worst->status;
    result.indication = worst->indication;
    result.subIndication = worst->subIndication;
    result.signer = worst->signer;
    result.messageSaid = _statusMessage(result.status, result.signer);
    result.message = core::render(*result.messageSaid, core::Language::en);
    result.signingTime = worst->signingTime;
    result.hasTimestamp = worst->hasTimestamp;
    result.certificateValid = worst->certificateValid;
    result.signatureValid = worst->signatureValid;
    result.warnings = worst->warnings;
    result.errors = worst->errors;
    result.chain = worst->chain;
    // Must stay last: `worst` points into this vector, and the fields above are copied from it
    // before the vector is given away.
    result.signatures = std::move(signatures);
    return result;
}

// Works in stages that build on each other: find the signatures, parse them and note which digests
// are needed, hash the file once, judge the document timestamps, and then judge the signatures
// with the time those timestamps prove.
VerificationResult RealVerificationProvider::_verifyPades(const core::VerificationRequest &request) const {
    const fs::path file = request.filePath;
    requireReadableFile(file);
    // Readers accept the header anywhere in the first kilobyte. A file without one may still be a
    // PDF whose first bytes were damaged: its signatures then say so.
    const bool header = core::toString(readPrefix(file, 1024)).find("%PDF-") != std::string::npos;
    const std::string noHeader = "File does not look like a PDF (missing %PDF header).";
    std::vector<pdf::PadesExtractedSignature> extracted;
    try {
        // If the extractor fails on a file without a header, the missing header is the better
        // explanation. With a header its own error goes on to verify(), which adds the prefix.
        extracted = pdf::PadesExtractor::extractAllFile(file);
    } catch (const core::FormatError &) {
        if (!header) throw VerificationException(noHeader);
        throw;
    }
    // A file without a header and without signatures is simply not a PDF. If signatures were
    // found, the work goes on and each one receives a finding about the header.
    if (!header && extracted.empty()) throw VerificationException(noHeader);

    // Every signature's CMS is read first, so that the digests of all of them come from one pass
    // over the file, however many signatures it holds.
    struct Entry {
        // Both stay empty for a document timestamp and for a bare PKCS#1 value, which are handled
        // by their own branches. Otherwise one of them is set, and a problem that is an empty text
        // means that the extractor's errors already explain it.
        std::optional<cms::ParsedCms> parsed;
        std::optional<std::string> problem;
    };
    std::vector<Entry> entries(extracted.size());
    // Runs parallel to `extracted`, as `entries` does, so the same index leads to the signature,
    // its parsed form and its token.
    std::vector<std::optional<cms::TimestampToken>> documentTokens(extracted.size());
    std::vector<pdf::DigestRequest> requests;
    // Leads from a signature and a hash to the place in `requests`, which is also the place of the
    // answer in `digests`. The requests must therefore not be reordered after this.
    std::map<std::pair<std::size_t, crypto::Digest>, std::size_t> requestIndex;
    const auto ask = [&](std::size_t i, crypto::Digest hash) {
        // Two signers that both use SHA-256 in one signature share a request. The byte range
        // belongs to the signature, so the same hash for another signature is a request of its
        // own.
        if (requestIndex.contains({i, hash})) return;
        requestIndex[{i, hash}] = requests.size();
        requests.push_back({extracted[i].byteRange, hash});
    };
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        const auto &signature = extracted[i];
        if (signature.documentTimestamp) {
            // A document timestamp's imprint is the hash of its byte range by the token's own algorithm.
            const auto &token = documentTokens[i].emplace(cms::TimestampVerifier::read(signature.cms, anchorDers_));
            // A token whose imprint hash is unknown requests nothing. The look-ups below are made
            // only when the hash is known, so they find their entry.
            if (token.imprintHash) ask(i, *token.imprintHash);
            continue;
        }
        if (signature.cms.empty() && !signature.errors.empty()) {
            entries[i].problem = std::string();  // the signature's own errors say why there is nothing to read
            continue;
        }
        if (signature.subFilter == kRsaSha1SubFilter) {
            // The digest is named only inside the signature value: the usual ones are made.
            for (const auto hash : kRsaSha1Digests) ask(i, hash);
            continue;
        }
        try {
            entries[i].parsed = cms::CmsParser::parse(signature.cms);
        } catch (const core::FormatError &e) {
            // Noted rather than thrown, so that the remaining signatures are still read; it
            // becomes a finding in this signature's report.
            entries[i].problem = e.what();
            continue;
        }
        if (signature.subFilter == kPkcs7Sha1SubFilter) {
            // The CMS signs the SHA-1 digest of the signed bytes, which it carries as its content.
            ask(i, crypto::Digest(crypto::Digest::Id::sha1));
            continue;
        }
        for (const auto &signer : entries[i].parsed->signerInfos) {
            // An algorithm that cannot be computed is passed over here; _checkSigners tells the
            // reader about it.
            if (const auto hash = crypto::digestNamedBy(signer.digestAlgorithmOid)) ask(i, *hash);
        }
    }
    // The answers come back in the order of the requests. After this point the signed bytes are
    // not hashed again.
    const auto digests = pdf::PadesExtractor::digestSignedContents(file, requests);
    const auto store = pdf::DssReader::readFile(file);

    // Document timestamps first, newest first: each valid one proves that everything before it,
    // the timestamps of earlier revisions included, existed at its time.
    struct DocumentStamp {
        int revision = 0;
        core::TimestampReport report;
    };
    std::vector<DocumentStamp> stamps;
    // Counts only timestamps of strictly later revisions that passed. With document timestamps in
    // revisions 3 and 5, the one in 5 gets no proof, the one in 3 gets the time of 5, and a
    // signature in revision 2 gets the earlier of the two. `stamps` must already hold the later
    // ones, hence the newest-first order.
    const auto laterProof = [&](int revision) {
        Proofs proofs(now());
        for (const auto &stamp : stamps) {
            if (stamp.revision > revision) proofs.add(stamp.report);
        }
        return proofs.earliest();
    };
    std::map<std::size_t, core::TimestampReport> stampReports;
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        if (!extracted[i].documentTimestamp) continue;
        auto report = _checkTimestamp(
            *documentTokens[i], "document",
            [&](crypto::Digest hash) {
                // at() finds its entry because _checkTimestamp asks only for the token's own
                // imprint hash, which was requested above.
                return digests.at(requestIndex.at({i, hash}));
            },
            laterProof(extracted[i].revision));
        std::vector<Finding> problems;
        for (const auto &error : extracted[i].errors) problems.push_back({SubIndication::formatFailure, error});
        // The extractor's errors concern the place of the timestamp in the file. They must count
        // before the timestamp is stored, or laterProof would take a misplaced one as proof.
        failTimestamp(report, problems);
        // Stored twice: a copy with its revision, to prove older parts and to be listed as archive
        // timestamp, and then the report itself under its index, for its own entry. The copy has
        // to be made before the move.
        stamps.push_back({extracted[i].revision, report});
        stampReports.emplace(i, std::move(report));
    }

    std::vector<core::SignatureReport> reports;
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        const auto &signature = extracted[i];
        std::vector<core::SignatureReport> found;
        if (signature.documentTimestamp) {
            core::SignatureReport report;
            report.documentTimestamp = true;
            report.hasTimestamp = true;
            report.signingTime = documentTokens[i]->genTime;
            const auto &token = *documentTokens[i];
            // Concerns the bytes alone: the token's signature holds and it covers the document.
            // Whether its TSA is trusted shows in the token's findings, which settle takes over.
            report.signatureValid =
                token.signatureVerified && token.imprintHash &&
                cms::TimestampVerifier::covers(token, digests.at(requestIndex.at({i, *token.imprintHash})));
            report.timestamps.push_back(stampReports.at(i));
            found.push_back(std::move(report));
        } else if (entries[i].problem) {
            core::SignatureReport report;
            // An empty text adds nothing here; the extractor's errors join the findings in the
            // common part below.
            if (!entries[i].problem->empty()) find(report.findings, SubIndication::formatFailure, *entries[i].problem);
            found.push_back(std::move(report));
        } else {
            auto outside = outsideData(store, signature, laterProof(signature.revision));
            // Asks only whether a later document timestamp exists, not whether it passed, as the
            // level describes the form of the signature. A signature with revision 0 is left out,
            // here and when the archive timestamps are added below.
            outside.archived = std::any_of(stamps.begin(), stamps.end(), [&](const DocumentStamp &stamp) {
                return stamp.revision > signature.revision && signature.revision > 0;
            });
            const ContentDigest signedBytes = [&](crypto::Digest hash) {
                // A digest that was not requested above comes back as empty bytes, which match no
                // digest, instead of starting another pass over the file.
                const auto at = requestIndex.find({i, hash});
                return at == requestIndex.end() ? core::Bytes{} : digests.at(at->second);
            };
            try {
                if (signature.subFilter == kRsaSha1SubFilter) {
                    core::Bytes value;
                    try {
                        // For this kind the signature's bytes are not a CMS but a DER OCTET STRING
                        // around the PKCS#1 value, so it is unwrapped first. decodeExact is used
                        // so that the whole input has to be that one element.
                        value = asn1::readOctetStringValue(asn1::decodeExact(signature.cms));
                    } catch (const std::exception &) {
                        throw VerificationException("The signature value is not a DER OCTET STRING.");
                    }
                    found.push_back(_checkRsaPkcs1Signature(value, signature.certificates, signedBytes, outside));
                } else if (signature.subFilter == kPkcs7Sha1SubFilter) {
                    const auto &parsed = *entries[i].parsed;
                    const auto sha1 = signedBytes(crypto::Digest(crypto::Digest::Id::sha1));
                    const core::Bytes carried = parsed.encapsulatedContent.value_or(core::Bytes{});
                    // Two links are needed here: the signer signs the digest inside the CMS, and
                    // that digest must be the one of the document. This tests the second;
                    // _checkSigners tests the first, with the carried bytes as its content.
                    const bool carriesDigest = parsed.encapsulatedContent && carried == sha1;
                    found = _checkSigners(parsed, digestOf(carried), core::SignatureType::pades, outside);
                    for (auto &report : found) {
                        if (carriesDigest) continue;
                        find(report.findings, SubIndication::hashFailure,
                             "The SHA-1 digest the signature carries is not that of the signed bytes of the document.");
                        // _checkSigners has already set this flag and settled the report, as the
                        // signature over the carried digest may well hold. The flag is withdrawn
                        // here, and the settle at the end of the loop brings the verdict into
                        // line.
                        report.signatureValid = false;
                    }
                } else {
                    found = _checkSigners(*entries[i].parsed, signedBytes, core::SignatureType::pades, outside);
                }
            } catch (const VerificationException &e) {
                // One broken signature does not hide the others.
                if (extracted.size() == 1) throw;
                core::SignatureReport report;
                // In a PDF with several signatures the error becomes this one's finding; with a
                // single signature it ends the verification, since there is nothing else to show.
                find(report.findings, SubIndication::formatFailure, e.message());
                found.push_back(std::move(report));
            }
        }
        for (std::size_t k = 0; k < found.size(); ++k) {
            auto &report = found[k];
            report.format = core::SignatureType::pades;
            // The newest signature comes first in the list, so numbers are counted from the end:
            // of three unnamed signatures the first in the list is "Signature 3" and the last
            // "Signature 1".
            report.label =
                signature.fieldName.empty() ? "Signature " + std::to_string(extracted.size() - i) : signature.fieldName;
            if (found.size() > 1) report.label += " (signer " + std::to_string(k + 1) + ")";
            report.revision = signature.revision;
            // A signature that does not cover the whole file names the revision it covers and how
            // many there are, for example 2 of 3, so a reader can tell that something was added
            // afterwards.
            report.scopeSaid = {
                signature.coversWholeDocument
                    ? core::Message{"scopeWholeDocument"}
                    : core::Message{"scopeRevision",
                                    {std::to_string(signature.revision), std::to_string(signature.revisionCount)}}};
            report.scope = {core::render(report.scopeSaid.front(), core::Language::en)};
            // Added after the branches above, because some reports there are already settled; the
            // settle below judges them again with these findings.
            for (const auto &error : signature.errors) find(report.findings, SubIndication::formatFailure, error);
            if (!header) {
                find(report.findings, SubIndication::formatFailure,
                     "The document's PDF header is missing: its first bytes were changed.");
            }
            report.warnings.insert(report.warnings.end(), signature.warnings.begin(), signature.warnings.end());
            if (!signature.documentTimestamp) {
                // The document timestamps of later revisions are this signature's archive
                // timestamps: one that does not pass is left out of its judgement.
                for (const auto &stamp : stamps) {
                    if (stamp.revision > signature.revision && signature.revision > 0) {
                        auto archive = stamp.report;
                        // A copy, because the same document timestamp may serve several older
                        // signatures. addTimestamp adds a warning if it did not pass and leaves
                        // the signature's findings alone.
                        addTimestamp(report, std::move(archive));
                    }
                }
            }
            // The one place where each report of a PDF gets its final verdict. A change after
            // signing that alters what is shown keeps the signature from passing, though its own
            // bytes are intact.
            settle(report, !signature.changedAfterSigning);
            reports.push_back(std::move(report));
        }
    }
    return _summarise(std::move(reports));
}

// The XML reader has already checked references and signature values; here its results are judged
// together with timestamps, certificate and level. The stages follow _checkSigners, so a change to
// the order of proofs belongs in both.
VerificationResult RealVerificationProvider::_verifyXades(const core::VerificationRequest &request) const {
    requireReadableFile(request.filePath);
    std::vector<core::SignatureReport> reports;
    for (const auto &checked : xml::XadesVerifier::verifyAllFile(request.filePath)) {
        core::SignatureReport report;
        report.format = core::SignatureType::xades;
        report.label = checked.label;
        report.scope = checked.scope;
        for (const auto &part : checked.scope) {
            // Keeps scopeSaid the same length as scope. A part that is not the whole document has
            // no message of its own, so an empty one holds its place and the text in scope is what
            // describes it.
            report.scopeSaid.push_back(part == "the whole document" ? core::Message{"scopeWholeDocument"}
                                                                    : core::Message{});
        }
        report.findings = checked.problems;
        report.warnings = checked.warnings;
        report.signingTime = checked.signingTime;
        // Both are needed: the value may hold over the signature's own data while a referenced
        // part has changed, and the other way round.
        report.signatureValid = checked.signatureValid && checked.referencesValid;
        // Archive timestamps, newest first, then the signature timestamps: each valid timestamp
        // proves that what it covers existed at its time.
        Proofs proofs(now());
        std::vector<core::TimestampReport> archives(checked.archiveTimestamps.size());
        for (std::size_t k = archives.size(); k-- > 0;) {
            const auto &archive = checked.archiveTimestamps[k];
            // The digest was computed beforehand under one algorithm. If the token asks for
            // another, the lambda returns empty bytes and the timestamp is told as not covering
            // the data.
            archives[k] = _checkTimestamp(
                cms::TimestampVerifier::read(archive.token, anchorDers_), "archive",
                [&](crypto::Digest hash) { return hash == archive.hash ? archive.coveredDigest : core::Bytes{}; },
                proofs.earliest());
            proofs.add(archives[k]);
        }
        // SigAndRefsTimeStamps cover the signature and its references: they prove time too.
        std::vector<core::TimestampReport> referencesStamps;
        // Each of these is judged against the archive timestamps only. They are added to the
        // proofs after the loop, so they do not vouch for one another.
        for (const auto &timestamp : checked.sigAndRefsTimestamps) {
            referencesStamps.push_back(_checkTimestamp(cms::TimestampVerifier::read(timestamp.token, anchorDers_),
                                                       "references", digestOf(timestamp.covered), proofs.earliest()));
        }
        for (const auto &stamp : referencesStamps) proofs.add(stamp);
        std::vector<core::TimestampReport> stamps;
        for (const auto &timestamp : checked.signatureTimestamps) {
            stamps.push_back(_checkTimestamp(cms::TimestampVerifier::read(timestamp.token, anchorDers_), "signature",
                                             digestOf(timestamp.covered), proofs.earliest()));
        }
        // Added in a loop of their own for the same reason: the signature timestamps stand side by
        // side and none covers another.
        for (const auto &stamp : stamps) proofs.add(stamp);
        // Comes after the timestamps have been judged, since a proof from before the sunset turns
        // the finding into a warning.
        for (const auto weak : checked.weakDigests) {
            _weighDigest(report.findings, report.warnings, "The signature", weak, now(), proofs.earliest());
        }
        auto carried = checked.otherCertificates;
        carried.insert(carried.end(), checked.certificateValues.begin(), checked.certificateValues.end());
        // The order of the two members matters, OCSP answers first and CRLs second, as the braces
        // fill them by position.
        const EmbeddedRevocation embedded{checked.ocspValues, checked.crlValues};
        // The value was checked with a key that stands in the signature itself, which shows that
        // the data is intact but not whose key it is. The case therefore ends with a finding and
        // not with a pass.
        if (!checked.certificate && checked.keyValueOnly) {
            find(report.findings, SubIndication::noSigningCertificateFound,
                 "The signature names only its key, no certificate: its signer is unknown, though the signature "
                 "value holds.");
        } else if (!checked.certificate) {
            find(report.findings, SubIndication::noSigningCertificateFound,
                 "No X509Certificate found in <ds:KeyInfo>.");
        } else {
            // Unlike a bare XML signature, an XAdES signature names a signer: only a certificate
            // that anchors in our trust list establishes who that is.
            _checkCertificate(report, *checked.certificate, carried, embedded, proofs.all());
            // Told only when there is a certificate whose key could have verified the value; in
            // the branches above the missing certificate is the reason given.
            if (!checked.signatureValid) {
                find(report.findings, SubIndication::sigCryptoFailure,
                     "Signature did not verify against the signer's public key.");
            }
        }
        for (auto &stamp : stamps) addTimestamp(report, std::move(stamp));
        for (auto &stamp : referencesStamps) addTimestamp(report, std::move(stamp));
        for (auto &archive : archives) addTimestamp(report, std::move(archive));
        if (checked.certificate) {
            // Added after the certificate check, which received the signer's certificate
            // separately. The level needs it in the list, because carriesValidationData compares
            // the chain, signer included, with what the signature carries.
            carried.push_back(*checked.certificate);
            LevelEvidence evidence;
            evidence.signatureTimestamp = !checked.signatureTimestamps.empty();
            // Asks for more than the CMS road does: the signature must also have both of its value
            // properties. report.chain is tested before it is used, as a certificate that could
            // not be read leaves it unset.
            evidence.validationData = checked.hasCertificateValues && checked.hasRevocationValues && report.chain &&
                                      carriesValidationData(*report.chain, carried,
                                                            !embedded.ocspResponses.empty() || !embedded.crls.empty());
            evidence.archiveTimestamp = !checked.archiveTimestamps.empty();
            evidence.completeReferences = checked.hasCompleteCertificateRefs && checked.hasCompleteRevocationRefs;
            evidence.referencesTimestamp = !checked.sigAndRefsTimestamps.empty();
            report.level = levelFound(evidence);
        }
        // Speaks of signature timestamps alone; archive and reference timestamps appear in the
        // report's list but do not set this flag.
        report.hasTimestamp = !checked.signatureTimestamps.empty();
        // Content that is shown but not signed keeps the signature from passing even if each check
        // above succeeded.
        settle(report, !checked.showsUnsignedContent);
        reports.push_back(std::move(report));
    }
    return _summarise(std::move(reports));
}

}  // namespace tavrel::verify
