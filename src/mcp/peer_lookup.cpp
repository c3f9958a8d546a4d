#include "mcp/peer_lookup.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ossel::mcp {

namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

bool same_ends(const inet_diag_sockid& id, const SocketEnds& ends) {
    return id.idiag_src[0] == ends.local_addr && id.idiag_sport == ends.local_port &&
           id.idiag_dst[0] == ends.remote_addr && id.idiag_dport == ends.remote_port;
}

}  // namespace

std::vector<std::uint8_t> sock_diag_request(const SocketEnds& ends, std::uint32_t seq) {
    Request r{};
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump flag: the kernel looks the one socket up by its ends rather than walking them all.
    r.header.nlmsg_flags = NLM_F_REQUEST;
    r.header.nlmsg_seq = seq;
    r.body.sdiag_family = AF_INET;
    r.body.sdiag_protocol = IPPROTO_TCP;
    r.body.idiag_states = ~0u;
    r.body.id.idiag_src[0] = ends.local_addr;
    r.body.id.idiag_sport = ends.local_port;
    r.body.id.idiag_dst[0] = ends.remote_addr;
    r.body.id.idiag_dport = ends.remote_port;
    r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::vector<std::uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

PeerLookup read_sock_diag_reply(std::span<const std::uint8_t> reply, const SocketEnds& ends, std::uint32_t seq) {
    std::size_t at = 0;
    while (reply.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, reply.data() + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > reply.size() - at) break;
        const std::uint8_t* payload = reply.data() + at + NLMSG_HDRLEN;
        const std::size_t payload_size = header.nlmsg_len - std::min<std::size_t>(header.nlmsg_len, NLMSG_HDRLEN);
        at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), reply.size() - at);
        if (header.nlmsg_seq != seq) continue;
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr error;
            if (payload_size < sizeof error) break;
            std::memcpy(&error, payload, sizeof error);
            // No socket with those ends: the peer is gone, or it never was one of ours to ask about.
            if (error.error == -ENOENT) return {};
            break;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        inet_diag_msg message;
        if (payload_size < sizeof message) break;
        std::memcpy(&message, payload, sizeof message);
        if (message.idiag_family != AF_INET || !same_ends(message.id, ends)) break;
        // A socket no process holds any more (closed, or a remnant that reports uid 0 whoever
        // owned it) names no one, and no one is there to read an answer.
        if (message.idiag_inode == 0) return {};
        return {static_cast<uid_t>(message.idiag_uid), false};
    }
    return {std::nullopt, true};
}

PeerLookup loopback_peer_uid(int fd) {
    sockaddr_in mine{}, peer{};
    socklen_t len = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0 || mine.sin_family != AF_INET) return {};
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return {};
    // The peer's socket: its local end is our remote one.
    const SocketEnds ends{peer.sin_addr.s_addr, peer.sin_port, mine.sin_addr.s_addr, mine.sin_port};
    static std::atomic<std::uint32_t> next_seq{1};
    const std::uint32_t seq = next_seq.fetch_add(1);

    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return {std::nullopt, true};
    // The kernel answers while the request is sent; the limit only guards against a reply that never comes.
    const timeval limit{0, 200'000};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto request = sock_diag_request(ends, seq);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    PeerLookup result{std::nullopt, true};
    if (::sendto(diag, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(request.size())) {
        alignas(nlmsghdr) std::uint8_t reply[8192];
        ssize_t n;
        while ((n = ::recv(diag, reply, sizeof reply, 0)) < 0 && errno == EINTR) {}
        if (n > 0) result = read_sock_diag_reply({reply, static_cast<std::size_t>(n)}, ends, seq);
    }
    ::close(diag);
    return result;
}

}  // namespace ossel::mcp
