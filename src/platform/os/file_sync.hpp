// Durable file operations that differ per platform.
#pragma once

#include <filesystem>
#include <system_error>

namespace tavrel::platform::os {

// Flushes the file's data to the storage device.
std::error_code syncFile(const std::filesystem::path &file);

// Renames `from` to `to`, replacing `to` in one step.
std::error_code renameReplacing(const std::filesystem::path &from, const std::filesystem::path &to);

// Copies `from` to `to`, which must not exist yet, the way the system copies files.
std::error_code copyToNewFile(const std::filesystem::path &from, const std::filesystem::path &to);

// Takes away every right that other users and the group have on `path` (a folder keeps rwx for
// its owner, a file its owner's own bits): 0700 and 0600 for what the program makes. A symbolic
// link is left alone. Nothing to do where the user's profile already keeps other users out.
std::error_code keepToOwner(const std::filesystem::path &path);

}  // namespace tavrel::platform::os
