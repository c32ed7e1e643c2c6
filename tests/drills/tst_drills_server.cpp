// The local server under a thousand concurrent connections and slow clients:
// the connection limit holds, memory stays bounded, and an ordinary request
// still gets its answer while the load is on. And under large bodies sent at
// once: memory stays within the bound on the bodies held.
#include "store/DataDocument.h"
#include "server/LocalServer.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int stormSize = 1000;
constexpr rlim_t descriptorsNeeded = 2100; // the storm's ends on both sides, and some to spare

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A year of answers, 48 a day, a note on every eighth.
QByteArray yearOfAnswers()
{
    const QList<Category> categories = defaultCategories(true);
    QJsonObject document = DataDocument::defaultDocument(categories);
    QJsonObject days;
    for (int d = 0; d < 365; ++d) {
        QJsonObject day;
        for (int slot = 0; slot < 48; ++slot) {
            QJsonObject entry{{QStringLiteral("c"), categories.at((d + slot) % categories.size()).id}};
            if (slot % 8 == 0)
                entry.insert(QStringLiteral("d"), QStringLiteral("note %1").arg(slot));
            day.insert(QTime(slot / 2, slot % 2 * 30).toString(QStringLiteral("HHmm")), entry);
        }
        days.insert(QDate(2025, 1, 1).addDays(d).toString(Qt::ISODate), day);
    }
    document.insert(QStringLiteral("days"), days);
    return DataDocument::serialize(document);
}

// One client on a plain non-blocking socket, so that a thousand of them cost
// only their descriptors. It sends `request` (all at once, or a byte every
// `trickle`), then reads until the server closes, unless it never reads.
struct RawClient {
    int fd = -1;
    QByteArray request;
    qsizetype sent = 0;
    bool connected = false;
    bool reads = true;
    bool closed = false;
    std::chrono::milliseconds trickle{0};
    qint64 nextByteAt = 0;
    qint64 closedAt = -1;
    QByteArray head;        // the first bytes received
    qint64 receivedBytes = 0;
    QByteArray body;        // kept only when keepBody
    bool keepBody = false;
    int receiveBuffer = 0;  // bytes; 0: the system's

