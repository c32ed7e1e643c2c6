#pragma once

#include <QTcpServer>

// The listening socket of the local server, handing over each accepted
// connection as its bare descriptor. A QTcpSocket would close the connection
// the moment the client ends its side, with the response still unsent; the
// server's connections keep writing until their response is out.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

Q_SIGNALS:
    // The receiver owns the descriptor from here on.
    void accepted(int descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};
