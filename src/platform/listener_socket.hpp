// A listening socket that is ours alone: on Linux a restarted listener may take its port back
// while old connections linger, yet no other process can bind it beside us; on Windows no other
// socket may bind the address at all.
#pragma once

#include <cstdint>

namespace tavrel::platform {

// Called on a new socket before it is bound (a SOCKET on Windows, a descriptor elsewhere).
void makeListenerExclusive(std::uintptr_t socket) noexcept;

// Listens again with the system's largest backlog (SOMAXCONN), for a listening socket a library
// opened with a backlog too short for a burst of connections: the connections beyond it would
// wait for the client's retransmissions, seconds each.
void useFullBacklog(std::uintptr_t socket) noexcept;

// The other end of a loopback TCP connection to our listener on `localPort`, from `peerPort`.
enum class LoopbackPeer {
    thisUser,   // a socket of the user this process runs as
    otherUser,  // another account's (or the owner could not be told)
    gone,       // the peer has closed its end, or no such connection exists
    unknown,    // this system cannot tell who owns a socket
};
// Looked up in the system's table of TCP connections (IPv4, as the listener binds 127.0.0.1).
LoopbackPeer loopbackPeer(int localPort, int peerPort) noexcept;

}  // namespace tavrel::platform
