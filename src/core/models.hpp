// The records that cross subsystem boundaries. Plain immutable-by-convention values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/messages.hpp"
#include "core/time.hpp"
#include "core/verdict.hpp"

namespace tavrel::core {

struct TokenInfo {
    std::string id;  // "slot-<decimal slot id>", or "mock-token-001"
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    TokenSlotState state = TokenSlotState::tokenPresent;
    long long slotIndex = 0;
    bool isHardware = false;
    // The token's CK_TOKEN_INFO flags, so that every front end can tell a PIN pad (no PIN to ask
    // for) and warn before the last PIN attempt. All false for tokens that are not PKCS#11.
    bool tokenInitialized = false;             // CKF_TOKEN_INITIALIZED
    bool protectedAuthenticationPath = false;  // CKF_PROTECTED_AUTHENTICATION_PATH: the PIN is typed on the reader
    bool userPinCountLow = false;              // CKF_USER_PIN_COUNT_LOW
    bool userPinFinalTry = false;              // CKF_USER_PIN_FINAL_TRY
    bool userPinLocked = false;                // CKF_USER_PIN_LOCKED
    bool userPinToBeChanged = false;           // CKF_USER_PIN_TO_BE_CHANGED

    TokenInfo withState(TokenSlotState newState) const {
        TokenInfo copy = *this;
        copy.state = newState;
        return copy;
    }
    friend bool operator==(const TokenInfo &, const TokenInfo &) = default;
};

struct CertificateInfo {
    std::string id;  // lowercase hex CKA_ID, else the thumbprint
    std::string subject;
    std::string issuer;
    std::string serialNumber;
    DateTime notBefore{};
    DateTime notAfter{};
    std::string keyAlgorithm;
    int keySize = 0;
    std::vector<std::string> keyUsages;
    std::string thumbprint;  // SHA-1 of the DER, upper-case hex
    Bytes derBytes;
    std::string tokenId;
    bool isQualified = false;

    std::string subjectCN() const;
    std::string issuerCN() const;
    bool isExpired(DateTime now) const { return now > notAfter; }
    bool isNotYetValid(DateTime now) const { return now < notBefore; }
    bool isExpired(const Clock &clock = SystemClock::instance()) const { return isExpired(clock.now()); }
    bool isNotYetValid(const Clock &clock = SystemClock::instance()) const { return isNotYetValid(clock.now()); }

    friend bool operator==(const CertificateInfo &, const CertificateInfo &) = default;
};

// The common name of a one-line distinguished name ("C=TR,O=...,CN=..."): the text after the
// first "CN=" up to the next comma; the whole name when it has none.
std::string commonNameOf(const std::string &distinguishedName);

// Where a PDF signature shows itself: a rectangle on a page, in PDF points from the page's
// lower-left corner, with the signer's name, the time and the reason, and an optional picture.
struct VisibleSignature {
    int page = 1;  // 1 = the first page
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<std::string> imagePath;  // a PNG file
    Language language = Language::en;      // of the stamp's labels and date

