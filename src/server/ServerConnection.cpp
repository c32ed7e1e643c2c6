#include "ServerConnection.h"

#include "RequestPolicy.h"
#include "Router.h"

#include <QTcpSocket>
#include <sys/socket.h>

namespace {

// Every read takes at most this much, and the socket buffers no more.
constexpr qint64 readChunk = 65536;

HttpMessage::Response refusal(const char *status)
{
    return {QByteArray(status), HttpMessage::htmlType, {}};
}

}

ServerConnection::ServerConnection(QTcpSocket *socket, const Router &router, quint16 port,
                                   const ServerLimits &limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_router(router), m_port(port), m_limits(limits)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readChunk);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &ServerConnection::close);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerConnection::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ServerConnection::sendIfWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ServerConnection::close);
    m_idle.start(m_limits.idleTimeout);
    // Bytes may have arrived before the signals were connected.
    QMetaObject::invokeMethod(this, &ServerConnection::readAvailable, Qt::QueuedConnection);
}

void ServerConnection::readAvailable()
{
    while (m_socket->bytesAvailable() > 0) {
        switch (m_stage) {
        case Stage::Head: {
            const qsizetype searchFrom = m_buffer.size() - 3;
            m_buffer += m_socket->read(readChunk);
            m_idle.start(m_limits.idleTimeout);
            takeHead(searchFrom);
            break;
        }
        case Stage::Body:
            m_buffer += m_socket->read(std::min(readChunk, m_head.contentLength - m_buffer.size()));
            m_idle.start(m_limits.idleTimeout);
            respondIfComplete();
            break;
        case Stage::Writing:
            return; // the rest is read, and dropped, once the response is out
        case Stage::Lingering:
            m_socket->skip(m_socket->bytesAvailable());
            break;
        case Stage::Closed:
            return;
        }
    }
}

void ServerConnection::takeHead(qsizetype searchFrom)
{
    const qsizetype end = HttpMessage::findHeadEnd(m_buffer, searchFrom);
    if (end < 0) {
        if (m_buffer.size() > m_limits.maxHeadBytes + 3)
            send(refusal("431 Request Header Fields Too Large"));
        return;
    }
    if (end > m_limits.maxHeadBytes)
        return send(refusal("431 Request Header Fields Too Large"));

    m_head = HttpMessage::parseHead(QByteArrayView(m_buffer).first(end));
    m_buffer.remove(0, end + 4);
    if (const auto forbidden = RequestPolicy::refusal(m_head, m_port))
        return send(*forbidden);
    if (m_head.contentLength < 0)
        return send(refusal("400 Bad Request"));
    if (m_head.contentLength > m_limits.maxBodyBytes)
        return send(refusal("413 Content Too Large"));
    m_stage = Stage::Body;
    respondIfComplete();
}

void ServerConnection::respondIfComplete()
{
    if (m_buffer.size() < m_head.contentLength)
        return;
    m_buffer.truncate(m_head.contentLength);
    send(m_router.respond(m_head.method, m_head.path, m_head.query, m_buffer));
}

void ServerConnection::send(const HttpMessage::Response &response)
{
    m_stage = Stage::Writing;
    m_buffer.clear();
    m_buffer.squeeze();
    m_idle.start(m_limits.idleTimeout);
    m_socket->write(HttpMessage::frame(response));
}

void ServerConnection::sendIfWritten()
{
    m_idle.start(m_limits.idleTimeout);
    if (m_stage != Stage::Writing || m_socket->bytesToWrite() > 0)
        return;
    // The whole response is with the system: end our side, then drain what
    // the client still sends until it closes, so that the close does not
    // reset the connection and take the response with it.
    m_stage = Stage::Lingering;
    ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
    m_idle.start(m_limits.lingerTimeout);
    readAvailable();
}

void ServerConnection::close()
{
    if (m_stage == Stage::Closed)
        return;
    m_stage = Stage::Closed;
    m_idle.stop();
    m_socket->abort();
    Q_EMIT closed();
    deleteLater();
}
