#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <optional>

// Who is at the other end of a loopback connection. The server listens on
// 127.0.0.1, which every user of the machine can reach; since both ends of
// such a connection live on this machine, the kernel can tell which user owns
// the socket a connection comes from. It is asked through its socket
// diagnostics (sock_diag, what `ss` uses) for that one socket: reading the
// whole table of /proc/net/tcp instead costs tens of milliseconds per
// connection on a busy machine.
namespace LoopbackPeer {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The request (a netlink message) for the TCP socket whose own end is
// `local` and whose other end is `remote`.
QByteArray diagRequest(const Endpoint &local, const Endpoint &remote);

// The owner's uid in the kernel's answer to that request; nothing when the
// answer is an error (no such socket) or does not read as one socket's
// description.
std::optional<uint> ownerInAnswer(QByteArrayView answer);

// The owner of the socket at the other end of the connected loopback socket
// `descriptor`; nothing when it cannot be told.
std::optional<uint> ownerOfPeer(int descriptor);

}
