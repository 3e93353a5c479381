// The per-user key-value store: one JSON object in one file, replaced atomically on every
// change so that the desktop instance and any number of native-messaging hosts never read a
// torn file. Values are JSON integers, booleans and strings.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace tavrel::settings {

class KeyValueFile {
public:
    using Diagnostic = std::function<void(std::string_view)>;

    KeyValueFile(std::filesystem::path file, Diagnostic diagnostic,
                 const core::Clock &clock = core::SystemClock::instance());

    // The stored object; an empty object when the file is missing. A file that is not a JSON
    // object is moved aside as "<name>.bad-<timestamp>" (never overwriting an earlier one), the
    // diagnostic says so, and the store reads as empty.
    nlohmann::ordered_json read() const;

    // Replaces the file with `object`. Throws std::system_error on failure; the old file stays.
    void write(const nlohmann::ordered_json &object) const;

    const std::filesystem::path &path() const noexcept { return file_; }

private:
    void setAside(const std::string &reason) const;

    std::filesystem::path file_;
    Diagnostic diagnostic_;
    const core::Clock *clock_;
};

}  // namespace tavrel::settings
