#pragma once

#include "server/ConnectionListener.h"
#include "server/Router.h"
#include "server/ServerConnection.h"

#include <QObject>

// The loopback HTTP server of the dashboard and of the Google sign-in return:
// 127.0.0.1 only, for the user who runs Quira only, one request per
// connection, everything on the event loop.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    // Port 0 lets the system choose (tests); serverPort() tells which.
    // `store` must outlive the server.
    LocalServer(DataStore &store, quint16 port, QObject *parent = nullptr);

    // Starts listening (the address may be reused at once after a previous
    // process). A port that cannot be bound leaves the application running
    // without the server; false then, with a log line.
    bool start();
    // Stops accepting; connections already accepted finish their request.
    void stop();

    quint16 serverPort() const;
    int connectionCount() const { return m_connections; }
    // The body bytes announced on all open connections and not yet answered.
    qint64 heldBodyBytes() const { return m_heldBodyBytes; }

    void setLimits(const ServerLimits &limits) { m_limits = limits; }
    void setDashboardFile(const QString &path) { m_router.setDashboardFile(path); }
    void setClock(std::function<QDateTime()> now) { m_router.setClock(std::move(now)); }
    AccountHooks &accountHooks() { return m_router.accountHooks(); }

    // Where the dashboard page is read from: the resources of the bundle Quira
    // runs from (or of the build tree).
    static QString dashboardFile();

private:
    void accept(int descriptor);

    ConnectionListener m_listener;
    quint16 m_port;
    Router m_router;
    ServerLimits m_limits;
    int m_connections = 0;
    qint64 m_heldBodyBytes = 0;
};
