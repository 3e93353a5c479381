// The sign screen's state: the chosen file, format and level, the progress of a running signing
// and the outcome of the last one. It outlives the screen, so coming back shows the last choices.
#pragma once

#include "core/messages.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/task_runner.hpp"
#include "core/models.hpp"
#include "core/progress.hpp"
#include "core/providers.hpp"
#include "core/result.hpp"
#include "core/secure_string.hpp"
#include "core/state_notifier.hpp"
#include "logs/log_notifier.hpp"

namespace tavrel::app {

// One file of a batch and how far it got.
struct BatchFile {
    enum class Status { waiting, signing, signed_, failed };
    std::string path;
    std::string name;
    Status status = Status::waiting;
    std::optional<std::string> outputPath;
    std::optional<std::string> error;
    std::optional<core::Message> errorSaid;  // the error as the catalogue tells it, when it does
};

// Where the window puts a visible signature: a stamp of a fixed size in a corner of a page.
enum class StampCorner { bottomRight, bottomLeft, topRight, topLeft };

struct StampChoice {
    static constexpr double width = 200;
    static constexpr double height = 70;
    static constexpr double margin = 36;  // from the page's edges

    bool shown = false;
    int page = 1;  // 1 = the first page
    StampCorner corner = StampCorner::bottomRight;
    std::optional<std::string> imagePath;          // a PNG
    core::Language language = core::Language::en;  // of its labels and date: the window's

    // The stamp's place on a page of `pageWidth` by `pageHeight` points.
    core::VisibleSignature placeOn(double pageWidth, double pageHeight) const;
    friend bool operator==(const StampChoice &, const StampChoice &) = default;
};

struct SigningState {
    bool isLoading = false;
    std::optional<std::string> selectedFilePath;
    std::optional<std::string> selectedFileName;
    core::SignatureType signatureType = core::SignatureType::cades;
    core::SignatureLevel signatureLevel = core::SignatureLevel::baseline_b;
    std::optional<core::SigningResult> result;
    std::optional<std::string> error;
    std::optional<core::Message> errorSaid;  // the error as the catalogue tells it, when it does
    double progress = 0.0;
    // Several files chosen at once: all of them, the first also in selectedFilePath. Empty when
    // one file is chosen.
    std::vector<BatchFile> batch;
    // Used for PDFs (PAdES) only.
    StampChoice stamp;
    bool isBatch() const { return batch.size() > 1; }
};

class SigningNotifier : public core::StateNotifier<SigningState> {
public:
    // The current signing provider.
    using Signer = std::function<std::shared_ptr<core::SigningProvider>()>;
    // The hash algorithm the settings choose for new signatures.
    using DefaultHash = std::function<core::HashAlgorithm()>;

    SigningNotifier(Signer signer, DefaultHash defaultHash, logs::LogNotifier &log, TaskRunner &runner);

    void setFile(const std::string &path, const std::string &name);
    // Several files (path, name): signed together with one PIN. One file is setFile.
    void setFiles(const std::vector<std::pair<std::string, std::string>> &files);
    void setSignatureType(core::SignatureType type);
    void setSignatureLevel(core::SignatureLevel level);
    void setStamp(StampChoice stamp);
    void reset();
    // Takes the PIN over; it is wiped when the signing ends.
    void signDocument(const core::CertificateInfo &certificate, core::SecureString pin,
                      const std::optional<std::string> &reason);

private:
    void setProgress(double progress);
    void signBatch(core::SigningRequest common, core::SecureString pin);
    // The visible signature of `request` when the state asks for one on a PDF; a page that cannot
    // be measured gets a stamp in its lower-left corner, and the signer's own sentence about it.
    static void placeStamp(core::SigningRequest &request, const SigningState &state);

    Signer signer_;
    DefaultHash defaultHash_;
    logs::LogNotifier &log_;
    TaskRunner &runner_;
};

}  // namespace tavrel::app
