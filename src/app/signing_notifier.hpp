// The sign screen's state: the chosen file, format and level, the progress of a running signing
// and the outcome of the last one. It outlives the screen, so coming back shows the last choices.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/task_runner.hpp"
#include "core/models.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"
#include "core/state_notifier.hpp"
#include "logs/log_notifier.hpp"

namespace tavrel::app {

struct SigningState {
    bool isLoading = false;
    std::optional<std::string> selectedFilePath;
    std::optional<std::string> selectedFileName;
    core::SignatureType signatureType = core::SignatureType::cades;
    core::SignatureLevel signatureLevel = core::SignatureLevel::baseline_b;
    std::optional<core::SigningResult> result;
    std::optional<std::string> error;
    double progress = 0.0;
};

class SigningNotifier : public core::StateNotifier<SigningState> {
public:
    // Hands the request and PIN to the current signing provider.
    using Signer =
        std::function<core::Result<core::SigningResult>(const core::SigningRequest &, const core::SecureString &pin)>;
    // The hash algorithm the settings choose for new signatures.
    using DefaultHash = std::function<core::HashAlgorithm()>;

    SigningNotifier(Signer signer, DefaultHash defaultHash, logs::LogNotifier &log, TaskRunner &runner);

    void setFile(const std::string &path, const std::string &name);
    void setSignatureType(core::SignatureType type);
    void setSignatureLevel(core::SignatureLevel level);
    void reset();
    // Takes the PIN over; it is wiped when the signing ends.
    void signDocument(const core::CertificateInfo &certificate, core::SecureString pin,
                      const std::optional<std::string> &reason);

private:
    void setProgress(double progress);

    Signer signer_;
    DefaultHash defaultHash_;
    logs::LogNotifier &log_;
    TaskRunner &runner_;
};

}  // namespace tavrel::app
