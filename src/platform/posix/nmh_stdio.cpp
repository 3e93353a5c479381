/*
 * Implements the NmhStdio interface over the process's standard input and output, handed out as
 * one shared object.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/nmh_stdio.hpp"

namespace tavrel::platform {

namespace {

class PosixNmhStdio final : public NmhStdio {
public:
    std::optional<std::string> readExact(std::size_t n) override {
        std::string buffer(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            const auto got = ::read(STDIN_FILENO, buffer.data() + done, n - done);
            if (got < 0 && errno == EINTR) continue;
            // End of input and read errors both give nullopt, even when part of the message has
            // arrived.
            if (got <= 0) return std::nullopt;
            done += static_cast<std::size_t>(got);
        }
        return buffer;
    }

    bool writeAll(std::string_view bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            // Earlier pieces may already be out when this fails, so a retry with the same bytes
            // would repeat them.
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        return true;
    }
};

}  // namespace

NmhStdio &NmhStdio::standard() {
    // Built on the first call; later calls return the same object.
    static PosixNmhStdio stdio;
    return stdio;
}

}  // namespace tavrel::platform
