#include "app/signing_notifier.hpp"

#include <memory>

#include "core/enums.hpp"
#include "core/uuid.hpp"

namespace tavrel::app {

using core::LogLevel;

SigningNotifier::SigningNotifier(Signer signer, DefaultHash defaultHash, logs::LogNotifier &log, TaskRunner &runner)
    : StateNotifier(SigningState{}),
      signer_(std::move(signer)),
      defaultHash_(std::move(defaultHash)),
      log_(log),
      runner_(runner) {}

void SigningNotifier::setFile(const std::string &path, const std::string &name) {
    updateState([&](SigningState s) {
        s.selectedFilePath = path;
        s.selectedFileName = name;
        s.result.reset();
        s.error.reset();
        return s;
    });
}

void SigningNotifier::setSignatureType(core::SignatureType type) {
    updateState([&](SigningState s) {
        s.signatureType = type;
        s.error.reset();
        return s;
    });
}

void SigningNotifier::setSignatureLevel(core::SignatureLevel level) {
    updateState([&](SigningState s) {
        s.signatureLevel = level;
        s.error.reset();
        return s;
    });
}

void SigningNotifier::reset() {
    updateState([](const SigningState &) { return SigningState{}; });
}

void SigningNotifier::setProgress(double progress) {
    updateState([&](SigningState s) {
        s.progress = progress;
        return s;
    });
}

void SigningNotifier::signDocument(const core::CertificateInfo &certificate, core::SecureString pin,
                                   const std::optional<std::string> &reason) {
    const auto current = state();
    if (!current.selectedFilePath) {
        updateState([](SigningState s) {
            s.error = "No file selected";
            return s;
        });
        log_.addLog(LogLevel::warning, "signing", "Sign attempted with no file selected");
        return;
    }
    updateState([](SigningState s) {
        s.isLoading = true;
        s.error.reset();
        s.result.reset();
        s.progress = 0.1;
        return s;
    });
    core::SigningRequest request;
    request.id = core::uuidV4();
    request.filePath = *current.selectedFilePath;
    request.fileName = current.selectedFileName.value_or("unknown");
    request.certificate = certificate;
    request.signatureType = current.signatureType;
    request.signatureLevel = current.signatureLevel;
    request.hashAlgorithm = defaultHash_();
    request.reason = reason;
    log_.addLog(LogLevel::info, "signing", "Signing started: " + request.fileName,
                "type=" + std::string(core::name(request.signatureType)) +
                    " level=" + std::string(core::label(request.signatureLevel)) + " cert=" + certificate.subjectCN());
    // The task may run after this call returns; the PIN travels with it and is wiped with it.
    auto secret = std::make_shared<core::SecureString>(std::move(pin));
    runner_.run([this, request, secret] {
        setProgress(0.3);
        auto outcome = signer_(request, *secret);
        setProgress(0.9);
        if (outcome.isFailure()) {
            const auto message = outcome.exception().message();
            updateState([&](SigningState s) {
                s.isLoading = false;
                s.error = message;
                s.progress = 0.0;
                return s;
            });
            log_.addLog(LogLevel::error, "signing", "Signing failed: " + request.fileName, message);
            return;
        }
        const auto &result = outcome.value();
        updateState([&](SigningState s) {
            s.isLoading = false;
            s.result = result;
            s.progress = 1.0;
            return s;
        });
        log_.addLog(LogLevel::info, "signing", "Document signed successfully: " + request.fileName,
                    "output=" + result.outputPath);
    });
}

}  // namespace tavrel::app
