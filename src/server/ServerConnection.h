#pragma once

#include "server/HttpMessage.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

class Router;

// The bounds that keep one client from holding the server's memory or its
// connections. Tests shorten the durations.
struct ServerLimits {
    qsizetype maxHeadBytes = 64 * 1024;
    // A ceiling over each route's own bound (Router::Route::maxBody).
    qint64 maxBodyBytes = 64 * 1024 * 1024;
    // What the bodies being read on all connections together may come to.
    qint64 maxHeldBodyBytes = 96 * 1024 * 1024;
    // From the connection to its whole head, then from the head to the whole
    // body: a client that trickles its request keeps its slot no longer.
    std::chrono::milliseconds headTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{60'000};
    // The longest pause in a request's bytes, in the reading of its response,
    // or before an answer that waits for the account.
    std::chrono::milliseconds idleTimeout{30'000};
    // After the response, how long unread input is still drained so that
    // closing does not reset the connection before the client has read it.
    std::chrono::milliseconds lingerTimeout{2'000};
    int maxConnections = 64;
};

// One accepted connection, carrying exactly one request: it reads the head,
// then as many body bytes as announced, sends the router's response and
// closes. Bytes beyond the announced body are discarded. A body is read only
// for a route that takes one, up to its bound, and only while the bodies of
// all connections fit in their common bound; anything else is answered from
// the head alone. A client that ends
// its side right after its request still gets the whole response. Everything
// happens on the event loop, so a slow client only ever holds its own
// connection.
class ServerConnection : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the connected socket `descriptor`; `port` is the one
    // the server listens on. `heldBodyBytes` counts the body bytes announced
    // on all connections and not yet answered; it outlives the connection.
    ServerConnection(int descriptor, const Router &router, quint16 port, const ServerLimits &limits,
                     qint64 &heldBodyBytes, QObject *parent = nullptr);
    ~ServerConnection() override;

Q_SIGNALS:
    // Once, when the connection is closed; the object then deletes itself.
    void closed();

private:
    enum class Stage { Head, Body, Waiting, Writing, Lingering, Closed };

    void readAvailable();
    void takeHead(qsizetype searchFrom);
    void respondIfComplete();
    void respond(const QByteArray &body);
    void send(const HttpMessage::Response &response);
    void writeMore();
    void releaseBody();
    void close();

    int m_fd;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    const Router &m_router;
    quint16 m_port;
    ServerLimits m_limits;
    qint64 &m_heldBodyBytes;
    qint64 m_bodyHeld = 0;             // this connection's part of m_heldBodyBytes
    QTimer m_idle;
    QTimer m_deadline;                 // for the head, then for the body
    Stage m_stage = Stage::Head;
    QByteArray m_buffer;               // the head so far, then the body so far
    HttpMessage::RequestHead m_head;
    QByteArray m_response;
    qsizetype m_sent = 0;              // bytes of m_response the system has taken
};
