#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <optional>

// Who is at the other end of a loopback connection. The server listens on
// 127.0.0.1, which every user of the machine can reach; the kernel's table
// of TCP sockets (/proc/net/tcp, /proc/net/tcp6) tells which user owns the
// socket a connection comes from, since both ends live on this machine.
namespace LoopbackPeer {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The owner (the "uid" column) of the socket whose local address is `local`
// and whose remote address is `remote`, in a table read from
// /proc/net/tcp or /proc/net/tcp6; an IPv4 address also matches its
// IPv4-mapped IPv6 form. Nothing when no line matches.
std::optional<uint> ownerInTable(const QByteArray &table, const Endpoint &local, const Endpoint &remote);

// The owner of the socket at the other end of the connected loopback socket
// `descriptor`; nothing when it cannot be told.
std::optional<uint> ownerOfPeer(int descriptor);

}
