/*
 * File operations for storing data durably and privately, each reporting failure as an error code
 * instead of throwing.
 */
#include "platform/os/file_sync.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform::os {

std::error_code syncFile(const std::filesystem::path &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    // The error is stored before close can change errno.
    if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

std::error_code renameReplacing(const std::filesystem::path &from, const std::filesystem::path &to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code copyToNewFile(const std::filesystem::path &from, const std::filesystem::path &to) {
    // libstdc++ copies in the kernel (copy_file_range or sendfile).
    std::error_code ec;
    // With no copy option set, an existing target is an error and stays untouched.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    return ec;
}

std::error_code keepToOwner(const std::filesystem::path &path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {errno, std::generic_category()};
    // chmod follows links, so changing one would alter its target, perhaps outside the folder
    // being tightened.
    if (S_ISLNK(info.st_mode)) return {};
    mode_t mode = info.st_mode & 07777;
    mode_t wanted = mode & ~static_cast<mode_t>(077);
    // The owner needs all three rights to use a folder: 0755 and 0500 both become 0700, while a
    // 0644 file becomes 0600.
    if (S_ISDIR(info.st_mode)) wanted |= S_IRWXU;
    if (wanted == mode) return {};
    if (::chmod(path.c_str(), wanted) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace tavrel::platform::os
