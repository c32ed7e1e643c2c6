#include "server/LoopbackPeer.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace LoopbackPeer {

// "0100007F:1F90": the address as the kernel holds it, printed 32 bits at a
// time in the machine's own byte order, then the port.
static std::optional<Endpoint> readEndpoint(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return std::nullopt;
    bool ok = false;
    const uint port = text.sliced(colon + 1).toByteArray().toUInt(&ok, 16);
    if (!ok || port > 0xFFFF)
        return std::nullopt;
    std::array<quint8, 16> bytes{};
    for (qsizetype word = 0; word * 8 < colon; ++word) {
        const quint32 value = text.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    if (colon == 8) {
        quint32 ipv4 = 0;
        for (int i = 0; i < 4; ++i)
            ipv4 = ipv4 << 8 | bytes[size_t(i)];
        return Endpoint{QHostAddress(ipv4), quint16(port)};
    }
    return Endpoint{QHostAddress(bytes.data()), quint16(port)};
}

static bool same(const Endpoint &a, const Endpoint &b)
{
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::TolerantConversion);
}

std::optional<uint> ownerInTable(const QByteArray &table, const Endpoint &local, const Endpoint &remote)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const auto lineLocal = readEndpoint(fields[1]);
        const auto lineRemote = readEndpoint(fields[2]);
        if (!lineLocal || !lineRemote || !same(*lineLocal, local) || !same(*lineRemote, remote))
            continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

static std::optional<Endpoint> endpointOf(int descriptor, bool peer)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if ((peer ? ::getpeername(descriptor, address, &length) : ::getsockname(descriptor, address, &length)) != 0)
        return std::nullopt;
    const QHostAddress host(address);
    if (host.isNull())
        return std::nullopt;
    const auto port = storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                                                     : reinterpret_cast<sockaddr_in *>(&storage)->sin_port;
    return Endpoint{host, qFromBigEndian<quint16>(port)};
}

std::optional<uint> ownerOfPeer(int descriptor)
{
    const auto ours = endpointOf(descriptor, false);
    const auto theirs = endpointOf(descriptor, true);
    if (!ours || !theirs)
        return std::nullopt;
    // The peer's socket is the line whose local end is our remote one.
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto owner = ownerInTable(file.readAll(), *theirs, *ours))
            return owner;
    }
    return std::nullopt;
}

}