    bool open(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (receiveBuffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EINPROGRESS;
    }

    void shutOut(qint64 now)
    {
        if (!closed) {
            closed = true;
            closedAt = now;
        }
    }

    short wanted() const
    {
        if (closed)
            return 0;
        short events = reads ? POLLIN : 0;
        if (!connected || sent < request.size())
            events |= POLLOUT;
        return events;
    }

    void step(short revents, qint64 now)
    {
        if (closed)
            return;
        if (!connected && (revents & (POLLOUT | POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                return shutOut(now);
            connected = true;
        }
        if (connected && sent < request.size() && now >= nextByteAt) {
            const qsizetype chunk = trickle.count() > 0 ? 1 : request.size() - sent;
            const ssize_t n = ::send(fd, request.constData() + sent, size_t(chunk), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                nextByteAt = now + trickle.count();
            } else if (n < 0 && errno != EAGAIN) {
                return shutOut(now);
            }
        }
        if (reads && (revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    receivedBytes += n;
                    if (head.size() < 512)
                        head.append(buffer, std::min<qsizetype>(n, 512 - head.size()));
                    if (keepBody)
                        body.append(buffer, n);
                    continue;
                }
                if (n == 0 || errno != EAGAIN)
                    shutOut(now);
                break;
            }
        }
    }

    // A whole response: its head, and exactly as many body bytes as announced.
    bool servedWhole() const
    {
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (!head.startsWith("HTTP/1.1 200 OK\r\n") || end < 0)
            return false;
        const qsizetype at = head.indexOf("Content-Length: ");
        const qint64 length = head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
        return receivedBytes == end + 4 + length;
    }

    ~RawClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QByteArray get(const char *path, quint16 port, const QByteArray &padding = {})
{
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + padding + "\r\n";
}

}

class TestDrillsServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_cur < descriptorsNeeded && limit.rlim_max > limit.rlim_cur) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < descriptorsNeeded)
            QSKIP(qPrintable(QStringLiteral("a thousand connections need %1 file descriptors; the hard limit allows %2")
                                 .arg(descriptorsNeeded)
                                 .arg(limit.rlim_max)));
    }

    void thousandConnectionsAndSlowClients()
    {
        QTemporaryDir dir;
        DataStore store(dir.filePath(QStringLiteral("data.json")), defaultCategories(true));
        const QByteArray stored = yearOfAnswers();
        QVERIFY(store.replaceDocument(stored));

        ServerLimits limits; // the product's bounds, with a shorter idle time
        limits.idleTimeout = 1500ms;
        limits.lingerTimeout = 200ms;
        LocalServer server(store, 0);
        server.setLimits(limits);
        QVERIFY(server.start());
        const quint16 port = server.serverPort();
        const qint64 residentBefore = residentKiB();

        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<RawClient>> clients;
        auto add = [&](QByteArray request, const std::function<void(RawClient &)> &prepare = {}) {
            clients.push_back(std::make_unique<RawClient>());
            RawClient &client = *clients.back();
            client.request = std::move(request);
            if (prepare)
                prepare(client);
            return client.open(port) ? &client : nullptr;
        };

        // The slow clients: a byte every 100 ms, a head that never ends, and
        // one that asks for the year of data and never reads it.
        RawClient *trickler = add(get("/", port, "X-Slow: " + QByteArray(20, 's') + "\r\n"), [](RawClient &c) { c.trickle = 100ms; });
        QVERIFY(trickler);
        RawClient *endlessHead = add("GET /data.json HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
        QVERIFY(endlessHead);
        QVERIFY(add(get("/data.json", port), [](RawClient &c) {
            c.reads = false;
            c.receiveBuffer = 4096;
        }));

        int highestCount = 0;
        qint64 residentPeak = residentBefore;
        std::vector<pollfd> polled;
        auto pump = [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            highestCount = std::max(highestCount, server.connectionCount());
            residentPeak = std::max(residentPeak, residentKiB());
            polled.resize(clients.size());
            for (size_t i = 0; i < clients.size(); ++i)
                polled[i] = {clients[i]->fd, clients[i]->wanted(), 0};
            ::poll(polled.data(), nfds_t(polled.size()), 1);
            const qint64 now = clock.elapsed();
            for (size_t i = 0; i < clients.size(); ++i)
                clients[i]->step(polled[i].revents, now);
        };
        while (clock.elapsed() < 300)
            pump();
        // The trickler and the endless head hold their connections; the
        // non-reader's answer may already sit whole in the system's buffers.
        QVERIFY(server.connectionCount() >= 2);

        // The storm: a thousand connections at once, one in twenty-five
        // silent, the others asking for the page or the data.
        const size_t stormStart = clients.size();
        for (int i = 0; i < stormSize; ++i) {
            const bool silent = i % 25 == 0;
            QVERIFY2(add(silent ? QByteArray() : get(i % 2 ? "/" : "/data.json", port)),
                     qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(qt_error_string(errno))));
        }
        for (int i = 0; i < 50; ++i)
            pump();

        // Meanwhile, an ordinary reader. Like someone reloading the page, it
        // tries again 50 ms after the server had no room for it.
        RawClient *reader = nullptr;
        int attempts = 0;
        while (attempts < 100 && !(reader && reader->servedWhole())) {
            for (const qint64 retryAt = clock.elapsed() + (attempts ? 50 : 0); clock.elapsed() < retryAt;)
                pump();
            reader = add(get("/data.json", port), [](RawClient &c) { c.keepBody = true; });
            QVERIFY(reader);
            ++attempts;
            const qint64 deadline = clock.elapsed() + 5000;
            while (!reader->closed && clock.elapsed() < deadline)
                pump();
        }
        qInfo("the reader was answered after %d attempt(s), %lld ms into the load", attempts, clock.elapsed());
        QVERIFY(reader->servedWhole());
        QVERIFY(reader->body.endsWith(stored));
        QVERIFY2(!trickler->closed && trickler->sent < trickler->request.size(), "the load was still on");
        QCOMPARE(endlessHead->closed, false);

        // Then until every client is done and the server holds nothing.
        const auto pending = [&] {
            return server.connectionCount() > 0
                || std::any_of(clients.cbegin(), clients.cend(), [](const auto &c) { return c->reads && !c->closed; });
        };
        const qint64 deadline = clock.elapsed() + 20000;
        while (clock.elapsed() < deadline && pending())
            pump();
        qInfo("every client done %lld ms into the load", clock.elapsed());
        for (int i = 0; i < 20; ++i)
            pump();
        const qint64 residentAfter = residentKiB();

        QVERIFY2(highestCount <= limits.maxConnections, qPrintable(QString::number(highestCount)));
        QCOMPARE(server.connectionCount(), 0);
        QVERIFY(trickler->servedWhole());
        QCOMPARE(endlessHead->receivedBytes, 0);
        QVERIFY(endlessHead->closed);
        QVERIFY2(endlessHead->closedAt >= limits.idleTimeout.count() * 9 / 10, qPrintable(QString::number(endlessHead->closedAt)));

        int served = 0, refused = 0, silentHeld = 0;
        for (size_t i = stormStart; i < stormStart + stormSize; ++i) {
            const RawClient &client = *clients[i];
            QVERIFY2(client.closed, "every storm connection was closed by the server");
            if (client.request.isEmpty()) {
                QCOMPARE(client.receivedBytes, 0);
                silentHeld += client.closedAt - 300 >= limits.idleTimeout.count() * 9 / 10;
                continue;
            }
            // Never a partial answer: a whole response, or nothing at all.
            if (client.receivedBytes == 0)
                ++refused;
            else if (client.servedWhole())
                ++served;
            else
                QFAIL(qPrintable(QStringLiteral("connection %1 got %2 bytes: %3").arg(i).arg(client.receivedBytes).arg(QString::fromLatin1(client.head.left(80)))));
        }
        qInfo("storm: %d served, %d closed unserved, %d silent held until the idle limit; at most %d connections at once",
              served, refused, silentHeld, highestCount);
        qInfo("resident memory: %lld KiB before, %lld KiB at the peak, %lld KiB after", residentBefore, residentPeak, residentAfter);
        QVERIFY(served > 0);
        QVERIFY2(refused > 0, "the storm went past the connection limit");

        // The server buffers at most one response per connection and drops
        // refused connections at once: the growth stays within the limit's
        // worth of responses (and their copies on the way out), never the storm's.
        qint64 bound = limits.maxConnections * 2 * stored.size() / 1024 + 32 * 1024;
#ifdef __SANITIZE_ADDRESS__
        bound += 256 * 1024; // AddressSanitizer keeps freed memory in its quarantine, 256 MiB by default
#endif
        qInfo("data file %lld KiB; bound on the growth %lld KiB", qint64(stored.size() / 1024), bound);
        QVERIFY2(residentPeak - residentBefore < bound, qPrintable(QString::number(residentPeak - residentBefore)));
        QVERIFY2(residentAfter - residentBefore < bound, qPrintable(QString::number(residentAfter - residentBefore)));
    }

    // Many clients sending large bodies at once: to a route that takes none
    // nothing is read, and the bodies read at once stay within the bound
    // over all connections, whatever the clients send.
    void largeBodiesAtOnce()
    {
        QTemporaryDir dir;
        DataStore store(dir.filePath(QStringLiteral("data.json")), defaultCategories(true));
        ServerLimits limits;
        limits.lingerTimeout = 200ms;
        LocalServer server(store, 0);
        server.setLimits(limits);
        QVERIFY(server.start());
        const quint16 port = server.serverPort();

        // One buffer per kind, shared by every client, touched before the
        // measure starts.
        const qint64 documentBytes = 32 * 1024 * 1024;
        const QByteArray put = "PUT /data.json HTTP/1.1\r\nContent-Length: " + QByteArray::number(documentBytes) + "\r\n\r\n"
            + QByteArray(documentBytes, ' ');
        const QByteArray post = "POST /anything HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n" + QByteArray(64 * 1024 * 1024, 'a');
        const qint64 residentBefore = residentKiB();

        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 16; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            clients.back()->request = i % 2 ? put : post;
            QVERIFY(clients.back()->open(port));
        }
        QElapsedTimer clock;
        clock.start();
        qint64 residentPeak = residentBefore;
        qint64 heldPeak = 0;
        std::vector<pollfd> polled(clients.size());
        const auto done = [&] { return std::all_of(clients.cbegin(), clients.cend(), [](const auto &c) { return c->closed; }); };
        while (clock.elapsed() < 60000 && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            heldPeak = std::max(heldPeak, server.heldBodyBytes());
            residentPeak = std::max(residentPeak, residentKiB());
            for (size_t i = 0; i < clients.size(); ++i)
                polled[i] = {clients[i]->fd, clients[i]->wanted(), 0};
            ::poll(polled.data(), nfds_t(polled.size()), 1);
            for (size_t i = 0; i < clients.size(); ++i)
                clients[i]->step(polled[i].revents, clock.elapsed());
        }
        QVERIFY(done());
        QTRY_COMPARE(server.connectionCount(), 0);
        QCOMPARE(server.heldBodyBytes(), 0);

        QStringList answers;
        for (const auto &client : clients)
            answers << QString::fromLatin1(client->head.left(client->head.indexOf("\r\n")));
        qInfo("answers: %s", qPrintable(answers.join(QStringLiteral(", "))));
        qInfo("resident memory: %lld KiB before, %lld KiB at the peak; at most %lld body bytes held",
              residentBefore, residentPeak, heldPeak);
        QVERIFY(heldPeak <= limits.maxHeldBodyBytes);
        // The bodies held, once each, and room for their copies on the way to
        // the router and the file; never the clients' whole 768 MiB.
        qint64 bound = 2 * limits.maxHeldBodyBytes / 1024 + 32 * 1024;
#ifdef __SANITIZE_ADDRESS__
        bound += 256 * 1024; // AddressSanitizer keeps freed memory in its quarantine, 256 MiB by default
#endif
        QVERIFY2(residentPeak - residentBefore < bound, qPrintable(QString::number(residentPeak - residentBefore)));
    }
};

QTEST_GUILESS_MAIN(TestDrillsServer)
#include "tst_drills_server.moc"
