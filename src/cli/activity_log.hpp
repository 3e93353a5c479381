// What a command did, recorded in the activity log as the window records it, so `logs show`
// tells the story of the command line too. Entries name files, tokens, certificates and setting
// names; never a PIN, a password or anything read from a document.
#pragma once

#include <optional>
#include <string>

#include "core/enums.hpp"

namespace tavrel::cli {

// The sources of the entries, as the window uses them.
inline constexpr const char *kSourceSigning = "signing";
inline constexpr const char *kSourceVerify = "verify";
inline constexpr const char *kSourceTokens = "tokens";
inline constexpr const char *kSourceSettings = "settings";

// Appends one entry to the support folder's log and waits until it is on disk (the process may
// end right after). A log that cannot be written changes nothing about the command.
void logActivity(core::LogLevel level, const std::string &source, const std::string &message,
                 const std::optional<std::string> &details = std::nullopt);

}  // namespace tavrel::cli
