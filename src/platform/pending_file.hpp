// A file that is written under a temporary name beside its target and appears under the
// target's name only when the whole operation succeeded. Used by multi-step writers (the
// signed PDF is prepared, then signed by the token, then finished) so that a failure at any
// step leaves nothing at the target.
//
//     platform::PendingFile output(target);
//     write to output.path() ... ;            // any number of steps, any of which may fail
//     if (auto ec = output.commit()) ...;     // flushed and renamed over the target
//     // leaving the scope without commit() removes the temporary file
#pragma once

#include <filesystem>
#include <system_error>

namespace tavrel::platform {

class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Where to write: a temporary sibling of the target.
    const std::filesystem::path &path() const noexcept { return temporary_; }
    const std::filesystem::path &target() const noexcept { return target_; }
    bool committed() const noexcept { return committed_; }

    // Flushes the temporary file to disk and renames it over the target. On failure the
    // temporary file is removed and the target is left as it was.
    std::error_code commit();
    // Removes the temporary file now (the destructor does the same).
    void discard() noexcept;

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

}  // namespace tavrel::platform
