// A second process for the Windows platform tests: what one program sees of another's claims,
// and the standard handles exactly as a browser connects them.
#include <cstdio>
#include <cstring>

#include "platform/desktop_instance.hpp"
#include "platform/nmh_stdio.hpp"

int main(int argc, char **argv) {
    using namespace tavrel::platform;
    if (argc == 2 && std::strcmp(argv[1], "claim") == 0) {
        std::puts(acquireDesktopInstance({}) ? "acquired" : "refused");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "echo") == 0) {
        // Length-prefixed messages back as they came, until input ends.
        auto &io = NmhStdio::standard();
        while (auto head = io.readExact(4)) {
            const auto *b = reinterpret_cast<const unsigned char *>(head->data());
            const std::size_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::size_t>(b[3]) << 24);
            const auto body = io.readExact(n);
            if (!body || !io.writeAll(*head + *body)) return 1;
        }
        return 0;
    }
    std::fputs("usage: windows_platform_helper claim|echo\n", stderr);
    return 2;
}
