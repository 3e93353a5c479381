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

}  // namespace tavrel::platform::os
