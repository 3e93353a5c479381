/*
 * Gathers the inputs of a verification in one state value, turns them into a request and publishes
 * what the provider answers. The setters only edit that state; verify() copies it, marks it as
 * loading and hands the request to the task runner, whose task writes back a result or an error
 * and logs it. When the result carries an enveloping signature, the document inside can then be
 * given a default name and saved by a second task. Both tasks hold a pointer to the notifier, so
 * it must still exist when they run.
 */
#include "app/verification_notifier.hpp"

#include <algorithm>
#include <cctype>

#include "core/enums.hpp"
#include "core/format_error.hpp"
#include "platform/atomic_file.hpp"
#include "verify/enclosed_document.hpp"

namespace tavrel::app {

using core::LogLevel;
using core::SignatureType;

VerificationNotifier::VerificationNotifier(std::shared_ptr<core::VerificationProvider> provider, logs::LogNotifier &log,
                                           TaskRunner &runner)
    : StateNotifier(VerificationState{}), provider_(std::move(provider)), log_(log), runner_(runner) {}

std::optional<SignatureType> VerificationNotifier::_inferType(const std::string &path) {
    std::string lower = path;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes outside ASCII can be in a signed char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto endsWith = [&](std::string_view tail) { return lower.ends_with(tail); };
    // Only the last ending counts: "Report.PDF" gives pades, while "report.pdf.p7s" gives cades.
    if (endsWith(".pdf")) return SignatureType::pades;
    if (endsWith(".xml")) return SignatureType::xades;
    if (endsWith(".p7s") || endsWith(".sig")) return SignatureType::cades;
    return std::nullopt;
}

void VerificationNotifier::setOriginalFile(const std::string &path) {
    updateState([&](VerificationState s) {
        s.originalFilePath = path;
        // An ending that names no type, such as ".docx", keeps the type the state already had.
        s.signatureType = _inferType(path).value_or(s.signatureType);
        // The old result belongs to the files chosen before, so it must not stay beside the new
        // path.
        s.result.reset();
        s.error.reset();
        return s;
    });
}

void VerificationNotifier::setSignatureFile(const std::string &path) {
    updateState([&](VerificationState s) {
        s.signatureFilePath = path;
        s.signatureType = _inferType(path).value_or(s.signatureType);
        s.result.reset();
        s.error.reset();
        return s;
    });
}

void VerificationNotifier::setSignatureType(SignatureType type) {
    updateState([&](VerificationState s) {
        // Unlike the file setters this keeps the last result; the new type takes effect at the
        // next verify().
        s.signatureType = type;
        s.typeChosen = true;
        s.error.reset();
        return s;
    });
}

void VerificationNotifier::chooseAutomaticType() {
    updateState([](VerificationState s) {
        // signatureType keeps its value, but verify() passes it on only while typeChosen is true.
        s.typeChosen = false;
        s.error.reset();
        return s;
    });
}

void VerificationNotifier::setValidationTime(std::optional<core::DateTime> at) {
    updateState([&](VerificationState s) {
        s.validationTime = at;
        s.error.reset();
        return s;
    });
}

std::optional<std::string> VerificationNotifier::suggestedDocumentPath() const {
    // One copy serves both the checks and the read, so they look at the same result.
    const auto current = state();
    if (!current.result || !current.result->enclosingSignature) return std::nullopt;
    return verify::enclosedDocumentName(*current.result->enclosingSignature).string();
}

void VerificationNotifier::saveSignedDocument(const std::string &target) {
    const auto current = state();
    // With no enveloping signature this returns without an error, a log entry or a task.
    if (!current.result || !current.result->enclosingSignature) return;
    // The task gets its own copy of the signature, because verify(), reset() or a file setter may
    // clear the result before the task runs.
    const std::string signature = *current.result->enclosingSignature;
    runner_.run([this, signature, target] {
        // Stays empty on success; the state update and the log entry below both branch on that.
        std::string failure;
        try {
            const auto content = verify::enclosedDocument(signature);
            if (!content) {
                // A signature that parses but carries no document is reported like a write error,
                // and the target is left untouched.
                failure = "The signature holds no document.";
            } else if (const auto error = platform::replaceFileAtomically(target, core::toString(*content))) {
                failure = "Cannot write " + target + ": " + error.message();
            }
        } catch (const core::FormatError &e) {
            failure = e.what();
        }
        updateState([&](VerificationState s) {
            if (failure.empty()) {
                s.savedDocument = target;
            } else {
                s.error = failure;
            }
            return s;
        });
        if (failure.empty()) {
            log_.addLog(LogLevel::info, "verify", "Saved the signed document", target);
        } else {
            log_.addLog(LogLevel::error, "verify", "Saving the signed document failed", failure);
        }
    });
}

void VerificationNotifier::reset() {
    // Puts back the defaults for everything, including the chosen type and the validation time.
    updateState([](const VerificationState &) { return VerificationState{}; });
}

void VerificationNotifier::verify() {
    // The request is built from this copy, so edits made after the call do not reach the
    // verification already started.
    const auto current = state();
    if (!current.originalFilePath && !current.signatureFilePath) {
        updateState([](VerificationState s) {
            s.error = "No file selected";
            return s;
        });
        log_.addLog(LogLevel::warning, "verify", "Verify attempted with no file selected");
        return;
    }
    updateState([](VerificationState s) {
        s.isLoading = true;
        s.result.reset();
        s.error.reset();
        // The saved path belongs to the previous result and goes with it.
        s.savedDocument.reset();
        return s;
    });
    core::VerificationRequest request;
    // With only a signature file, such as "a.p7s", both filePath and signatureFilePath name it.
    request.filePath = current.originalFilePath ? *current.originalFilePath : *current.signatureFilePath;
    request.signatureFilePath = current.signatureFilePath;
    // Left unset unless the person chose a type, so a type merely inferred from a file name never
    // reaches the provider; the log then says "auto".
    if (current.typeChosen) request.signatureType = current.signatureType;
    request.validationTime = current.validationTime;
    log_.addLog(
        LogLevel::info, "verify", "Verification started",
        "type=" + (request.signatureType ? std::string(core::name(*request.signatureType)) : std::string("auto")) +
            " file=" + request.filePath +
            (request.validationTime ? " as of " + core::formatIsoUtc(*request.validationTime) : std::string()));
    runner_.run([this, request] {
        auto outcome = provider_->verify(request);
        // A failure here means there is no verification result at all. A signature judged bad
        // arrives as a value and is told apart by its status below.
        if (outcome.isFailure()) {
            const auto message = outcome.exception().message();
            updateState([&](VerificationState s) {
                s.isLoading = false;
                s.error = message;
                return s;
            });
            log_.addLog(LogLevel::error, "verify", "Verification failed", message);
            return;
        }
        const auto &result = outcome.value();
        updateState([&](VerificationState s) {
            s.isLoading = false;
            // Copied, because the reference points into outcome, which ends with the task.
            s.result = result;
            s.error.reset();
            return s;
        });
        // A status that is neither valid nor indeterminate is logged as an error, although the
        // verification itself ran to its end.
        const auto level = result.status == core::VerificationStatus::valid           ? LogLevel::info
                           : result.status == core::VerificationStatus::indeterminate ? LogLevel::warning
                                                                                      : LogLevel::error;
        std::string indication(core::name(result.indication));
        if (result.subIndication) indication += ", " + std::string(core::name(*result.subIndication));
        log_.addLog(level, "verify",
                    "Verification result: " + std::string(core::name(result.status)) + " (" + indication + ")",
                    result.message);
    });
}

}  // namespace tavrel::app
