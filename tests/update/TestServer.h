#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A tiny HTTP/1.1 server on 127.0.0.1 for the tests: one response per path,
// a count of the requests per path, and paths whose answer is held back
// until release().
class TestServer : public QObject
{
    Q_OBJECT

public:
    TestServer();
    QString address() const;  // http://127.0.0.1:<port>

    void respond(const QString &path, const QByteArray &body, int status = 200);
    void holdBack(const QString &path) { m_heldBack << path; }
    void release();
    int requestCount(const QString &path) const { return m_requestCounts.value(path); }

private:
    void readRequest(QTcpSocket *socket);
    void sendResponse(QTcpSocket *socket, const QString &path);

    QTcpServer m_server;
    QHash<QString, QPair<int, QByteArray>> m_responses;
    QHash<QString, int> m_requestCounts;
    QStringList m_heldBack;
    QList<QPair<QPointer<QTcpSocket>, QString>> m_waiting;
};
