/*
 * Keeps the choices of the sign screen and carries out the signing of one file or a batch. The
 * choices are copied into requests on the caller's thread, the provider works on them inside the
 * task runner, and progress and outcome come back as state updates and log entries. The tasks
 * capture this object by pointer, so it must outlive every task the runner still holds. A request,
 * once built, is not affected by choices made later on the screen.
 */
#include "app/signing_notifier.hpp"

#include <algorithm>
#include <memory>

#include "core/enums.hpp"
#include "core/uuid.hpp"
#include "pdf/signature_appearance.hpp"

namespace tavrel::app {

using core::LogLevel;

SigningNotifier::SigningNotifier(Signer signer, DefaultHash defaultHash, logs::LogNotifier &log, TaskRunner &runner)
    : StateNotifier(SigningState{}),
      signer_(std::move(signer)),
      defaultHash_(std::move(defaultHash)),
      log_(log),
      runner_(runner) {}

// A new file drops the outcome of the last signing and any batch, while format, level and stamp
// stay for the next one.
void SigningNotifier::setFile(const std::string &path, const std::string &name) {
    updateState([&](SigningState s) {
        s.selectedFilePath = path;
        s.selectedFileName = name;
        s.result.reset();
        s.error.reset();
        s.errorSaid.reset();
        s.batch.clear();
        return s;
    });
}

void SigningNotifier::setFiles(const std::vector<std::pair<std::string, std::string>> &files) {
    if (files.empty()) return;
    // A single file takes the setFile route, which leaves the batch empty, so isBatch() is false
    // and signDocument signs it alone.
    if (files.size() == 1) return setFile(files.front().first, files.front().second);
    updateState([&](SigningState s) {
        s.selectedFilePath = files.front().first;
        s.selectedFileName = files.front().second;
        s.result.reset();
        s.error.reset();
        s.errorSaid.reset();
        s.batch.clear();
        for (const auto &[path, name] : files) s.batch.push_back(BatchFile{path, name});
        return s;
    });
}

void SigningNotifier::setSignatureType(core::SignatureType type) {
    updateState([&](SigningState s) {
        s.signatureType = type;
        s.error.reset();
        s.errorSaid.reset();
        return s;
    });
}

void SigningNotifier::setSignatureLevel(core::SignatureLevel level) {
    updateState([&](SigningState s) {
        s.signatureLevel = level;
        s.error.reset();
        s.errorSaid.reset();
        return s;
    });
}

// The origin is the lower-left corner of the page, with y growing upwards. On a page of 595 by
// 842, bottomRight gives x = 595 - 36 - 200 = 359 and y = 36, and topLeft gives x = 36 and y = 842
// - 36 - 70 = 736.
core::VisibleSignature StampChoice::placeOn(double pageWidth, double pageHeight) const {
    const bool right = corner == StampCorner::bottomRight || corner == StampCorner::topRight;
    const bool top = corner == StampCorner::topRight || corner == StampCorner::topLeft;
    core::VisibleSignature v;
    v.page = page;
    v.width = width;
    v.height = height;
    v.x = right ? pageWidth - margin - width : margin;
    v.y = top ? pageHeight - margin - height : margin;
    v.imagePath = imagePath;
    v.language = language;
    return v;
}

void SigningNotifier::setStamp(StampChoice stamp) {
    updateState([&](SigningState s) {
        s.stamp = std::move(stamp);
        s.error.reset();
        s.errorSaid.reset();
        return s;
    });
}

void SigningNotifier::placeStamp(core::SigningRequest &request, const SigningState &state) {
    if (!state.stamp.shown || request.signatureType != core::SignatureType::pades) return;
    const auto size =
        pdf::pdfPageSize(std::u8string(request.filePath.begin(), request.filePath.end()), state.stamp.page);
    // Without a measured size the page is taken as 272 by 142, just the stamp and its margins.
    // Each corner then comes out at x = 272 - 36 - 200 = 36 and y = 142 - 36 - 70 = 36, so the
    // same formula needs no special case.
    request.visibleSignature = size ? state.stamp.placeOn(size.value().first, size.value().second)
                                    : state.stamp.placeOn(2 * StampChoice::margin + StampChoice::width,
                                                          2 * StampChoice::margin + StampChoice::height);
}

// Format, level and stamp go back to their defaults too, not only the file and the outcome.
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
            s.errorSaid.reset();
            return s;
        });
        log_.addLog(LogLevel::warning, "signing", "Sign attempted with no file selected");
        return;
    }
    // This must come before the task is handed over: an inline runner finishes the work inside
    // run(), and setting the loading flag afterwards would overwrite the outcome.
    updateState([](SigningState s) {
        s.isLoading = true;
        s.error.reset();
        s.errorSaid.reset();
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
    // Read here and not in the task, so a settings change after the start leaves this request, and
    // each file of a batch, with the hash chosen at the start.
    request.hashAlgorithm = defaultHash_();
    request.reason = reason;
    // The batch leaves before placeStamp because the stamp's position depends on the page size of
    // each file.
    if (current.isBatch()) return signBatch(std::move(request), std::move(pin));
    placeStamp(request, current);
    log_.addLog(LogLevel::info, "signing", "Signing started: " + request.fileName,
                "type=" + std::string(core::name(request.signatureType)) +
                    " level=" + std::string(core::label(request.signatureLevel)) + " cert=" + certificate.subjectCN());
    // The task may run after this call returns; the PIN travels with it and is wiped with it.
    auto secret = std::make_shared<core::SecureString>(std::move(pin));
    // std::function may copy its callable; through the shared pointer the copies share one PIN
    // instead of multiplying it.
    runner_.run([this, request, secret] {
        setProgress(0.3);
        // Reading the file is what takes time on a large document; the bar follows it.
        int shown = 30;
        // The provider is asked for when the task runs, and the returned shared pointer lives
        // until this whole statement ends. A rebuild in the container during the signing therefore
        // cannot destroy the provider in use.
        auto outcome = signer_()->sign(request, *secret, [&](std::uint64_t done, std::uint64_t total) {
            // An unknown or empty total would make the division below divide by zero.
            if (total == 0) return;
            // Reading fills the range from 30 to 90 percent: 25 of 100 bytes give 30 + 60 * 25 /
            // 100 = 45. The min keeps a count beyond the total from passing 90.
            const int percent = 30 + static_cast<int>(60 * std::min(done, total) / total);
            // Small reads often land on the same whole percent; skipping those spares the
            // listeners an update for each callback.
            if (percent == shown) return;
            shown = percent;
            setProgress(percent / 100.0);
        });
        setProgress(0.9);
        if (outcome.isFailure()) {
            const auto message = outcome.exception().message();
            updateState([&](SigningState s) {
                s.isLoading = false;
                s.error = message;
                s.errorSaid = outcome.exception().said();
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

// The files of the batch one after the other with one PIN (and, on a token, one login). A file
// that fails is marked with its reason and the others go on.
void SigningNotifier::signBatch(core::SigningRequest common, core::SecureString pin) {
    // The list of files is a reference into this local copy, so it stays valid while updateState
    // replaces the live state below.
    const auto current = state();
    const auto &files = current.batch;
    std::vector<core::SigningRequest> requests;
    for (const auto &file : files) {
        auto request = common;
        request.id = core::uuidV4();
        request.filePath = file.path;
        request.fileName = file.name;
        placeStamp(request, current);
        requests.push_back(std::move(request));
    }
    // Rebuilding each entry from its path and name clears the status, output and error left by an
    // earlier run of the same batch.
    updateState([](SigningState s) {
        for (auto &file : s.batch) file = BatchFile{file.path, file.name};
        return s;
    });
    log_.addLog(LogLevel::info, "signing", "Batch signing started: " + std::to_string(files.size()) + " files",
                "type=" + std::string(core::name(common.signatureType)) + " level=" +
                    std::string(core::label(common.signatureLevel)) + " cert=" + common.certificate.subjectCN());
    auto secret = std::make_shared<core::SecureString>(std::move(pin));
    runner_.run([this, requests = std::move(requests), secret] {
        const double count = static_cast<double>(requests.size());
        int shown = -1;
        // Overall progress: the files done plus how far the current one has been read.
        const auto advance = [&](std::size_t index, double fraction) {
            // The files share the range from 10 to 100 percent evenly. With four files, the second
            // (index 1) half read gives 10 + 90 * 1.5 / 4 = 43.75, cut to 43.
            const int percent = 10 + static_cast<int>(90.0 * (static_cast<double>(index) + fraction) / count);
            if (percent == shown) return;
            shown = percent;
            updateState([&](SigningState s) {
                s.progress = percent / 100.0;
                // The index can lie past the end: after the last file it equals the size, and
                // choosing another file during the run empties the batch in the state.
                if (index < s.batch.size() && s.batch[index].status == BatchFile::Status::waiting) {
                    s.batch[index].status = BatchFile::Status::signing;
                }
                return s;
            });
        };
        // The starting value of -1 for the shown percent lets this first call through, which sets
        // 10 percent and marks the first file as being signed.
        advance(0, 0.0);
        signer_()->signBatch(
            requests, *secret,
            [&](std::size_t index, std::uint64_t done, std::uint64_t total) {
                if (total > 0) advance(index, static_cast<double>(std::min(done, total)) / static_cast<double>(total));
            },
            [&](std::size_t index, const core::Result<core::SigningResult> &outcome) {
                // The log takes the name from the request, which stays right even if the batch in
                // the state has been replaced meanwhile.
                const auto &request = requests[index];
                updateState([&](SigningState s) {
                    if (index >= s.batch.size()) return s;
                    auto &file = s.batch[index];
                    if (outcome.isFailure()) {
                        file.status = BatchFile::Status::failed;
                        file.error = outcome.exception().message();
                        file.errorSaid = outcome.exception().said();
                    } else {
                        file.status = BatchFile::Status::signed_;
                        file.outputPath = outcome.value().outputPath;
                    }
                    // The next file is marked here because advance may not do it: a fully read
                    // file at index 0 and an untouched one at index 1 give the same percent, and
                    // advance then returns early.
                    if (index + 1 < s.batch.size()) s.batch[index + 1].status = BatchFile::Status::signing;
                    return s;
                });
                if (outcome.isFailure()) {
                    log_.addLog(LogLevel::error, "signing", "Signing failed: " + request.fileName,
                                outcome.exception().message());
                } else {
                    log_.addLog(LogLevel::info, "signing", "Document signed successfully: " + request.fileName,
                                "output=" + outcome.value().outputPath);
                }
                advance(index + 1, 0.0);
            });
        // The run ends at full progress even when files failed; which ones did, and why, is told
        // by their own entries in the batch.
        updateState([](SigningState s) {
            s.isLoading = false;
            s.progress = 1.0;
            return s;
        });
    });
}

}  // namespace tavrel::app
