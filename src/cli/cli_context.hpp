// What every tavrel-cli command shares: the global options and the way results are printed.
#pragma once

#include <optional>

#include "core/messages.hpp"

#include <iosfwd>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_exception.hpp"

namespace tavrel::cli {

// Exit codes: 0 success, 1 the operation failed (message on stderr), 2 usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CliContext {
    bool json = false;       // --json: machine-readable output with the records' field names
    std::string supportDir;  // --support-dir DIR: overrides the support folder
    std::ostream *out = nullptr;
    std::ostream *err = nullptr;
    // A command that succeeded but reports a negative answer (an invalid signature) sets 1.
    int exitCode = kExitOk;
    // The language of the sentences for the person (--lang, else the languageCode setting).
    core::Language language = core::Language::tr;

    // A failure as the person reads it, in their language.
    std::string said(const core::AppException &e) const { return e.localized(language); }

    // Prints a JSON document (pretty, one trailing line feed).
    void printJson(const nlohmann::ordered_json &value) const;
    void printLine(const std::string &text) const;
};

// Thrown by a command to end with exit code 1 and its message on stderr.
class CommandFailed : public std::runtime_error {
public:
    explicit CommandFailed(const std::string &message) : std::runtime_error(message) {}
    explicit CommandFailed(const core::AppException &e) : std::runtime_error(e.message()), said_(e.said()) {}
    // The message in `language`: the catalogue's sentence when the failure was told as one.
    std::string in(core::Language language) const { return said_ ? core::render(*said_, language) : what(); }

private:
    std::optional<core::Message> said_;
};

// Thrown by a command to end with exit code 2 (a value the option parser could not check).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrel::cli
