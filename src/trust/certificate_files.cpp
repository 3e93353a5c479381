/*
 * Reads certificate-sized files whole under a size limit and lists the wanted files of a folder,
 * reporting file system errors through empty results.
 */
#include "trust/certificate_files.hpp"

#include <algorithm>
#include <fstream>

namespace tavrel::trust {

// The size is checked before the buffer is allocated. A file that shrinks before the read gives
// nullopt, while an empty file gives empty bytes.
std::optional<core::Bytes> readSmallFile(const std::filesystem::path &file, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > limit) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    core::Bytes bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return bytes;
}

std::vector<std::filesystem::path> filesOf(const std::filesystem::path &folder,
                                           const std::function<bool(const std::filesystem::path &)> &wanted) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code, so an entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && wanted(it->path())) files.push_back(it->path());
    }
    // Directory order differs between file systems; the lists shown to people should not.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tavrel::trust
