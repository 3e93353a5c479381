#include "platform/listener_socket.hpp"

#include <winsock2.h>

namespace tavrel::platform {

void makeListenerExclusive(std::uintptr_t socket) noexcept {
    // Windows' SO_REUSEADDR would let any socket take the port over; exclusive use forbids it.
    BOOL yes = TRUE;
    (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char *>(&yes), sizeof yes);
}

void useFullBacklog(std::uintptr_t socket) noexcept {
    (void)::listen(static_cast<SOCKET>(socket), SOMAXCONN);
}

}  // namespace tavrel::platform
