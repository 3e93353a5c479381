/*
 * Sets options on a listening socket and finds out whether the other end of a loopback connection
 * belongs to the same Windows user. loopbackPeer looks the connection up in the system's IPv4 TCP
 * table to get the owning process, and sameUserAs compares that process's user with this one's. A
 * failed lookup is answered as otherUser, so an error does not pass for a match.
 */
#include "platform/listener_socket.hpp"

#include <winsock2.h>
// winsock2.h first
#include <iphlpapi.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace tavrel::platform {

// Has to be called before the socket is bound, since the option takes effect at bind.
void makeListenerExclusive(std::uintptr_t socket) noexcept {
    // Windows' SO_REUSEADDR would let any socket take the port over; exclusive use forbids it.
    BOOL yes = TRUE;
    (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char *>(&yes), sizeof yes);
}

void useFullBacklog(std::uintptr_t socket) noexcept {
    (void)::listen(static_cast<SOCKET>(socket), SOMAXCONN);
}

namespace {

// The user a process runs as, compared by SID; false when either cannot be read.
bool sameUserAs(DWORD pid) {
    // The returned SID points into the caller's buffer, which must therefore outlive its use.
    const auto userOf = [](HANDLE process, std::vector<BYTE> &buffer) -> PSID {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
        // This first call is expected to fail; it only reports the size needed.
        DWORD size = 0;
        (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        ::CloseHandle(token);
        return read ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid : nullptr;
    };
    HANDLE peer = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (peer == nullptr) return false;  // another account's process, as a rule
    std::vector<BYTE> theirs, mine;
    PSID theirSid = userOf(peer, theirs);
    ::CloseHandle(peer);
    PSID mySid = userOf(::GetCurrentProcess(), mine);
    return theirSid != nullptr && mySid != nullptr && ::EqualSid(theirSid, mySid);
}

}  // namespace

LoopbackPeer loopbackPeer(int localPort, int peerPort) noexcept {
    try {
        ULONG size = 0;
        (void)::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        // The table can grow between the two calls. The spare 4096 bytes hold about 170 more rows
        // of 24 bytes.
        std::vector<BYTE> buffer(size + 4096);
        size = static_cast<ULONG>(buffer.size());
        if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) != NO_ERROR) {
            return LoopbackPeer::otherUser;
        }
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
        // The port sits in the low 16 bits in network byte order, and the upper bits may hold
        // anything, so they are cut off before the conversion.
        const auto port = [](DWORD networkOrder) {
            return static_cast<int>(::ntohs(static_cast<u_short>(networkOrder)));
        };
        const MIB_TCPROW_OWNER_PID *peer = nullptr;
        bool closedByPeer = false;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto &row = table->table[i];
            // Both ends are on this machine, so the connection has two rows with the ports
            // swapped. For localPort 5000 and peerPort 51000, the peer's row has 51000 as its
            // local port and 5000 as its remote one.
            if (port(row.dwLocalPort) == peerPort && port(row.dwRemotePort) == localPort) peer = &row;
            // This is our own end; CLOSE_WAIT means the peer has already closed its side.
            if (port(row.dwLocalPort) == localPort && port(row.dwRemotePort) == peerPort &&
                row.dwState == MIB_TCP_STATE_CLOSE_WAIT) {
                closedByPeer = true;
            }
        }
        if (peer == nullptr || closedByPeer) return LoopbackPeer::gone;
        return sameUserAs(peer->dwOwningPid) ? LoopbackPeer::thisUser : LoopbackPeer::otherUser;
    } catch (...) {
        return LoopbackPeer::otherUser;
    }
}

}  // namespace tavrel::platform
