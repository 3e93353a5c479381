/*
 * Ties a temporary file to its target: commit moves it into place, and any other ending deletes
 * it.
 */
#include "platform/pending_file.hpp"

#include "platform/atomic_file.hpp"

namespace tavrel::platform {

// target_ is declared before temporary_, so it already holds the path when the sibling's name is
// made.
PendingFile::PendingFile(std::filesystem::path target)
    : target_(std::move(target)), temporary_(temporarySibling(target_)) {}

PendingFile::~PendingFile() {
    if (!committed_) discard();
}

std::error_code PendingFile::commit() {
    if (committed_) return {};
    if (auto ec = commitFile(temporary_, target_)) {
        discard();
        return ec;
    }
    committed_ = true;
    return {};
}

void PendingFile::discard() noexcept {
    // A file already gone is no error, so discarding twice is harmless.
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

}  // namespace tavrel::platform
