#include "server/LocalServer.h"

#include "platform/AppBundle.h"
#include "server/LoopbackPeer.h"

#include <QDebug>
#include <unistd.h>

LocalServer::LocalServer(DataStore &store, quint16 port, QObject *parent)
    : QObject(parent),
      m_port(port),
      m_router(store, dashboardFile())
{
    connect(&m_listener, &ConnectionListener::accepted, this, &LocalServer::accept);
    // A burst of connections waits in the system's queue until it is served or
    // refused. Past a short queue (Qt's default is 50) the system drops the
    // handshakes it has no room for, and those clients hang for minutes
    // believing they are connected; the system caps this at somaxconn.
    m_listener.setListenBacklogSize(4096);
}

QString LocalServer::dashboardFile()
{
    return AppBundle::current().resourcesDir() + QStringLiteral("/index.html");
}

bool LocalServer::start()
{
    if (m_listener.isListening())
        return true;
    // QTcpServer sets SO_REUSEADDR on Unix, so a restart binds at once.
    if (m_listener.listen(QHostAddress::LocalHost, m_port))
        return true;
    qWarning().noquote() << QStringLiteral("Quira : serveur local indisponible sur 127.0.0.1:%1 (%2)")
                                .arg(m_port)
                                .arg(m_listener.errorString());
    return false;
}

void LocalServer::stop()
{
    m_listener.close();
}

quint16 LocalServer::serverPort() const
{
    return m_listener.isListening() ? m_listener.serverPort() : m_port;
}

void LocalServer::accept(int descriptor)
{
    // Only the user who runs Quira is served: the data file is theirs. Any
    // other user's connection is closed before a byte of it is read, so it
    // holds no slot either.
    if (m_connections >= m_limits.maxConnections || LoopbackPeer::ownerOfPeer(descriptor) != ::geteuid()) {
        ::close(descriptor);
        return;
    }
    ++m_connections;
    auto *connection = new ServerConnection(descriptor, m_router, m_listener.serverPort(), m_limits, m_heldBodyBytes, this);
    connect(connection, &ServerConnection::closed, this, [this] { --m_connections; });
}
