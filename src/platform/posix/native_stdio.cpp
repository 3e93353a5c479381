/*
 * Moves exact byte counts over standard input and output, looping because one read or write may
 * handle only part of the request.
 */
#include "platform/native_stdio.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavrel::platform {

std::optional<std::string> readStandardInputExact(std::size_t n) {
    std::string buffer(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const auto got = ::read(STDIN_FILENO, buffer.data() + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the input ended; bytes already read are then dropped. A request for zero
        // bytes returns an empty string without reading.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}

bool writeStandardOutput(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace tavrel::platform
