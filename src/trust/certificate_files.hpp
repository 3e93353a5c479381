// Reading the files of an anchor folder: whole small files, in name order, so that every folder
// of certificates is read the same way and lists come out the same on every file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/bytes.hpp"

namespace tavrel::trust {

// The file's bytes, or none when it cannot be read whole or is larger than `limit` (anything
// that large is not a certificate file).
std::optional<core::Bytes> readSmallFile(const std::filesystem::path &file, std::uintmax_t limit);

// The regular files of a folder (not its subfolders) that `wanted` accepts, sorted by path.
std::vector<std::filesystem::path> filesOf(const std::filesystem::path &folder,
                                           const std::function<bool(const std::filesystem::path &)> &wanted);

}  // namespace tavrel::trust
