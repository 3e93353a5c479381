// tavrel-cli verify FILE [--signature SIG] [--format auto|cades|pades|xades] [--anchors DIR]
// Exit code 0 only for a valid signature; 1 for every other verdict and for failures.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "cli/activity_log.hpp"
#include "cli/commands.hpp"
#include "cli/person_messages.hpp"
#include "cli/record_json.hpp"
#include "core/text.hpp"
#include "platform/driver_locations.hpp"
#include "settings/shared_prefs_settings_repository.hpp"
#include "trust/trust_store_service.hpp"
#include "trust/trusted_certificate_store.hpp"
#include "trust/user_anchor_store.hpp"
#include "verify/real_verification_provider.hpp"

namespace tavrel::cli {
namespace {

// Holds the options as typed. An empty string stands for an option that was not given, and
// runVerify tests for that before it reads one. The format and the moment are kept as text and
// parsed in runVerify, so a bad value is reported from there as a UsageError.
struct VerifyOptions {
    std::string file;
    std::string signature;
    std::string format;
    std::string anchors;
    std::string at;
    bool requireRevocation = false;
};

// The thumbprints of the anchors the person added, to tell their chains apart from the others.
std::vector<std::string> userAnchorThumbprints;

// Whether a trusted chain ends in one of the person's own anchors.
bool endsInUserAnchor(const core::CertificateChainInfo &chain) {
    // An untrusted chain does not count even if it ends in a certificate the person added. The
    // empty test has to come before back(), which is undefined on an empty vector.
    if (!chain.isTrusted || chain.certificates.empty()) return false;
    // Just the last certificate is compared, so this relies on the chain being stored with its
    // anchor at the end. An added certificate further down the chain makes no difference.
    const auto &last = chain.certificates.back().thumbprint;
    return std::find(userAnchorThumbprints.begin(), userAnchorThumbprints.end(), last) != userAnchorThumbprints.end();
}

// A missing chain becomes JSON null, while a chain without certificates becomes an object with an
// empty array, so a reader of the output can tell the two apart.
nlohmann::ordered_json chainToJson(const std::optional<core::CertificateChainInfo> &chain) {
    if (!chain) return nullptr;
    auto certificates = nlohmann::ordered_json::array();
    for (const auto &c : chain->certificates) certificates.push_back(certificateToJson(c));
    // Each inner pair starts with a string, which makes the JSON library build an object here and
    // not an array of arrays. The ordered type keeps the keys in the sequence written.
    return {{"certificates", std::move(certificates)},
            {"isComplete", chain->isComplete},
            {"isTrusted", chain->isTrusted},
            {"trustAnchor",
             chain->trustAnchor ? nlohmann::ordered_json(*chain->trustAnchor) : nlohmann::ordered_json(nullptr)},
            {"trustAnchorAddedByYou", endsInUserAnchor(*chain)}};
}

nlohmann::ordered_json timeToJson(const std::optional<core::DateTime> &time) {
    // Both branches are wrapped in the JSON type because the conditional operator needs one common
    // type. An absent time keeps its key in the output, with null as the value.
    return time ? nlohmann::ordered_json(core::formatIsoUtc(*time)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json subIndicationToJson(const std::optional<core::SubIndication> &sub) {
    return sub ? nlohmann::ordered_json(std::string(core::name(*sub))) : nlohmann::ordered_json(nullptr);
}

// With no timestamps the result is an empty array, not null, so a consumer can loop over it
// without a test.
nlohmann::ordered_json timestampsToJson(const std::vector<core::TimestampReport> &timestamps) {
    auto list = nlohmann::ordered_json::array();
    for (const auto &t : timestamps) {
        list.push_back({{"kind", t.kind},
                        {"time", timeToJson(t.time)},
                        {"tsa", t.tsa},
                        {"status", std::string(core::name(t.status))},
                        {"indication", std::string(core::name(t.indication))},
                        {"subIndication", subIndicationToJson(t.subIndication)},
                        {"errors", t.errors},
                        {"warnings", t.warnings}});
    }
    return list;
}

// Fields that may be absent are written as null and not left out, so an object for a signature has
// the same keys whatever was found in it.
nlohmann::ordered_json signatureToJson(const core::SignatureReport &s) {
    nlohmann::ordered_json j;
    j["format"] = std::string(core::name(s.format));
    j["label"] = s.label;
    j["documentTimestamp"] = s.documentTimestamp;
    j["status"] = std::string(core::name(s.status));
    j["indication"] = std::string(core::name(s.indication));
    j["subIndication"] = subIndicationToJson(s.subIndication);
    j["signer"] = s.signer ? certificateToJson(*s.signer) : nlohmann::ordered_json(nullptr);
    j["signingTime"] = timeToJson(s.signingTime);
    j["hasTimestamp"] = s.hasTimestamp;
    j["certificateValid"] = s.certificateValid;
    j["signatureValid"] = s.signatureValid;
    j["scope"] = s.scope;
    j["revision"] = s.revision ? nlohmann::ordered_json(*s.revision) : nlohmann::ordered_json(nullptr);
    j["warnings"] = s.warnings;
    j["errors"] = s.errors;
    j["chain"] = chainToJson(s.chain);
    j["timestamps"] = timestampsToJson(s.timestamps);
    j["level"] = s.level ? nlohmann::ordered_json(std::string(core::name(*s.level))) : nlohmann::ordered_json(nullptr);
    return j;
}

// Writes the overall verdict first and then one object per signature, through the same helpers, so
// equally named fields have the same shape at both levels. The moment comes in as an argument
// because it belongs to the request; runVerify passes on what --at gave.
nlohmann::ordered_json resultToJson(const core::VerificationResult &r, const std::optional<core::DateTime> &at,
                                    core::Language language) {
    nlohmann::ordered_json j;
    j["status"] = std::string(core::name(r.status));
    j["indication"] = std::string(core::name(r.indication));
    j["subIndication"] = subIndicationToJson(r.subIndication);
    j["validationTime"] = timeToJson(at);  // null: judged as of now
    j["message"] = r.message;
    j["signer"] = r.signer ? certificateToJson(*r.signer) : nlohmann::ordered_json(nullptr);
    j["signingTime"] = timeToJson(r.signingTime);
    j["hasTimestamp"] = r.hasTimestamp;
    j["certificateValid"] = r.certificateValid;
    j["signatureValid"] = r.signatureValid;
    j["warnings"] = r.warnings;
    j["errors"] = r.errors;
    j["chain"] = chainToJson(r.chain);
    auto signatures = nlohmann::ordered_json::array();
    for (const auto &s : r.signatures) signatures.push_back(signatureToJson(s));
    j["signatures"] = std::move(signatures);
    // What the person reads, in their language, beside the fixed English texts above.
    j["messageId"] = r.messageSaid ? nlohmann::ordered_json(r.messageSaid->id) : nlohmann::ordered_json(nullptr);
    // Without a message that can be rendered, this repeats the plain message. The key is therefore
    // present even when messageId is null.
    j["localized"] = {{"message", r.messageSaid ? core::render(*r.messageSaid, language) : r.message}};
    return j;
}

// Names, labels, scopes and messages can come from the document: printed escaped, so a document
// cannot send escape sequences to the terminal.
std::string shown(std::string_view text) {
    return core::escapeControlCharacters(text);
}

// "INDETERMINATE, NO_CERTIFICATE_CHAIN_FOUND": the standard's names of a verdict.
template <typename Report>
std::string indicationText(const Report &r) {
    // Works for the overall result, a signature and a timestamp alike, since it needs nothing but
    // the two indication fields. Without a sub-indication the text is the first name alone, with
    // no comma.
    std::string text(core::name(r.indication));
    if (r.subIndication) text += ", " + std::string(core::name(*r.subIndication));
    return text;
}

// Prints the details of one signature, each line starting with the given indent: none for a single
// signature, two spaces below a numbered heading. A value that is absent mostly just drops its
// line; a missing timestamp is stated.
void printSignature(const core::SignatureReport &s, const CliContext &ctx, const std::string &indent) {
    if (s.revision) ctx.printLine(indent + "Revision: " + std::to_string(*s.revision));
    if (!s.scope.empty()) {
        std::string covers;
        // The separator goes before each part except the first, so the parts "a" and "b" give "a;
        // b". Escaping follows once, on the joined text.
        for (const auto &part : s.scope) covers += (covers.empty() ? "" : "; ") + part;
        ctx.printLine(indent + "Covers: " + shown(covers));
    }
    if (s.signer) ctx.printLine(indent + "Signer: " + shown(s.signer->subject));
    if (s.signingTime) ctx.printLine(indent + "Signing time: " + core::formatIsoLocal(*s.signingTime));
    if (s.level) {
        ctx.printLine(indent + "Signature level: " + std::string(core::label(*s.level)) + " (" +
                      std::string(core::description(*s.level)) + ")");
    }
    // A document timestamp is itself a proof of time, so it is not reported as lacking one.
    if (s.timestamps.empty() && !s.documentTimestamp) ctx.printLine(indent + "Timestamp: none");
    for (const auto &t : s.timestamps) {
        // An archive timestamp keeps the signature and its validation data, a references timestamp
        // the signature and its complete references; the others prove its time.
        const std::string what = t.kind == "archive"      ? "Archive timestamp"
                                 : t.kind == "references" ? "References timestamp"
                                                          : "Timestamp";
        // The short line needs both a valid status and a time. A token that is valid but has no
        // time falls through to the line with its status and indication, because there is no
        // moment to print.
        if (t.status == core::VerificationStatus::valid && t.time) {
            const std::string at = t.kind == "archive"      ? "Archive-timestamped at "
                                   : t.kind == "references" ? "References timestamped at "
                                                            : "Timestamped at ";
            ctx.printLine(indent + at + core::formatIsoLocal(*t.time) + " by " + shown(t.tsa));
            continue;
        }
        std::string line = indent + what + ": " + std::string(core::name(t.status)) + " (" + indicationText(t) + ")";
        if (!t.tsa.empty()) line += " (TSA: " + shown(t.tsa) + ")";
        // Errors take precedence over warnings, and just the first reason is shown to keep this to
        // one line. With two errors and one warning, the first error appears; the JSON output
        // carries the full lists.
        const auto &reasons = t.errors.empty() ? t.warnings : t.errors;
        if (!reasons.empty()) line += ' ' + shown(reasons.front());
        ctx.printLine(line);
    }
    if (s.chain) {
        std::string line = indent + "Chain: ";
        line += s.chain->isComplete ? "complete" : "incomplete";
        line += s.chain->isTrusted ? ", trusted" : ", not trusted";
        if (s.chain->trustAnchor) {
            // The remark about an added anchor depends on more than the anchor's name:
            // endsInUserAnchor also requires the chain to be trusted and compares thumbprints, so
            // an anchor of the same name does not trigger it.
            line += " (anchor: " + shown(*s.chain->trustAnchor) +
                    (endsInUserAnchor(*s.chain) ? ", one you added with `trust add`" : "") + ")";
        }
        ctx.printLine(line);
        for (std::size_t i = 0; i < s.chain->certificates.size(); ++i) {
            // Numbering starts at 1 and follows the stored order, so the certificate at index 0 is
            // printed as "1." and the end of the chain comes last.
            ctx.printLine(indent + "  " + std::to_string(i + 1) + ". " + shown(s.chain->certificates[i].subject));
        }
    }
    for (const auto &e : s.errors) ctx.printLine(indent + "Error: " + shown(e));
    for (const auto &w : s.warnings) ctx.printLine(indent + "Warning: " + shown(w));
}

// Prints the overall verdict and then the signatures. The line with the moment appears when one
// was asked for; without it, the verdict is as of now.
void printResult(const core::VerificationResult &r, const std::optional<core::DateTime> &at, const CliContext &ctx) {
    ctx.printLine("Status: " + std::string(core::name(r.status)));
    ctx.printLine("Indication: " + indicationText(r));
    if (at) ctx.printLine("Judged as of: " + core::formatIsoLocal(*at));
    ctx.printLine(shown(r.messageSaid ? core::render(*r.messageSaid, ctx.language) : r.message));
    // With one signature or none, the result itself is printed as a report, without heading or
    // indentation. An empty list therefore still yields details and does not reach the loop below.
    if (r.signatures.size() <= 1) {
        printSignature(r.asReport(), ctx, "");
        return;
    }
    for (std::size_t i = 0; i < r.signatures.size(); ++i) {
        const auto &s = r.signatures[i];
        ctx.printLine("");
        // The index counts from 0 and the heading from 1, so the first of two reads "Signature 1
        // of 2". The label passes through the escaping because it can come from the document.
        ctx.printLine("Signature " + std::to_string(i + 1) + " of " + std::to_string(r.signatures.size()) + ": " +
                      shown(s.label) + (s.documentTimestamp ? " (document timestamp)" : "") + " — " +
                      std::string(core::name(s.status)) + " (" + indicationText(s) + ")");
        printSignature(s, ctx, "  ");
    }
}

// A file named on the command line that is not there, or not a file, is named as such before
// the verifier guesses what else might be meant.
void requireFile(const std::string &file, const std::string &what) {
    std::error_code ec;
    // The folder test comes first because a folder also exists and would pass the second test. The
    // overloads with an error code return false instead of throwing, so a path that cannot be
    // examined ends up reported as not found.
    if (std::filesystem::is_directory(file, ec)) throw CommandFailed(file + " is a folder, not a file.");
    if (!std::filesystem::exists(file, ec)) throw CommandFailed(what + " not found: " + file);
}

// Runs one verification from the typed options to the exit code. Bad option values leave as
// UsageError, missing files and a verifier that fails as CommandFailed; a verdict of whatever kind
// is printed and returned as a code. The files are checked first, so a missing file is reported
// before a wrong --format.
int runVerify(const VerifyOptions &o, const CliContext &ctx) {
    requireFile(o.file, "File");
    if (!o.signature.empty()) requireFile(o.signature, "Signature file");
    // The log entries below use the name without its folders: "docs/a.pdf" becomes "a.pdf".
    const std::string fileName = platform::pathToUtf8(std::filesystem::path(o.file).filename());
    core::VerificationRequest request;
    request.filePath = o.file;
    if (!o.signature.empty()) request.signatureFilePath = o.signature;
    // Leaving the option out and typing "auto" have the same effect: the request's type is not set
    // here.
    if (!o.format.empty() && o.format != "auto") {
        auto type = core::fromName<core::SignatureType>(o.format);
        if (!type) throw UsageError("invalid --format \"" + o.format + "\" (one of: auto, cades, pades, xades)");
        request.signatureType = *type;
    }
    if (!o.at.empty()) {
        request.validationTime = core::parseIso8601(o.at);
        // An empty time means "as of now" further on. Without this test a mistyped date would be
        // judged as of now, and the person would not learn that it was ignored.
        if (!request.validationTime) {
            throw UsageError("invalid --at \"" + o.at +
                             "\" (a date or time such as 2024-05-31 or 2024-05-31T14:30:00Z)");
        }
    }
    verify::VerificationOptions options;
    // Only the revocation settings matter here; reading them needs no driver discovery.
    const auto stored = settings::SharedPrefsSettingsRepository::inSupportFolder()->load();
    options.revocation.maxRevocationAge = std::chrono::hours(stored.maxRevocationAgeHours);
    // The flag can make the check stricter but not looser: if the stored setting demands
    // revocation, leaving out the flag does not switch that off.
    options.requireRevocation = o.requireRevocation || stored.requireRevocation;
    // Imitation signatures are read only while the simulated provider is the one chosen.
    const bool mockChosen = stored.providerType == core::ProviderType::mock;
    // The lambda captures a copy of the flag, so its answer stays the same throughout the
    // verification.
    options.mockChosen = [mockChosen] { return mockChosen; };
    // The person's own anchors count in every verification; --anchors replaces only the shipped ones.
    const auto userAnchors = trust::UserAnchorStore::inSupportFolder().list();
    // This has to happen before any output, because endsInUserAnchor searches this list when the
    // chain is written. Left empty, it would make the person's own anchors look like the others.
    for (const auto &a : userAnchors) userAnchorThumbprints.push_back(a.certificate.thumbprint);
    // Held as a std::function so that the folder given with --anchors can take its place below
    // without changing the code that calls it.
    std::function<std::vector<core::CertificateInfo>()> shipped = &trust::TrustedCertificateStore::loadFromAssets;
    if (!o.anchors.empty()) {
        const std::filesystem::path folder(o.anchors);
        if (!std::filesystem::is_directory(folder)) throw UsageError("--anchors: not a folder: " + o.anchors);
        // The folder is captured by value because this lambda is called after the block that
        // declares the path has ended.
        shipped = [folder] { return trust::readAnchorFolder(folder, "anchors-option"); };
    }
    // Nothing is loaded here; the anchors are gathered when the provider calls this. It owns
    // copies of the source and of the person's anchors, and joins the lists without removing
    // duplicates.
    options.trustedCertificates = [shipped, userAnchors] {
        auto anchors = shipped();
        // The maker's trust list, as the last valid manifest left it, counts as everywhere else.
        for (auto &a : trust::downloadedAnchors()) anchors.push_back(std::move(a));
        for (const auto &a : userAnchors) anchors.push_back(a.certificate);
        return anchors;
    };
    // The options are moved into the provider, so they have to be complete by this point.
    verify::RealVerificationProvider provider(std::move(options));
    auto outcome = provider.verify(request);
    // A failure means that no verdict was reached, which differs from a signature found not valid.
    // It is logged as an error and thrown; a bad verdict continues below and is printed in full.
    if (outcome.isFailure()) {
        logActivity(core::LogLevel::error, kSourceVerify, "Verifying " + fileName + " failed",
                    forPerson(outcome.exception().message()));
        throw CommandFailed(outcome.exception());
    }
    const auto &result = outcome.value();
    // Any verdict other than valid is logged as a warning. The signer is added when known, escaped
    // because the name comes from a certificate.
    logActivity(
        result.status == core::VerificationStatus::valid ? core::LogLevel::info : core::LogLevel::warning,
        kSourceVerify, "Verified " + fileName + ": " + std::string(core::name(result.status)),
        result.signer ? std::optional<std::string>("Signer: " + shown(result.signer->subjectCN())) : std::nullopt);
    if (ctx.json) {
        ctx.printJson(resultToJson(result, request.validationTime, ctx.language));
    } else {
        printResult(result, request.validationTime, ctx);
    }
    return result.status == core::VerificationStatus::valid ? kExitOk : kExitFailed;
}

}  // namespace

void addVerifyCommands(CLI::App &app, CliContext &ctx) {
    // Static because the option parser keeps references to these fields and fills them after this
    // function has returned. That is also why the callback below can use the variable without
    // capturing it.
    static VerifyOptions o;
    auto *verify = app.add_subcommand("verify", "Verify a signature (exit code 0 only when it is valid)");
    verify
        ->add_option("FILE", o.file,
                     "The signed PDF or XML, a .p7s next to its original, or the original with --signature")
        ->required();
    verify->add_option("--signature", o.signature, "The detached signature (.p7s) of FILE");
    verify->add_option("--format", o.format,
                       "auto, cades, pades or xades; default auto: the file's contents decide (a PDF, an XML "
                       "document or a CMS signature), whatever its name");
    verify->add_option("--anchors", o.anchors,
                       "Trust the CA certificates in this folder instead of the shipped ones (.pem, .crt, .cer or .der "
                       "files, DER or PEM, several in one PEM file); your own anchors (`trust add`) still count");
    verify->add_option("--at", o.at,
                       "Judge the signature as of this moment (2024-05-31, 2024-05-31T14:30:00Z; local time unless "
                       "a zone is given), with the proofs of time the document carries: for an old document whose "
                       "certificate has expired since. Default: now");
    verify->add_flag("--require-revocation", o.requireRevocation,
                     "A signature whose revocation cannot be checked is not valid (default: the "
                     "requireRevocation setting)");
    // Runs during parsing, once the fields are filled. The context is captured by reference and
    // must outlive the app. If runVerify throws, the exit code keeps its earlier value and the
    // exception passes on.
    verify->callback([&ctx] { ctx.exitCode = runVerify(o, ctx); });
}

}  // namespace tavrel::cli
