#include "server/ServerConnection.h"

#include "server/RequestPolicy.h"
#include "server/Router.h"

#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Every read takes at most this much; the rest waits in the system's buffer.
constexpr qint64 readChunk = 65536;

HttpMessage::Response refusal(const char *status)
{
    return {QByteArray(status), HttpMessage::htmlType, {}};
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}

ServerConnection::ServerConnection(int descriptor, const Router &router, quint16 port,
                                   const ServerLimits &limits, qint64 &heldBodyBytes, QObject *parent)
    : QObject(parent), m_fd(descriptor), m_readable(descriptor, QSocketNotifier::Read),
      m_writable(descriptor, QSocketNotifier::Write), m_router(router), m_port(port), m_limits(limits),
      m_heldBodyBytes(heldBodyBytes)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_writable.setEnabled(false);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &ServerConnection::close);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ServerConnection::close);
    connect(&m_readable, &QSocketNotifier::activated, this, &ServerConnection::readAvailable);
    connect(&m_writable, &QSocketNotifier::activated, this, &ServerConnection::writeMore);
    m_idle.start(m_limits.idleTimeout);
    m_deadline.start(m_limits.headTimeout);
}

ServerConnection::~ServerConnection()
{
    if (m_fd < 0)
        return;
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    ::close(m_fd);
}

void ServerConnection::readAvailable()
{
    // While the response is being written nothing is read: the client may
    // already have ended its side, and that must not end the connection.
    while (m_stage == Stage::Head || m_stage == Stage::Body || m_stage == Stage::Lingering) {
        const qint64 room = m_stage == Stage::Body ? std::min(readChunk, m_head.contentLength - m_buffer.size())
                                                   : readChunk;
        const qsizetype before = m_buffer.size();
        m_buffer.resize(before + room);
        const ssize_t n = ::recv(m_fd, m_buffer.data() + before, size_t(room), 0);
        m_buffer.resize(before + std::max<qsizetype>(n, 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock())
            return;
        // An error, or the client's end: before a whole request that means no
        // answer; after the response it is the end the lingering waits for.
        if (n <= 0)
            return close();
        switch (m_stage) {
        case Stage::Head:
            m_idle.start(m_limits.idleTimeout);
            takeHead(before - 3);
            break;
        case Stage::Body:
            m_idle.start(m_limits.idleTimeout);
            respondIfComplete();
            break;
        default:
            m_buffer.resize(0); // what a client sends after its response is dropped
            break;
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
    // The answer to a request no route takes does not depend on its body.
    const Router::Route *route = Router::find(m_head.method, m_head.path);
    if (!route)
        return respond({});
    if (m_head.contentLength > std::min(route->maxBody, m_limits.maxBodyBytes))
        return send(refusal("413 Content Too Large"));
    if (m_head.contentLength > m_limits.maxHeldBodyBytes - m_heldBodyBytes)
        return send(refusal("503 Service Unavailable"));
    m_bodyHeld = m_head.contentLength;
    m_heldBodyBytes += m_bodyHeld;
    m_stage = Stage::Body;
    m_deadline.start(m_limits.bodyTimeout);
    respondIfComplete();
}

void ServerConnection::respondIfComplete()
{
    if (m_buffer.size() < m_head.contentLength)
        return;
    m_buffer.truncate(m_head.contentLength);
    respond(m_buffer);
}

void ServerConnection::respond(const QByteArray &body)
{
    // Nothing more is read; an answer that comes later finds the connection
    // still open, unless the idle limit or the client has closed it.
    m_stage = Stage::Waiting;
    m_readable.setEnabled(false);
    m_deadline.stop();
    m_router.respond(m_head.method, m_head.path, m_head.query, body, [connection = QPointer(this)](const HttpMessage::Response &response) {
        if (connection && connection->m_stage == Stage::Waiting)
            connection->send(response);
    });
}

void ServerConnection::send(const HttpMessage::Response &response)
{
    m_stage = Stage::Writing;
    m_deadline.stop();
    m_readable.setEnabled(false);
    m_buffer.clear();
    m_buffer.squeeze();
    releaseBody();
    m_response = HttpMessage::frame(response);
    m_sent = 0;
    m_idle.start(m_limits.idleTimeout);
    writeMore();
}

void ServerConnection::writeMore()
{
    while (m_sent < m_response.size()) {
        const ssize_t n = ::send(m_fd, m_response.constData() + m_sent, size_t(m_response.size() - m_sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock()) {
            m_writable.setEnabled(true);
            return;
        }
        if (n < 0)
            return close();
        m_sent += n;
        m_idle.start(m_limits.idleTimeout);
    }
    m_writable.setEnabled(false);
    m_response.clear();
    m_response.squeeze();
    // The whole response is with the system: end our side, then drain what
    // the client still sends until it closes, so that the close does not
    // reset the connection and take the response with it.
    m_stage = Stage::Lingering;
    ::shutdown(m_fd, SHUT_WR);
    m_idle.start(m_limits.lingerTimeout);
    m_readable.setEnabled(true);
    readAvailable();
}

void ServerConnection::releaseBody()
{
    m_heldBodyBytes -= std::exchange(m_bodyHeld, 0);
}

void ServerConnection::close()
{
    if (m_stage == Stage::Closed)
        return;
    m_stage = Stage::Closed;
    m_idle.stop();
    m_deadline.stop();
    releaseBody();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    Q_EMIT closed();
    deleteLater();
}
