/*
 * Serves fixed HTTP replies on a free localhost port. Each accepted socket keeps appending its
 * bytes in the "buffer" property until the blank line that ends the request head arrives. The path
 * is then counted in m_requestCounts and answered with the reply set by respond(), or a 404
 * "absent" when none is set. Paths passed to holdBack() wait in m_waiting until release() answers
 * them. Every reply closes the connection, so each socket carries one request.
 */
#include "TestServer.h"

TestServer::TestServer()
{
    // Port 0 lets the system pick a free port, which address() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        }
    });
}

QString TestServer::address() const
{
    return QString("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void TestServer::respond(const QString &path, const QByteArray &body, int status)
{
    m_responses[path] = {status, body};
}

void TestServer::readRequest(QTcpSocket *socket)
{
    const QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    // The "headRead" flag makes later reads on the same socket do nothing once its request has
    // been handled.
    if (!buffer.contains("\r\n\r\n") || socket->property("headRead").toBool())
        return;
    socket->setProperty("headRead", true);
    // The path is the second space-separated word of the request line. For example, "GET
    // /Quira.zip HTTP/1.1" gives "/Quira.zip".
    const QString path = QString::fromUtf8(buffer.left(buffer.indexOf("\r\n")).split(' ').value(1));
    ++m_requestCounts[path];
    if (m_heldBack.contains(path))
        m_waiting.append({socket, path});
    else
        sendResponse(socket, path);
}

void TestServer::sendResponse(QTcpSocket *socket, const QString &path)
{
    const auto response = m_responses.value(path, {404, "absent"});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.first) + " X\r\nContent-Length: "
        + QByteArray::number(response.second.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + response.second);
    socket->disconnectFromHost();
}

void TestServer::release()
{
    m_heldBack.clear();
    // Answering works from a copy that has already been cleared. A socket closed meanwhile has a
    // null QPointer and is skipped.
    const auto waiting = m_waiting;
    m_waiting.clear();
    for (const auto &[socket, path] : waiting) {
        if (socket)
            sendResponse(socket, path);
    }
}
