#include "platform/listener_socket.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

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

LoopbackPeer loopbackPeer(int localPort, int peerPort) noexcept {
#ifdef __linux__
    try {
        // Lines of /proc/net/tcp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...",
        // addresses as HEXADDR:HEXPORT.
        std::ifstream table("/proc/net/tcp");
        if (!table) return LoopbackPeer::unknown;
        std::string line;
        std::getline(table, line);  // the heading
        bool peerFound = false;
        bool ours = false;
        bool closedByPeer = false;
        const auto port = [](const std::string &address) {
            const auto colon = address.rfind(':');
            return colon == std::string::npos ? -1
                                              : static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
        };
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            const int from = port(local);
            const int to = port(remote);
            if (from == peerPort && to == localPort) {
                peerFound = true;
                ours = uid == static_cast<unsigned long>(::geteuid());
            } else if (from == localPort && to == peerPort && state == "08") {
                closedByPeer = true;  // CLOSE_WAIT: the peer has sent its FIN
            }
        }
        if (!peerFound || closedByPeer) return LoopbackPeer::gone;
        return ours ? LoopbackPeer::thisUser : LoopbackPeer::otherUser;
    } catch (...) {
        return LoopbackPeer::otherUser;
    }
#else
    (void)localPort;
    (void)peerPort;
    return LoopbackPeer::unknown;
#endif
}

}  // namespace tavrel::platform
