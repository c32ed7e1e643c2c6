/*
 * Finds which user owns the far end of an accepted loopback TCP connection, by asking the Linux
 * kernel's socket diagnostics over netlink. ownerOfPeer reads both endpoints of the descriptor,
 * has diagRequest build a lookup for the socket whose own end is our remote one, sends it, and
 * lets ownerInAnswer take the uid from the first reply. Any failing step gives nothing.
 */
#include "server/LoopbackPeer.h"

#include <QtEndian>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackPeer {

namespace {

// The netlink header followed directly by the diagnostics request, sent as one datagram whose
// length is this whole struct.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// An address as the kernel's socket id holds it: four 32-bit words in
// network order, an IPv4 address in the first.
void putAddress(__be32 (&words)[4], const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    // Only the first word is written; diagRequest's value-initialized request leaves the other
    // three zero.
    if (isIPv4) {
        words[0] = qToBigEndian(ipv4);
        return;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // The 16 IPv6 bytes are already in network order and fill all four words.
    std::memcpy(words, ipv6.c, sizeof words);
}

std::optional<Endpoint> endpointOf(int descriptor, bool peer)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if ((peer ? ::getpeername(descriptor, address, &length) : ::getsockname(descriptor, address, &length)) != 0)
        return std::nullopt;
    const QHostAddress host(address);
    // An address family QHostAddress cannot read gives a null address and so nothing.
    if (host.isNull())
        return std::nullopt;
    // The port sits at a different offset in the IPv4 and IPv6 address structs; both hold it
    // big-endian.
    const in_port_t port = storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                                                         : reinterpret_cast<sockaddr_in *>(&storage)->sin_port;
    return Endpoint{host, qFromBigEndian<quint16>(port)};
}

}

QByteArray diagRequest(const Endpoint &local, const Endpoint &remote)
{
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    // An IPv6 socket that reached 127.0.0.1 through a mapped address is
    // found by its IPv4 addresses too.
    bool isIPv4 = false;
    local.address.toIPv4Address(&isIPv4);
    request.body.sdiag_family = isIPv4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // Every TCP state matches, so the peer is found whatever state its socket is in.
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = qToBigEndian(local.port);
    request.body.id.idiag_dport = qToBigEndian(remote.port);
    putAddress(request.body.id.idiag_src, local.address);
    putAddress(request.body.id.idiag_dst, remote.address);
    // No cookie: the socket is matched by addresses and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return QByteArray(reinterpret_cast<const char *>(&request), sizeof request);
}

std::optional<uint> ownerInAnswer(QByteArrayView answer)
{
    nlmsghdr header{};
    if (answer.size() < qsizetype(sizeof header))
        return std::nullopt;
    std::memcpy(&header, answer.data(), sizeof header);
    inet_diag_msg socket{};
    // A netlink error reply, as when no socket matches, has another type and is rejected, as is a
    // reply too short for the message.
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof socket)
        || answer.size() < qsizetype(NLMSG_LENGTH(sizeof socket)))
        return std::nullopt;
    // The socket record starts right after the aligned netlink header.
    std::memcpy(&socket, answer.data() + NLMSG_HDRLEN, sizeof socket);
    return socket.idiag_uid;
}

std::optional<uint> ownerOfPeer(int descriptor)
{
    const auto ours = endpointOf(descriptor, false);
    const auto theirs = endpointOf(descriptor, true);
    if (!ours || !theirs)
        return std::nullopt;
    // Close-on-exec keeps this descriptor out of any child process.
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    // The peer's socket: its own end is our remote one.
    const QByteArray request = diagRequest(*theirs, *ours);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uint> owner;
    alignas(nlmsghdr) char answer[8192];
    // A short send counts as failure; only one reply is read, and only its first message.
    if (::sendto(diag, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == request.size()) {
        const ssize_t received = ::recv(diag, answer, sizeof answer, 0);
        if (received > 0)
            owner = ownerInAnswer(QByteArrayView(answer, received));
    }
    ::close(diag);
    // The netlink socket is closed on every path once opened; owner stays empty unless a reply was
    // read.
    return owner;
}

}
