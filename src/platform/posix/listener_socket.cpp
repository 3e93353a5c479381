#include "platform/listener_socket.hpp"

#include <sys/socket.h>

namespace tavrel::platform {

void makeListenerExclusive(std::uintptr_t socket) noexcept {
    // SO_REUSEADDR lets the port be bound again while closed connections wait out TIME_WAIT;
    // SO_REUSEPORT, which would let another listener share it, is left off.
    int yes = 1;
    (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void useFullBacklog(std::uintptr_t socket) noexcept {
    (void)::listen(static_cast<int>(socket), SOMAXCONN);
}

}  // namespace tavrel::platform