    friend bool operator==(const VisibleSignature &, const VisibleSignature &) = default;
};

// How much of the token's PIN counter a login may risk. A web page must never be what locks a card.
enum class PinRisk {
    any,
    // A PIN the person typed for a web page: never at the last try or on a locked PIN.
    notFinalTry,
    // A PIN a web page sent: neither, nor once the token counts wrong tries.
    notCountLow,
};

struct SigningRequest {
    std::string id;  // UUID v4
    std::string filePath;
    std::string fileName;
    CertificateInfo certificate;
    SignatureType signatureType = SignatureType::cades;
    SignatureLevel signatureLevel = SignatureLevel::baseline_b;
    HashAlgorithm hashAlgorithm = HashAlgorithm::sha256;
    std::optional<std::string> reason;
    std::optional<std::string> location;
    // PDF only: without it the signature is invisible.
    std::optional<VisibleSignature> visibleSignature;
    // Where the signed file goes; none: the configured output folder, else beside the input.
    std::optional<std::string> outputFolder;
    // Checked against the token's flags under the token's lock, just before the login.
    PinRisk pinRisk = PinRisk::any;
};

struct SigningResult {
    bool success = true;
    std::string outputPath;
    // The level the written signature has, which is never more than it holds (a PDF asked for an
    // extended level gets LT, and a warning says so).
    SignatureLevel level = SignatureLevel::baseline_b;
    // What the person should know about a signature that was written nevertheless.
    std::vector<std::string> warnings;
};

struct VerificationRequest {
    std::string filePath;
    std::optional<std::string> signatureFilePath;
    std::optional<SignatureType> signatureType;  // none: the file's bytes decide
    // Judge as of this moment, with the proofs of existence the document carries; none: now.
    std::optional<DateTime> validationTime;
};

struct CertificateChainInfo {
    std::vector<CertificateInfo> certificates;  // signer first
    bool isComplete = false;
    bool isTrusted = false;
    std::optional<std::string> trustAnchor;
};

// One timestamp token as verification found it: over a signature's value ("signature") or, in a
// PDF, over the document's bytes ("document").
struct TimestampReport {
    std::string kind;
    std::optional<DateTime> time;  // the token's genTime
    std::string tsa;               // the TSA certificate's subject CN
    VerificationStatus status = VerificationStatus::indeterminate;
    Indication indication = Indication::indeterminate;
    std::optional<SubIndication> subIndication;
    std::vector<std::string> errors;    // the faults that make the token TOTAL-FAILED
    std::vector<std::string> warnings;  // the reason of an INDETERMINATE token first
    // What the checks found, each with its sub-indication: the verdict above is made from them.
    std::vector<Finding> findings;
};

// One signature of a document as verification found it. A document may hold several (the
// signers of one CMS, the ds:Signature elements of an XML document, the signatures of a PDF).
struct SignatureReport {
    SignatureType format = SignatureType::cades;
    std::string label;  // which signature: "Signer 1", the PDF field name, the ds:Signature's Id
    VerificationStatus status = VerificationStatus::indeterminate;
    Indication indication = Indication::indeterminate;
    std::optional<SubIndication> subIndication;
    std::optional<CertificateInfo> signer;
    std::optional<DateTime> signingTime;
    bool hasTimestamp = false;
    bool certificateValid = false;
    bool signatureValid = false;
    bool documentTimestamp = false;     // a PDF document timestamp rather than a signature
    std::vector<std::string> warnings;  // the reason of an INDETERMINATE signature first
    std::vector<std::string> errors;    // only the faults that make the signature TOTAL-FAILED
    // What the checks found, each with its sub-indication: status, indication, errors and the
    // reason among the warnings are made from them.
    std::vector<Finding> findings;
    std::optional<CertificateChainInfo> chain;
    std::vector<std::string> scope;  // what the signature covers, in words
    // The same, as the catalogue tells it: one per scope entry, in order; an entry with an empty
    // identifier (an element's path, say) is shown as its text.
    std::vector<Message> scopeSaid;
    std::optional<int> revision;  // PDF: the revision the signature covers (1 = the first)
    std::vector<TimestampReport> timestamps;
    // The level the signature's contents reach (B, T, LT, LTA, C, X, XL), whatever their validity;
    // none for a document timestamp or a signature that could not be read.
    std::optional<SignatureLevel> level;
};

struct VerificationResult {
    VerificationStatus status = VerificationStatus::indeterminate;
    Indication indication = Indication::indeterminate;
    std::optional<SubIndication> subIndication;
    std::string message;
    std::optional<Message> messageSaid;  // the same, as the catalogue tells it
    std::optional<CertificateInfo> signer;
    std::optional<DateTime> signingTime;
    bool hasTimestamp = false;
    bool certificateValid = false;
    bool signatureValid = false;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::optional<CertificateChainInfo> chain;
    // Every signature found, in the document's order (a PDF's newest first); the fields above
    // describe the worst of them.
    std::vector<SignatureReport> signatures;
    // An enveloping signature: the file that carries the signed document, which can be saved.
    std::optional<std::string> enclosingSignature;

    // The verdict above as one signature's report: what a front end shows when there is at most
    // one signature (the first signature's label, scope and timestamps, the overall fields).
    SignatureReport asReport() const;
};

struct LogEntry {
    std::string id;
    DateTime ts{};
    LogLevel level = LogLevel::info;
    std::string source;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> stack;

    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

}  // namespace tavrel::core
