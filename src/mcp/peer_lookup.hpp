#pragma once
// Who is at the other end of a loopback TCP connection: one question to the kernel's socket
// diagnostics for the exact pair of ends, so that the answer costs the same however many sockets
// the machine holds. The request and the reading of the reply are pure; loopback_peer_uid is the
// socket adapter.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ossel::mcp {

struct PeerLookup {
    std::optional<uid_t> uid;  // the user that owns the peer's socket, when found
    bool failed = false;       // the kernel could not be asked or did not answer (no descriptor, no memory)
};

// The two ends of a socket as that socket sees them; addresses and ports in network byte order.
struct SocketEnds {
    std::uint32_t local_addr = 0;
    std::uint16_t local_port = 0;
    std::uint32_t remote_addr = 0;
    std::uint16_t remote_port = 0;
};

// The netlink message asking for the one TCP socket with exactly these ends.
std::vector<std::uint8_t> sock_diag_request(const SocketEnds& ends, std::uint32_t seq);

// Reads the kernel's reply to sock_diag_request(ends, seq): the socket's owner, nothing when no such
// socket is open (or it is only a closing remnant with no owner), failed on an error or a reply
// that cannot be read.
PeerLookup read_sock_diag_reply(std::span<const std::uint8_t> reply, const SocketEnds& ends, std::uint32_t seq);

// The owner of the peer of an accepted IPv4 loopback connection.
PeerLookup loopback_peer_uid(int connected_fd);

}  // namespace ossel::mcp
