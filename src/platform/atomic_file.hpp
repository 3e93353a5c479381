// Replacing a file so that readers see either the old or the new content, never a torn one:
// the bytes go to a temporary file in the same folder, are flushed to disk, and the temporary
// file is renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tavrel::platform {

// Writes `content` to `target` atomically. On failure the target is unchanged, the temporary
// file is removed and the error is returned.
std::error_code replaceFileAtomically(const std::filesystem::path &target, std::string_view content);

// A temporary name beside `target` that no other process or thread will pick.
std::filesystem::path temporarySibling(const std::filesystem::path &target);

// Flushes a finished file to disk and renames it over `target`.
std::error_code commitFile(const std::filesystem::path &temporary, const std::filesystem::path &target);

// Copies `from` to `to`, which must not exist yet, in large blocks (as the system copies files).
std::error_code copyToNewFile(const std::filesystem::path &from, const std::filesystem::path &to);

}  // namespace tavrel::platform
