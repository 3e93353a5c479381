/*
 * Replaces a file by writing a temporary one beside it, syncing that and renaming it into place.
 */
#include "platform/atomic_file.hpp"

#include <fstream>

#include "core/uuid.hpp"
#include "platform/os/file_sync.hpp"

namespace tavrel::platform {

std::filesystem::path temporarySibling(const std::filesystem::path &target) {
    // Appended piece by piece: GCC 12 warns (wrongly) about "literal" + temporary string.
    std::string name(1, '.');
    // "report.pdf" gives a name like ".report.pdf.tmp-1a2b3c4d", in the target's own folder so
    // that the rename stays within one file system.
    name += target.filename().string();
    name += ".tmp-";
    name += core::uuidV4().substr(0, 8);
    return target.parent_path() / name;
}

std::error_code commitFile(const std::filesystem::path &temporary, const std::filesystem::path &target) {
    // Syncing comes first: after a crash, a rename that outran the data could leave the target
    // incomplete.
    if (auto ec = os::syncFile(temporary)) return ec;
    return os::renameReplacing(temporary, target);
}

std::error_code copyToNewFile(const std::filesystem::path &from, const std::filesystem::path &to) {
    return os::copyToNewFile(from, to);
}

std::error_code replaceFileAtomically(const std::filesystem::path &target, std::string_view content) {
    const auto temp = temporarySibling(target);
    std::error_code ec;
    {
        // The inner scope closes the stream before the file is synced and renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return std::make_error_code(std::errc::permission_denied);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) ec = commitFile(temp, target);
    if (ec) {
        // A separate code keeps the cleanup from overwriting the error to be returned.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return ec;
}

}  // namespace tavrel::platform
