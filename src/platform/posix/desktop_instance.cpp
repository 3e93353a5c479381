#include "platform/desktop_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tavrel::platform {

bool acquireDesktopInstance(const std::filesystem::path &lockFile) {
    std::error_code ignored;
    std::filesystem::create_directories(lockFile.parent_path(), ignored);
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock lives with the process
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
}

void bringExistingWindowForward() {}

}  // namespace tavrel::platform
