// The verify screen's state: the chosen files and type, and the outcome of the last verification.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/task_runner.hpp"
#include "core/models.hpp"
#include "core/providers.hpp"
#include "core/state_notifier.hpp"
#include "logs/log_notifier.hpp"

namespace tavrel::app {

struct VerificationState {
    bool isLoading = false;
    std::optional<std::string> originalFilePath;
    std::optional<std::string> signatureFilePath;
    core::SignatureType signatureType = core::SignatureType::cades;  // as the files' names suggest, until chosen
    bool typeChosen = false;  // the person chose the format; otherwise the files' bytes decide
    // Judge as of this past moment, with the proofs of time the document carries; none: now.
    std::optional<core::DateTime> validationTime;
    std::optional<core::VerificationResult> result;
    std::optional<std::string> error;
    std::optional<std::string> savedDocument;  // where the signed document of an enveloping signature was saved
};

class VerificationNotifier : public core::StateNotifier<VerificationState> {
public:
    VerificationNotifier(std::shared_ptr<core::VerificationProvider> provider, logs::LogNotifier &log,
                         TaskRunner &runner);

    void setOriginalFile(const std::string &path);
    void setSignatureFile(const std::string &path);
    void setSignatureType(core::SignatureType type);
    // The files' bytes decide the format again.
    void chooseAutomaticType();
    // None: judge as of now.
    void setValidationTime(std::optional<core::DateTime> at);
    // The document the verified enveloping signature carries: where to save it by default, and
    // saving it (in the background; savedDocument or error tell how it went).
    std::optional<std::string> suggestedDocumentPath() const;
    void saveSignedDocument(const std::string &target);
    void reset();
    void verify();

    // The type a file's ending names (".pdf", ".xml", ".p7s", ".sig", any case), if any.
    static std::optional<core::SignatureType> _inferType(const std::string &path);

private:
    std::shared_ptr<core::VerificationProvider> provider_;
    logs::LogNotifier &log_;
    TaskRunner &runner_;
};

}  // namespace tavrel::app
