/*
 * Qt Test suite for the local HTTP server. The head parser, query decoding and request policy are
 * called directly; everything else goes over real loopback sockets to a LocalServer bound to a
 * port the system chooses. Before each test function and each data row, init makes a fresh folder,
 * writes a dashboard file and restarts the server with account hooks that count pushes in m_pushes
 * and record handed-over codes in m_handedOver, so tests can check both besides the data file and
 * its backups. Requests are built as raw bytes, sent whole, in pieces or half-closed, and read
 * until the server closes, then split into status, lower-cased headers and body. The guards table
 * ties each route to the caller it needs and is checked against both Router::routes() and
 * RequestPolicy::refusal. Netlink sock_diag messages are built and read by hand to check
 * LoopbackPeer's owner lookup.
 */
#include "TestFiles.h"
#include "sync/CompteSync.h"
#include "store/DataDocument.h"
#include "server/HttpMessage.h"
#include "platform/Language.h"
#include "server/LocalServer.h"
#include "server/LoopbackPeer.h"
#include "server/QueryParameters.h"
#include "server/RequestPolicy.h"
#include "server/Router.h"
#include "server/SignInPage.h"
#include "sync/AuthRules.h"
#include "sync/SyncMerge.h"
#include "StandInBackend.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QtEndian>
#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One response as the client saw it. raw is kept whole so a test can count how many "HTTP/1.1"
// status lines arrived, which is how the pipelining and trailing-bytes tests prove that only one
// request was answered.
struct Reply {
    QByteArray raw;
    // False when the wait in readUntilClosed ran out before the server closed the connection, or
    // when connecting or writing failed.
    bool closed = false;
    QByteArray status;                       // "200 OK"
    QMap<QByteArray, QByteArray> headers;    // names lower-cased
    QByteArray body;
};

Reply parseReply(const QByteArray &raw, bool closed)
{
    // Every parsed field starts empty. When no blank line ends a head, only raw and closed are
    // filled, so status stays empty; tests compare against an empty status to mean "closed without
    // an answer".
    Reply reply{raw, closed, {}, {}, {}};
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // The head is split on '\n' alone, so each line still ends in '\r' until trimmed. mid(9) skips
    // the nine bytes of "HTTP/1.1 ": "HTTP/1.1 200 OK\r" gives "200 OK".
    reply.status = lines.first().trimmed().mid(9);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Each name is cut at the first colon and lower-cased, so lookups such as "content-type"
        // match whatever case the server writes. A second header of the same name replaces the
        // first in the map.
        reply.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // The body is everything after the blank line, not cut to Content-Length. Tests then compare
    // Content-Length with body.size(), which checks the server's framing rather than trusting it.
    reply.body = raw.mid(end + 4);
    return reply;
}

Reply readUntilClosed(QTcpSocket &socket)
{
    QByteArray raw;
    // qWaitFor keeps the event loop turning and calls the lambda repeatedly; appending readAll()
    // on each call collects bytes as they arrive, so nothing is lost before the socket reaches
    // UnconnectedState. The result is true only if the server closed within 10 seconds.
    const bool closed = QTest::qWaitFor([&] {
        raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    // Picks up bytes that came in between the last poll and the disconnection.
    raw += socket.readAll();
    return parseReply(raw, closed);
}

// Connects to the server, sends `pieces` one after the other (each in its own
// write, with a short pause so that the server reads them apart), then waits
// for the server to close the connection.
Reply exchange(quint16 port, const QList<QByteArray> &pieces, int pauseMs = 0)
{
    // Returns an empty Reply (closed false, no status) if the connection or any single write does
    // not complete within 5 seconds.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        // Waiting until bytesToWrite() is 0 makes each piece leave the client before the next is
        // written. With pauseMs, the server sees separate reads; the byte-by-byte test uses 2 ms
        // per byte, and the split-body test 50 ms per piece.
        if (!QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, 5000))
            return {};
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
    }
    return readUntilClosed(socket);
}

// Single-write form: the whole request goes out at once, with no pause.
Reply exchange(quint16 port, const QByteArray &request)
{
    return exchange(port, QList<QByteArray>{request});
}

// Sends `request` and ends the client's side in the same instant, as
// `printf … | nc -N` does, then reads until the server closes.
Reply exchangeHalfClosed(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Uses the blocking wait because the descriptor is needed right after for shutdown().
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.flush();
    // If flush() leaves bytes unsent, the test gives up with an empty Reply instead of shutting
    // the write side under a request cut short. SHUT_WR on the raw descriptor ends only the
    // sending direction, so the answer can still be read.
    if (socket.bytesToWrite() != 0 || ::shutdown(int(socket.socketDescriptor()), SHUT_WR) != 0)
        return {};
    return readUntilClosed(socket);
}

// Builds a raw HTTP/1.1 request. Content-Length is added only for a non-empty body, so a bodiless
// request carries no length header at all. Each line in extraHeaders must end in "\r\n". Example:
// request("PUT", "/data.json", "{}") gives "PUT /data.json HTTP/1.1\r\nContent-Length:
// 2\r\n\r\n{}".
QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                   const QByteArray &extraHeaders = {})
{
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n" + extraHeaders;
    if (!body.isEmpty())
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// What a page on another site may ask, method and path at a time: read, but
// never change the data file; and only the sign-in return page itself may
// hand a sign-in over. Every route is here.
using Caller = Router::Caller;
// One pinned decision. caller is the Router::Caller the route table must hold for this method and
// path. guardedRequests treats anyPage as unguarded, ownOrigin as refused on a foreign Origin or a
// cross-site Sec-Fetch-Site, and ownPage as also refused unless Sec-Fetch-Site says same-origin.
struct Guard {
    const char *method;
    const char *path;
    Caller caller;
};
// Read in two places. everyRouteHasAGuardDecision requires each Router::routes() entry to appear
// here with the same caller. guardedRequests runs every row, routes or not, through
// RequestPolicy::refusal. "put" is a separate row because the parser keeps the method's case, so
// lower case is not the route's method.
const Guard guards[] = {
    {"GET", "/", Caller::anyPage},
    {"GET", "/index.html", Caller::anyPage},
    {"GET", "/data.json", Caller::anyPage},
    {"PUT", "/data.json", Caller::ownOrigin},
    {"PATCH", "/data.json", Caller::ownOrigin},
    {"GET", "/backups.json", Caller::anyPage},
    {"POST", "/backups/restore", Caller::ownOrigin},
    {"POST", "/backups/merge", Caller::ownOrigin},
    {"GET", "/auth/google", Caller::anyPage},
    {"GET", "/auth/google/jeton", Caller::ownPage},
    {"GET", "/calendar.ics", Caller::anyPage},
    {"POST", "/answer", Caller::ownOrigin},
    // other methods on a path that also serves reads: not found, unguarded
    {"HEAD", "/data.json", Caller::anyPage},
    {"OPTIONS", "/data.json", Caller::anyPage},
    {"POST", "/data.json", Caller::anyPage},
    {"DELETE", "/data.json", Caller::anyPage},
    {"put", "/data.json", Caller::anyPage},
    {"POST", "/backups.json", Caller::anyPage},
    {"PUT", "/", Caller::anyPage},
    {"POST", "/auth/google", Caller::anyPage},
    // other methods on a path that only changes state: guarded all the same
    {"GET", "/backups/restore", Caller::ownOrigin},
    {"PUT", "/backups/restore", Caller::ownOrigin},
    {"GET", "/backups/merge", Caller::ownOrigin},
    {"HEAD", "/auth/google/jeton", Caller::ownPage},
    {"GET", "/answer", Caller::ownOrigin},
    {"POST", "/auth/google/jeton", Caller::ownPage},
    // no route
    {"GET", "/favicon.ico", Caller::anyPage},
    {"PUT", "/data.json/", Caller::anyPage},
    {"POST", "/backups/restore/", Caller::anyPage},
    {"", "/", Caller::anyPage},
};

// What the sign-in return page's own request carries.
const QByteArray fromOwnPage = "Sec-Fetch-Site: same-origin\r\n";

// Prior content of the data file in many tests. Those tests compare the file's bytes afterwards to
// show that nothing was rewritten. Its "meta" member is what replaceKeepsStoredMeta expects a PUT
// to carry over.
const QByteArray storedDocument = "{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}],\"days\":{},\"meta\":{\"popups\":{\"2026-12-01\":{\"shown\":3}}}}";
// Written as index.html for each case. Routes that serve the page must return exactly these bytes.
const QByteArray dashboardBytes = "<!DOCTYPE html><title>dashboard under test</title>";

}

// Fixture that owns one DataStore and one LocalServer per test call, recreated by init and restart
// and destroyed by cleanup.
class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Incremented by init, so each test function and each data row gets its own caseN folder
    // inside the one temporary directory.
    int m_case = 0;
    QString m_dir;
    // The server is constructed with *m_store and keeps using it, so the server is always reset
    // before the store is replaced or destroyed.
    std::unique_ptr<DataStore> m_store;
    std::unique_ptr<LocalServer> m_server;
    // Counts calls to the planifier hook. Tests expect one per request that changes the data file,
    // and none for refused requests or for changes that leave the file as it was.
    int m_pushes = 0;
    // Codes passed to the terminerGoogle hook, in order. Policy tests check that it stays empty
    // whenever a hand-over is refused.
    QStringList m_handedOver;

    QString dataPath() const { return m_dir + QStringLiteral("/data.json"); }
    quint16 port() const { return m_server->serverPort(); }
    QByteArray portBytes() const { return QByteArray::number(port()); }
    // File names only, in the folder listing's order; empty when the backups folder does not
    // exist.
    QStringList backups() const { return QDir(m_dir + QStringLiteral("/backups")).entryList(QDir::Files); }

    // A new server with `limits`, its dashboard file and its account hooks set.
    void restart(const ServerLimits &limits = {})
    {
        // Destroys the old server first, so it lets go of its port and of the store it refers to
        // before a new store takes its place.
        m_server.reset();
        m_store = std::make_unique<DataStore>(dataPath(), defaultCategories(true));
        // Port 0 lets the system choose a free port. port() reads the one actually bound, so tests
        // never collide on a fixed number.
        m_server = std::make_unique<LocalServer>(*m_store, 0);
        m_server->setLimits(limits);
        m_server->setDashboardFile(m_dir + QStringLiteral("/index.html"));
        // planifier counts pushes. mergeBack is the real SyncMerge::mergeBack, so the merge test
        // checks the real merge. terminerGoogle records the code, reports it stored at once and
        // returns true, so a hand-over is answered 200 without any account.
        m_server->accountHooks().planifier = [this] { ++m_pushes; };
        m_server->accountHooks().mergeBack = &SyncMerge::mergeBack;
        m_server->accountHooks().terminerGoogle = [this](const QString &code, std::function<void(bool)> stored) {
            m_handedOver.append(code);
            stored(true);
            return true;
        };
        // QVERIFY in a void helper only returns from restart; the failure is still recorded
        // against the running test.
        QVERIFY(m_server->start());
        QVERIFY(port() != 0);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // init runs before each data row as well as before each test function, so rows never share
        // a data file or a backups folder.
        m_dir = m_tmp.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(m_dir);
        writeFile(m_dir + QStringLiteral("/index.html"), dashboardBytes);
        m_pushes = 0;
        m_handedOver.clear();
        // Expected bodies such as "Introuvable" and "jetons manquants" are the French texts, so
        // they depend on this setting.
        saveLanguage(QStringLiteral("auto")); // French: the tests run under fr_FR
        restart();
    }

    void cleanup()
    {
        // Server before store, for the same reason as in restart.
        m_server.reset();
        m_store.reset();
    }

    // ---- the head parser, without sockets ----

    void parseHead_data()
    {
        // Expected fields of HttpMessage::parseHead for a head given without its closing blank
        // line; a Content-Length that cannot be read comes back as 0.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("length");

        QTest::newRow("request line and headers") << QByteArray("GET /index.html?lang=en HTTP/1.1\r\nHost: localhost:8787\r\nAccept: */*") << "GET" << "/index.html" << "lang=en" << qint64(0);
        // With no target the path defaults to "/", which is why "GET\r\n\r\n" serves the page in
        // routes_data.
        QTest::newRow("method only") << QByteArray("GET") << "GET" << "/" << "" << qint64(0);
        QTest::newRow("empty request line") << QByteArray("") << "" << "/" << "" << qint64(0);
        QTest::newRow("method case kept") << QByteArray("get / HTTP/1.1") << "get" << "/" << "" << qint64(0);
        // The target is the text between the first and second space, so a doubled space makes it
        // empty, and the rest of the line is ignored.
        QTest::newRow("two spaces: empty target") << QByteArray("GET  /x HTTP/1.1") << "GET" << "" << "" << qint64(0);
        // The path ends at the first '?', and the query ends at the next one: "/a?b?c" gives path
        // "/a" and query "b".
        QTest::newRow("second ? ends the query") << QByteArray("GET /a?b?c HTTP/1.1") << "GET" << "/a" << "b" << qint64(0);
        QTest::newRow("empty query") << QByteArray("GET /a? HTTP/1.1") << "GET" << "/a" << "" << qint64(0);
        QTest::newRow("not percent-decoded") << QByteArray("GET /%64ata.json?x=%20 HTTP/1.1") << "GET" << "/%64ata.json" << "x=%20" << qint64(0);
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("GET /\xff HTTP/1.1") << "GET" << QString::fromUtf8("/\xef\xbf\xbd") << "" << qint64(0);
        QTest::newRow("lower-case length") << QByteArray("PUT /data.json HTTP/1.1\r\ncontent-length: 12") << "PUT" << "/data.json" << "" << qint64(12);
        QTest::newRow("upper-case length") << QByteArray("PUT / HTTP/1.1\r\nCONTENT-LENGTH:12") << "PUT" << "/" << "" << qint64(12);
        // A value that is not a number gives 0, the same as no header, so the PUT in
        // bodyWithoutLengthIsEmpty reads no body either way.
        QTest::newRow("length not a number") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: abc") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("spaces and tabs trimmed") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: \t 7 \t") << "PUT" << "/" << "" << qint64(7);
        QTest::newRow("no-break space trimmed") << QByteArray("PUT / HTTP/1.1\r\nContent-Length:\xc2\xa0" "7") << "PUT" << "/" << "" << qint64(7);
        // A space between the name and its colon means the line is not a length header.
        QTest::newRow("space before colon") << QByteArray("PUT / HTTP/1.1\r\nContent-Length : 7") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("plus sign") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: +7") << "PUT" << "/" << "" << qint64(7);
        QTest::newRow("sign alone") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: +") << "PUT" << "/" << "" << qint64(0);
        // A negative length is kept as -1 here; the server turns it into a 400, as negativeLength
        // checks.
        QTest::newRow("negative") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -1") << "PUT" << "/" << "" << qint64(-1);
        QTest::newRow("trailing letters") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 7x") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("non-ASCII digit") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: \xd9\xa3") << "PUT" << "/" << "" << qint64(0);
        // The whole qint64 range is accepted; one past the maximum reads as 0, not as a wrapped
        // value.
        QTest::newRow("largest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 9223372036854775807") << "PUT" << "/" << "" << std::numeric_limits<qint64>::max();
        QTest::newRow("one past largest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 9223372036854775808") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("smallest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -9223372036854775808") << "PUT" << "/" << "" << std::numeric_limits<qint64>::min();
        // Each length line overrides the previous one, including with a bad value (reset to 0); an
        // empty value is skipped and leaves the earlier 5.
        QTest::newRow("later line wins") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9") << "PUT" << "/" << "" << qint64(9);
        QTest::newRow("later bad line resets") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: x") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("empty value skipped") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length:") << "PUT" << "/" << "" << qint64(5);
        QTest::newRow("leading colons dropped") << QByteArray("PUT / HTTP/1.1\r\n:Content-Length:5") << "PUT" << "/" << "" << qint64(5);
        QTest::newRow("second colon in value") << QByteArray("PUT / HTTP/1.1\r\nContent-Length::5") << "PUT" << "/" << "" << qint64(0);
        // A bare LF is not a line break, so the length header stays part of the request line and
        // is never seen.
        QTest::newRow("bare LF is no line break") << QByteArray("PUT / HTTP/1.1\nContent-Length: 5") << "PUT" << "/" << "" << qint64(0);
    }

    void parseHead()
    {
        QFETCH(QByteArray, head);
        const HttpMessage::RequestHead parsed = HttpMessage::parseHead(head);
        QTEST(parsed.method, "method");
        QTEST(parsed.path, "path");
        QTEST(parsed.query, "query");
        QTEST(parsed.contentLength, "length");
    }

    // Every Host, Origin and Sec-Fetch-Site value is collected in order, with names matched
    // case-insensitively and values trimmed. "host :" still counts as a Host with an empty value,
    // so the policy can refuse when any one of several values is unacceptable.
    void parseHeadCollectsGuardHeaders()
    {
        const auto parsed = HttpMessage::parseHead(
            "PUT / HTTP/1.1\r\nHost: a:1\r\nhost :\r\nORIGIN:  http://b \r\nSec-Fetch-Site: cross-site\r\nX: y");
        QCOMPARE(parsed.hosts, QStringList({"a:1", ""}));
        QCOMPARE(parsed.origins, QStringList({"http://b"}));
        QCOMPARE(parsed.fetchSites, QStringList({"cross-site"}));
    }

    // findHeadEnd gives the index of the first "\r\n\r\n" at or after from, or -1. A negative from
    // searches from 0. In the last row a 9-byte buffer is searched from 8 - 3 = 5, and the
    // terminator at 5 is still found: starting three bytes before the old end finds a terminator
    // split across two reads.
    void findHeadEnd_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("end");
        QTest::newRow("none") << QByteArray("GET / HTTP/1.1\r\n") << qsizetype(0) << qsizetype(-1);
        QTest::newRow("found") << QByteArray("GET /\r\n\r\nbody") << qsizetype(0) << qsizetype(5);
        QTest::newRow("first of two") << QByteArray("a\r\n\r\nb\r\n\r\n") << qsizetype(0) << qsizetype(1);
        QTest::newRow("negative start") << QByteArray("\r\n\r\n") << qsizetype(-3) << qsizetype(0);
        QTest::newRow("straddling the old end") << QByteArray("GET /\r\n\r\n") << qsizetype(8 - 3) << qsizetype(5);
    }

    void findHeadEnd()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(qsizetype, from);
        QTEST(HttpMessage::findHeadEnd(buffer, from), "end");
    }

    // Arbitrary bytes never bring the parser down, and what it reads back is
    // stable: parsing the same bytes twice gives the same request.
    void parseHeadTakesAnyBytes()
    {
        // A fixed seed makes the 3000 rounds the same on each run.
        QRandomGenerator random(20261212);
        const QByteArray alphabet("GETPU /?=&:\r\n-+0123456789content-lengthCONTENT\xff\xc3\xa9\t");
        for (int round = 0; round < 3000; ++round) {
            QByteArray head(random.bounded(200), '\0');
            for (char &c : head)
                c = round % 3 == 0 ? static_cast<char>(random.bounded(256)) : alphabet[random.bounded(alphabet.size())];
            const auto a = HttpMessage::parseHead(head);
            const auto b = HttpMessage::parseHead(head);
            QCOMPARE(a.method, b.method);
            QCOMPARE(a.contentLength, b.contentLength);
            // Whatever the bytes, the path never contains a '?', since the query is always split
            // off.
            QVERIFY(!a.path.contains(QLatin1Char('?')));
        }
    }

    void frame()
    {
        // frame writes the headers in a fixed order, computes Content-Length from the body (0 for
        // an empty one), and adds no-store caching, the frame-blocking headers and Connection:
        // close to each response.
        QCOMPARE(HttpMessage::frame({"204 No Content", HttpMessage::htmlType, {}}),
                 QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
                            "Cache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
                            "X-Frame-Options: DENY\r\nConnection: close\r\n\r\n"));
        QCOMPARE(HttpMessage::frame({"200 OK", "text/plain", "ok"}),
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                            "Cache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
                            "X-Frame-Options: DENY\r\nConnection: close\r\n\r\nok"));
    }

    // ---- the query of the token hand-over ----

    void percentDecoded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("decoded");
        // A '+' stays a plus rather than becoming a space. Decoding fails on bad hex, an escape
        // cut short, a lone '%' or bytes that are not valid UTF-8.
        QTest::newRow("plain") << "abc" << true << "abc";
        QTest::newRow("plus stays") << "a+b" << true << "a+b";
        QTest::newRow("encoded plus") << "a%2Bb" << true << "a+b";
        QTest::newRow("space, lower-case hex") << "a%20b%2fc" << true << "a b/c";
        QTest::newRow("UTF-8") << "%C3%A9t%C3%A9" << true << QString::fromUtf8("été");
        QTest::newRow("bad hex") << "%zz" << false << "";
        QTest::newRow("cut short") << "ab%4" << false << "";
        QTest::newRow("lone percent") << "%" << false << "";
        QTest::newRow("not UTF-8") << "%FF" << false << "";
    }

    void percentDecoded()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        const std::optional<QString> decoded = QueryParameters::percentDecoded(text);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes)
            QTEST(*decoded, "decoded");
    }

    // parse splits on '&'. A pair without exactly one '=' is dropped. Values are percent-decoded,
    // falling back to the raw text when decoding fails, while names are left as written. A later
    // duplicate name overwrites the earlier one.
    void queryParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("pairs"); // name, value, name, value…
        QTest::newRow("two tokens") << "access_token=a%2Bb&refresh_token=r+s" << QStringList{"access_token", "a+b", "refresh_token", "r+s"};
        QTest::newRow("no = skipped") << "flag&a=1" << QStringList{"a", "1"};
        QTest::newRow("second = skipped") << "a=1=2&b=2" << QStringList{"b", "2"};
        QTest::newRow("empty value kept") << "a=" << QStringList{"a", ""};
        QTest::newRow("later wins") << "a=1&a=2" << QStringList{"a", "2"};
        QTest::newRow("raw when undecodable") << "a=%zz" << QStringList{"a", "%zz"};
        QTest::newRow("name not decoded") << "a%41=1" << QStringList{"a%41", "1"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void queryParameters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, pairs);
        QHash<QString, QString> expected;
        // Rebuilds the expected hash from the flat name, value, name, value… list.
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
            expected.insert(pairs[i], pairs[i + 1]);
        QCOMPARE(QueryParameters::parse(query), expected);
    }

    // ---- routes, over real sockets ----

    void routes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray html = HttpMessage::htmlType;
        // Each row gives the raw request and the status, Content-Type and body expected back. The
        // data file holds storedDocument for each row.
        QTest::newRow("GET /") << request("GET", "/") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /index.html?lang=fr") << request("GET", "/index.html?lang=fr") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /?lang=en") << request("GET", "/?lang=en") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /data.json") << request("GET", "/data.json") << QByteArray("200 OK") << QByteArray("application/json") << storedDocument;
        // The own-page header gets the hand-over past the policy, so the missing code itself
        // yields the 400.
        QTest::newRow("GET /auth/google/jeton, no code") << request("GET", "/auth/google/jeton", {}, fromOwnPage) << QByteArray("400 Bad Request") << html << QByteArray("jetons manquants");
        QTest::newRow("GET /index.html/") << request("GET", "/index.html/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("POST /index.html") << request("POST", "/index.html") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        // HEAD and a lower-case "get" are not routes here: methods match exactly, and both fall
        // through to the French 404 page.
        QTest::newRow("HEAD /") << request("HEAD", "/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("get /") << request("get", "/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("OPTIONS /data.json") << request("OPTIONS", "/data.json") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("PUT /") << request("PUT", "/", "{}") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        // The path is matched before any percent-decoding, so "/%64ata.json" is not "/data.json".
        QTest::newRow("percent-encoded path") << request("GET", "/%64ata.json") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("other file") << request("GET", "/favicon.ico") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("bare GET") << QByteArray("GET\r\n\r\n") << QByteArray("200 OK") << html << dashboardBytes;
        // An empty request line leaves the method empty, which matches no route, while the path
        // still defaults to "/".
        QTest::newRow("empty request line") << QByteArray("\r\n\r\n") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
    }

    void routes()
    {
        QFETCH(QByteArray, request);
        // Written before each row and compared at the end, which shows that none of these requests
        // writes the data file.
        writeFile(dataPath(), storedDocument);
        const Reply reply = exchange(port(), request);
        QVERIFY(reply.closed);
        QTEST(reply.status, "status");
        QTEST(reply.headers.value("content-type"), "contentType");
        QTEST(reply.body, "body");
        // Headers that each answer in these rows carries: a length equal to the body read, no
        // caching, and a closed connection.
        QCOMPARE(reply.headers.value("content-length"), QByteArray::number(reply.body.size()));
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        // No page of this server shows inside another site's frame.
        QCOMPARE(reply.headers.value("content-security-policy"), QByteArray("frame-ancestors 'none'"));
        QCOMPARE(reply.headers.value("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(readFile(dataPath()), storedDocument);
    }

    // The dashboard's page carries the days its first view draws: those from
    // the first day of the month before the counting day's (07:00 to 06:59),
    // the rest of the file as it is, and whether older answers were left out;
    // the same whether the days are cut from the text (a goal's id that looks
    // like a day is no day) or read whole. No note can end the element.
    void pageCarriesTheRecentDays_data()
    {
        // asWritten chooses whether the stored file goes through DataDocument::serialize or stays
        // compact. The expected carried text is the same both ways. A counting day starts at
        // 07:00: 10 April 12:00 and 1 April 07:00 both give since 2026-03-01, while 1 April 06:59
        // is still 31 March and gives since 2026-02-01. "earlier" is true when older answers were
        // left out.
        QTest::addColumn<bool>("asWritten");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("carried");
        const QByteArray fromMarch = "{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],"
            "\"days\":{\"2026-03-02\":{\"0700\":{\"c\":\"a\",\"d\":\"\\u003c/script>\\u003c!--\"}},\"2026-03-03\":{}},"
            "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{\"2026-03-03\":{\"shown\":1}}}},\"earlier\":true,\"since\":\"2026-03-01\"}";
        // The %1 placeholder takes the since date: with February or December 2025 as the start,
        // every stored day is carried and earlier is false.
        const QByteArray whole = "{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],"
            "\"days\":{\"2026-02-27\":{\"0700\":{\"c\":\"a\"}},\"2026-03-02\":{\"0700\":{\"c\":\"a\",\"d\":\"\\u003c/script>\\u003c!--\"}},\"2026-03-03\":{}},"
            "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{\"2026-02-27\":{\"shown\":2},\"2026-03-03\":{\"shown\":1}}}},\"earlier\":false,\"since\":\"%1\"}";
        for (const bool asWritten : {true, false}) {
        const QByteArray file = asWritten ? "as the store writes it, " : "compact, ";
        QTest::newRow(file + "in April") << asWritten << QDateTime(QDate(2026, 4, 10), QTime(12, 0)) << fromMarch;
        QTest::newRow(file + "April 1st at 07:00") << asWritten << QDateTime(QDate(2026, 4, 1), QTime(7, 0)) << fromMarch;
        QTest::newRow(file + "April 1st at 06:59, still March 31st") << asWritten << QDateTime(QDate(2026, 4, 1), QTime(6, 59))
            << QString::fromLatin1(whole).arg(QStringLiteral("2026-02-01")).toLatin1();
        QTest::newRow(file + "in January, from last December") << asWritten << QDateTime(QDate(2026, 1, 10), QTime(12, 0))
            << QString::fromLatin1(whole).arg(QStringLiteral("2025-12-01")).toLatin1();
        // 15 June gives since 2026-05-01: no day is left, popups empty out, and earlier is true
        // because older answers exist.
        QTest::newRow(file + "after the last") << asWritten << QDateTime(QDate(2026, 6, 15), QTime(12, 0))
            << QByteArray("{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"days\":{},"
                          "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{}}},\"earlier\":true,\"since\":\"2026-05-01\"}");
        }
    }
    void pageCarriesTheRecentDays()
    {
        QFETCH(bool, asWritten);
        QFETCH(QDateTime, now);
        QByteArray stored = "{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"goals\":{\"2026-03-09\":{\"hours\":1}},"
                            "\"days\":{\"2026-02-27\":{\"0700\":{\"c\":\"a\"}},\"2026-03-02\":{\"0700\":{\"c\":\"a\",\"d\":\"</script><!--\"}},\"2026-03-03\":{}},"
                            "\"meta\":{\"popups\":{\"2026-02-27\":{\"shown\":2},\"2026-03-03\":{\"shown\":1}}}}";
        // Reformats the compact text the way the store writes files, so the day cutting is tested
        // against both layouts.
        if (asWritten)
            stored = DataDocument::serialize(QJsonDocument::fromJson(stored).object());
        writeFile(dataPath(), stored);
        // A page whose script element is empty; the server fills in the days between before and
        // after, and the test reads back exactly that span.
        const QByteArray before = "<!DOCTYPE html><title>t</title><script type=\"application/json\" id=\"first-days\">";
        const QByteArray after = "</script><script>start()</script>";
        writeFile(m_dir + QStringLiteral("/index.html"), before + after);
        // Fixes the server's notion of now for this row.
        m_server->setClock([now] { return now; });
        const Reply reply = exchange(port(), request("GET", "/index.html"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QVERIFY(reply.body.startsWith(before) && reply.body.endsWith(after));
        QTEST(reply.body.sliced(before.size(), reply.body.size() - before.size() - after.size()), "carried");
        // Serving the page reads the data file without rewriting it.
        QCOMPARE(readFile(dataPath()), stored);
    }

    // With no data file, "/data.json" answers 200 with the two bytes "{}".
    void dataFileMissingReadsAsEmptyObject()
    {
        const Reply reply = exchange(port(), request("GET", "/data.json"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(reply.headers.value("content-length"), QByteArray("2"));
        QCOMPARE(reply.body, QByteArray("{}"));
    }

    void missingDashboard_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("fr") << "fr" << QByteArray("Tableau de bord introuvable");
        QTest::newRow("en") << "en" << QByteArray("Dashboard not found");
    }

    void missingDashboard()
    {
        QFETCH(QString, language);
        saveLanguage(language);
        // A path in a folder that does not exist, so the page cannot be read. The 404 text follows
        // the language saved just before.
        m_server->setDashboardFile(m_dir + QStringLiteral("/nowhere/index.html"));
        const Reply reply = exchange(port(), request("GET", "/"));
        QCOMPARE(reply.status, QByteArray("404 Not Found"));
        QCOMPARE(reply.headers.value("content-type"), HttpMessage::htmlType);
        QTEST(reply.body, "body");
    }

    // The page is read on every request: an edit shows at the next one.
    void dashboardReadAfresh()
    {
        // The first request must not leave the page cached: the second, after the file changes,
        // has to return the new bytes.
        QCOMPARE(exchange(port(), request("GET", "/")).body, dashboardBytes);
        writeFile(m_dir + QStringLiteral("/index.html"), "edited");
        QCOMPARE(exchange(port(), request("GET", "/")).body, QByteArray("edited"));
    }

    // Run from the build tree, the shipped first page is served; it reads the
    // data file from the server.
    void shippedDashboard()
    {
        // LocalServer::dashboardFile() is the page shipped with the program. The check is only
        // that it is HTML and loads "/data.json" from this server.
        m_server->setDashboardFile(LocalServer::dashboardFile());
        const Reply reply = exchange(port(), request("GET", "/index.html?lang=en"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QVERIFY(reply.body.toLower().startsWith("<!doctype html>"));
        QVERIFY(reply.body.contains("\"/data.json\""));
    }

    // ---- framing ----

    void headArrivingByteByByte()
    {
        writeFile(dataPath(), storedDocument);
        // The Host header carries the real port, so the policy accepts it and the test depends
        // only on the head being put together across one-byte reads.
        const QByteArray whole = request("GET", "/data.json", {}, "Host: 127.0.0.1:" + portBytes() + "\r\n");
        QList<QByteArray> bytes;
        for (char c : whole)
            bytes << QByteArray(1, c);
        const Reply reply = exchange(port(), bytes, 2);
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.body, storedDocument);
    }

    void bodyInALaterRead()
    {
        const QByteArray body = "{\"categories\":[],\"days\":{}}";
        const QByteArray head = "PUT /data.json HTTP/1.1\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        // The head, then the body in two parts, 50 ms apart: the server must wait for all of
        // Content-Length before parsing the document.
        const Reply reply = exchange(port(), {head, body.left(5), body.mid(5)}, 50);
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), QJsonDocument::fromJson(body).object());
    }

    // Bytes past the announced length are not part of the body: here they
    // would make the document invalid.
    void bodyCutToAnnouncedLength()
    {
        const QByteArray body = "{\"categories\":[],\"days\":{\"x\":1}}";
        const QByteArray head = "PUT /data.json HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        // The bytes after the body look like a second request. The file gets only the announced
        // body, and the single "HTTP/1.1" in raw shows the extra bytes were never answered.
        const Reply reply = exchange(port(), head + body + "garbage GET / HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), QJsonDocument::fromJson(body).object());
        QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
    }

    void bodyWithoutLengthIsEmpty()
    {
        // Without Content-Length the body counts as empty, the JSON after the blank line is
        // ignored, and an empty document is refused; no data file is created.
        const Reply reply = exchange(port(), QByteArray("PUT /data.json HTTP/1.1\r\n\r\n{\"categories\":[],\"days\":{}}"));
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        QVERIFY(!QFile::exists(dataPath()));
    }

    void pipelinedRequestDiscarded()
    {
        // Two requests in one write: the first is answered (400, since it has no code) and the
        // second is dropped with the connection.
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton", {}, fromOwnPage) + request("GET", "/"));
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
    }

    // A client that ends its side at once still gets its whole response,
    // also one larger than the system's socket buffers.
    void halfClosedRequestAnswered_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("stored");  // the data file afterwards (and before a GET)

        const QByteArray sent = "{\"categories\":[],\"days\":{\"2026-01-02\":{}}}";
        QByteArray large = "{\"categories\":[],\"days\":{},\"x\":\"";
        // 16 MiB of 'a' inside a valid document, more than the socket buffers hold at once, so the
        // server must keep writing after the client has already shut its side.
        large += QByteArray(16 * 1024 * 1024, 'a') + "\"}";
        QTest::newRow("GET /") << request("GET", "/") << QByteArray("200 OK") << dashboardBytes << storedDocument;
        QTest::newRow("PUT /data.json") << request("PUT", "/data.json", sent) << QByteArray("204 No Content") << QByteArray() << sent;
        QTest::newRow("GET /data.json, 16 MiB") << request("GET", "/data.json") << QByteArray("200 OK") << large << large;
    }

    void halfClosedRequestAnswered()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, stored);
        // GET rows need the file present beforehand; for the PUT row the file must equal what was
        // sent afterwards.
        if (request.startsWith("GET"))
            writeFile(dataPath(), stored);
        const Reply reply = exchangeHalfClosed(port(), request);
        QVERIFY(reply.closed);
        QTEST(reply.status, "status");
        QCOMPARE(reply.headers.value("content-length"), QByteArray::number(body.size()));
        // A plain boolean check: on failure it does not print two 16 MiB bodies, as QCOMPARE
        // would.
        QVERIFY(reply.body == body);
        // Compared as parsed JSON, because the store may lay out the saved document differently
        // from the bytes sent.
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())), QJsonDocument::fromJson(stored));
        // The server must drop its side once the answer is written, not keep the half-closed
        // connection around.
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void partialRequestClosedWithoutAnswer_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("part of the head") << QByteArray("GET /data.json HTT");
        QTest::newRow("part of the body") << QByteArray("PUT /data.json HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"categ");
    }

    void partialRequestClosedWithoutAnswer()
    {
        QFETCH(QByteArray, sent);
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(sent);
            QVERIFY(socket.waitForBytesWritten(5000));
            // Waiting for the server to count the connection first shows the close happens on a
            // connection it is actually holding.
            QTRY_COMPARE(m_server->connectionCount(), 1);
        }
        QTRY_COMPARE(m_server->connectionCount(), 0);
        // No partial body may reach the file, and no answer is expected since the client is gone.
        QVERIFY(!QFile::exists(dataPath()));
    }

    // ---- replacing the data file ----

    void replaceRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each body must leave the file, the backups folder and the push count exactly as they
        // were.
        QTest::newRow("not JSON") << QByteArray("{\"categories\":");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("string") << QByteArray("\"x\"");
        QTest::newRow("no days") << QByteArray("{\"categories\":[]}");
        QTest::newRow("no categories") << QByteArray("{\"days\":{}}");
        QTest::newRow("trailing garbage") << QByteArray("{\"categories\":[],\"days\":{}} x");
    }

    void replaceRefused()
    {
        QFETCH(QByteArray, body);
        writeFile(dataPath(), storedDocument);
        const Reply reply = exchange(port(), request("PUT", "/data.json", body));
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        QCOMPARE(reply.body, QByteArray());
        QCOMPARE(readFile(dataPath()), storedDocument);
        QVERIFY(backups().isEmpty());
        QCOMPARE(m_pushes, 0);
    }

    void replaceKeepsStoredMeta()
    {
        writeFile(dataPath(), storedDocument);
        // The sent document has an empty meta, categories set to null and an extra member "zeta".
        // A document with a categories key, even null, is accepted (compare the "no categories"
        // row above). The stored meta replaces the sent one, and every other member stays as sent.
        const QByteArray sent = "{\"zeta\":true,\"days\":{\"2026-12-02\":{\"0900\":{\"c\":\"a\"}}},\"categories\":null,\"meta\":{\"popups\":{}}}";
        const Reply reply = exchange(port(), request("PUT", "/data.json", sent));
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
        QCOMPARE(reply.body, QByteArray());

        QJsonObject expected = QJsonDocument::fromJson(sent).object();
        expected.insert("meta", QJsonDocument::fromJson(storedDocument).object().value("meta"));
        QCOMPARE(readFile(dataPath()), DataDocument::serialize(expected));
        QCOMPARE(backups().size(), 1);
        // value_or("?") turns a missing or unreadable backup into a text that fails the
        // comparison.
        QCOMPARE(Backups(m_dir + "/backups").read(backups().first()).value_or("?"), storedDocument);
        QCOMPARE(m_pushes, 1);
    }

    void replaceWithoutStoredMetaKeepsSentMeta_data()
    {
        // When nothing readable holds a meta, the sent meta is kept. A backup is taken whenever a
        // previous file existed, even an unreadable one, and none when there was no file.
        QTest::addColumn<QByteArray>("stored"); // empty: no file
        QTest::newRow("no data file") << QByteArray();
        QTest::newRow("file without meta") << QByteArray("{\"categories\":[],\"days\":{}}");
        QTest::newRow("unreadable file") << QByteArray("not json");
    }

    void replaceWithoutStoredMetaKeepsSentMeta()
    {
        QFETCH(QByteArray, stored);
        if (!stored.isEmpty())
            writeFile(dataPath(), stored);
        const QByteArray sent = "{\"categories\":[],\"days\":{},\"meta\":{\"popups\":{\"2026-12-03\":{\"shown\":1}}}}";
        const Reply reply = exchange(port(), request("PUT", "/data.json", sent));
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(readFile(dataPath()), DataDocument::serialize(QJsonDocument::fromJson(sent).object()));
        QCOMPARE(backups().size(), stored.isEmpty() ? 0 : 1);
    }

    // When the previous version cannot be backed up nothing is written, and
    // the dashboard is told so.
    void replaceThatCannotBeWrittenFails()
    {
        writeFile(dataPath(), storedDocument);
        // A file where the backups folder should be, so the backup cannot be written. The PUT must
        // then fail with 500, the data file stays, and nothing is pushed.
        writeFile(m_dir + QStringLiteral("/backups"), "a file where the folder should be");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sauvegarde du fichier de données impossible"));
        const Reply reply = exchange(port(), request("PUT", "/data.json", "{\"categories\":[],\"days\":{}}"));
        QCOMPARE(reply.status, QByteArray("500 Internal Server Error"));
        QCOMPARE(readFile(dataPath()), storedDocument);
        QCOMPARE(m_pushes, 0);
    }

    // ---- changing the data file ----

    void changes_data()
    {
        // expected lists only the top-level members that change: a member replaces the stored one,
        // and null means removed (applied by the loop in changes).
        QTest::addColumn<QByteArray>("changes");   // the "changes" list
        QTest::addColumn<QByteArray>("expected");  // the stored document afterwards
        // Stored: category "a"; days holds "2026-12-01" 0900 {"c":"a","x":1} and 0930; meta; "theme".
        QTest::newRow("set with a note")
            << QByteArray("[{\"op\":\"set\",\"date\":\"2026-12-02\",\"slot\":\"0700\",\"c\":\"a\",\"d\":\"  essai  \"}]")
            << QByteArray("{\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\",\"x\":1},\"0930\":{\"c\":\"b\",\"d\":\"n\"}},\"2026-12-02\":{\"0700\":{\"c\":\"a\",\"d\":\"essai\"}}}}");
        // A set replaces "c" and keeps other members such as "x", but drops the stored note when
        // none is sent, and a blank note counts as none.
        QTest::newRow("set keeps other members, drops the note")
            << QByteArray("[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0930\",\"c\":\"a\"},{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":\"b\",\"d\":\" \"}]")
            << QByteArray("{\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"b\",\"x\":1},\"0930\":{\"c\":\"a\"}}}}");
        // Clearing both slots removes the day itself; clearing a slot on a day that does not exist
        // is no error.
        QTest::newRow("clear, the emptied day goes")
            << QByteArray("[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0930\"},{\"op\":\"clear\",\"date\":\"2026-12-05\",\"slot\":\"0000\"}]")
            << QByteArray("{\"days\":{}}");
        // Changes apply in order. b is added then moved to index 0, c is added then removed, and
        // editing the unknown id "gone" is silently skipped. The colour keeps its case.
        QTest::newRow("add, edit, move, remove categories")
            << QByteArray("[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"}},\n                              {\"op\":\"editCategory\",\"id\":\"a\",\"name\":\"Alpha\",\"color\":\"#ABCDEF\"},\n                              {\"op\":\"moveCategory\",\"id\":\"b\",\"to\":0},\n                              {\"op\":\"addCategory\",\"category\":{\"id\":\"c\",\"name\":\"C\",\"color\":\"#000000\",\"type\":\"V\"}},\n                              {\"op\":\"removeCategory\",\"id\":\"c\"},\n                              {\"op\":\"editCategory\",\"id\":\"gone\",\"type\":\"P\"}]")
            << QByteArray("{\"categories\":[{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"},{\"id\":\"a\",\"name\":\"Alpha\",\"color\":\"#ABCDEF\",\"type\":\"V\"}]}");
        QTest::newRow("archive, then bring back")
            << QByteArray("[{\"op\":\"editCategory\",\"id\":\"a\",\"archived\":true}]")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\",\"archived\":true}]}");
        // A target index past the end puts the category last.
        QTest::newRow("move past the end")
            << QByteArray("[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"}},{\"op\":\"moveCategory\",\"id\":\"a\",\"to\":9}]")
            << QByteArray("{\"categories\":[{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"},{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}]}");
        // A setting without a value removes that key, "theme" here; with a value it is set.
        QTest::newRow("settings")
            << QByteArray("[{\"op\":\"setting\",\"key\":\"theme\"},{\"op\":\"setting\",\"key\":\"view\",\"value\":{\"week\":true}}]")
            << QByteArray("{\"theme\":null,\"view\":{\"week\":true}}");
        // An empty list changes nothing. The file is not rewritten, no backup is taken and no push
        // is made, yet the answer still carries both versions, which are then equal.
        QTest::newRow("nothing to change") << QByteArray("[]") << QByteArray("{}");
    }

    // Each change edits its own member; everything else, "meta" included,
    // stays as stored. The answer carries the file's version before and after.
    void changes()
    {
        QFETCH(QByteArray, changes);
        QFETCH(QByteArray, expected);
        // Stored with line breaks inside, so the empty-list row can show that the file's bytes
        // were not reformatted.
        const QByteArray stored = "{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}],\n            \"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\",\"x\":1},\"0930\":{\"c\":\"b\",\"d\":\"n\"}}},\n            \"meta\":{\"popups\":{\"2026-12-01\":{\"shown\":3}}},\"theme\":\"dark\"}";
        writeFile(dataPath(), stored);
        const Reply reply = exchange(port(), request("PATCH", "/data.json", "{\"changes\":" + changes + "}"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));

        QJsonObject document = QJsonDocument::fromJson(stored).object();
        const QJsonObject edits = QJsonDocument::fromJson(expected).object();
        // Applies the expected members to the stored object, giving the whole document the server
        // should have written.
        for (auto it = edits.begin(); it != edits.end(); ++it) {
            if (it.value().isNull())
                document.remove(it.key());
            else
                document.insert(it.key(), it.value());
        }
        const QByteArray now = readFile(dataPath());
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        // previous and version are DataDocument::version of the file bytes before and after.
        QCOMPARE(answer.value("previous").toString(), DataDocument::version(stored));
        QCOMPARE(answer.value("version").toString(), DataDocument::version(now));
        if (edits.isEmpty()) {
            QCOMPARE(now, stored); // not even rewritten
            QCOMPARE(m_pushes, 0);
            QVERIFY(backups().isEmpty());
        } else {
            QCOMPARE(now, DataDocument::serialize(document));
            QCOMPARE(m_pushes, 1);
            // The first edit of a burst keeps the file as it was.
            QCOMPARE(backups().size(), 1);
            QCOMPARE(Backups(m_dir + "/backups").read(backups().first()).value_or("?"), stored);
        }
    }

    void changesRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // a part of the message
        // Builds maxChanges + 1 valid clears, since the loop runs from 0 to maxChanges inclusive:
        // one more than allowed.
        QByteArray tooMany = "{\"changes\":[";
        for (int i = 0; i <= DocumentChanges::maxChanges; ++i)
            tooMany += QByteArray(i ? "," : "") + "{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"}";
        tooMany += "]}";
        // Each row gives a body and a part of the error text. Changes are numbered from 1 in
        // messages, and one bad change refuses the whole list.
        QTest::newRow("not JSON") << QByteArray("{\"changes\":[") << "not JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "JSON object";
        QTest::newRow("no list") << QByteArray("{}") << "\"changes\" must be a list";
        QTest::newRow("list of numbers") << QByteArray("{\"changes\":[1]}") << "change 1: not an object";
        QTest::newRow("unknown op") << QByteArray("{\"changes\":[{\"op\":\"drop\"}]}") << "change 1: unknown \"op\"";
        // Slots must be on the half hour: "0915" is refused, and so is "2400", which is no time of
        // day.
        QTest::newRow("quarter past") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0915\",\"c\":\"a\"}]}") << "\"slot\" must be a half hour";
        QTest::newRow("no such hour") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"2400\"}]}") << "\"slot\"";
        QTest::newRow("slot as a number") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":900}]}") << "\"slot\"";
        QTest::newRow("no such day") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-02-30\",\"slot\":\"0900\"}]}") << "\"date\"";
        QTest::newRow("category as a number") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":3}]}") << "\"c\"";
        QTest::newRow("note as a list") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":\"a\",\"d\":[]}]}") << "\"d\"";
        QTest::newRow("second change bad") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"set\"}]}") << "change 2:";
        QTest::newRow("bad colour") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"color\":\"red\"}]}") << "\"color\"";
        QTest::newRow("archived as a text") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"archived\":\"yes\"}]}") << "\"archived\"";
        // Members editCategory does not know are refused, and the message names the offending key.
        QTest::newRow("id not editable") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"id2\":\"b\"}]}") << "\"id2\"";
        QTest::newRow("negative position") << QByteArray("{\"changes\":[{\"op\":\"moveCategory\",\"id\":\"a\",\"to\":-1}]}") << "\"to\"";
        QTest::newRow("category without type") << QByteArray("{\"changes\":[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#000000\"}}]}") << "\"type\"";
        QTest::newRow("category twice") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"addCategory\",\"category\":{\"id\":\"a\",\"name\":\"B\",\"color\":\"#000000\",\"type\":\"V\"}}]}") << "exists already";
        // A setting may not name "days", so the changes list cannot replace the days wholesale.
        QTest::newRow("days as a setting") << QByteArray("{\"changes\":[{\"op\":\"setting\",\"key\":\"days\",\"value\":{}}]}") << "\"key\"";
        QTest::newRow("too many") << tooMany << "too many changes";
    }

    void changesRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        writeFile(dataPath(), storedDocument);
        const Reply reply = exchange(port(), request("PATCH", "/data.json", body));
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        const QString message = QJsonDocument::fromJson(reply.body).object().value("error").toString();
        // QVERIFY2 prints the actual message when the expected part is missing.
        QVERIFY2(message.contains(error), qPrintable(message));
        QCOMPARE(readFile(dataPath()), storedDocument);
        QVERIFY(backups().isEmpty());
        QCOMPARE(m_pushes, 0);
    }

    // The backups are listed newest first with what they hold, and one is
    // put back: the file it replaces is kept, a push follows.
    void backupsListedAndRestored()
    {
        // One answer on one day. The PUT below turns it into the only backup, which the listing
        // then describes.
        const QByteArray older = "{\"categories\":[],\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\"}}}}";
        writeFile(dataPath(), older);
        QCOMPARE(exchange(port(), request("PUT", "/data.json", "{\"categories\":[],\"days\":{}}")).status, QByteArray("204 No Content"));
        const QByteArray current = readFile(dataPath());

        const Reply list = exchange(port(), request("GET", "/backups.json"));
        QCOMPARE(list.status, QByteArray("200 OK"));
        QCOMPARE(list.headers.value("content-type"), QByteArray("application/json"));
        const QJsonArray listed = QJsonDocument::fromJson(list.body).object().value("backups").toArray();
        // The listing also gives the backups folder as an absolute path.
        QCOMPARE(QJsonDocument::fromJson(list.body).object().value("folder").toString(), QDir(m_dir + "/backups").absolutePath());
        QCOMPARE(listed.size(), 1);
        const QJsonObject copy = listed.first().toObject();
        // For that backup: one answer, one day, and the byte size of the file it holds.
        QCOMPARE(copy.value("answers").toInt(), 1);
        QCOMPARE(copy.value("days").toInt(), 1);
        QCOMPARE(copy.value("bytes").toInt(), older.size());
        QVERIFY(QDateTime::fromString(copy.value("taken").toString(), Qt::ISODate).isValid());

        // A name leaving the folder, a well-formed name that does not exist, and a body that is
        // not an object: each gets 400 with an error text and leaves the file alone.
        for (const QByteArray &bad : {QByteArray("{\"name\":\"../data.json\"}"), QByteArray("{\"name\":\"data-20000101-000000.json.gz\"}"), QByteArray("[]")}) {
            const Reply refused = exchange(port(), request("POST", "/backups/restore", bad));
            QCOMPARE(refused.status, QByteArray("400 Bad Request"));
            QVERIFY(!QJsonDocument::fromJson(refused.body).object().value("error").toString().isEmpty());
            QCOMPARE(readFile(dataPath()), current);
        }
        const int pushes = m_pushes;
        const QByteArray name = "{\"name\":\"" + copy.value("name").toString().toUtf8() + "\"}";
        // Restoring replaces the file with the older content, makes one push and takes a new
        // backup of the file it replaced, which list() gives first, so the count goes from 1 to 2.
        QCOMPARE(exchange(port(), request("POST", "/backups/restore", name)).status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), QJsonDocument::fromJson(older).object());
        QCOMPARE(m_pushes, pushes + 1);
        QCOMPARE(backups().size(), 2);
        QCOMPARE(Backups(m_dir + "/backups").read(Backups(m_dir + "/backups").list().first().name).value_or("?"), current);
    }

    // A file the sync set aside is listed as such and merged into the data
    // file: every answer kept, the data file's own where both have a half
    // hour, its categories' names and its "meta"; the file it replaces is kept.
    void setAsideFileListedAndMerged()
    {
        // Both hold 0900 on 2026-12-01. The merged result keeps the data file's "a" there, its
        // name "here" for category a and its meta; it adds category b, the 0930 slot and the
        // 2026-11-30 day from the set-aside file.
        const QByteArray current = "{\"categories\":[{\"id\":\"a\",\"name\":\"here\"}],"
                                   "\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\"}}},\"meta\":{\"x\":1}}";
        const QByteArray aside = "{\"categories\":[{\"id\":\"a\",\"name\":\"there\"},{\"id\":\"b\",\"name\":\"theirs\"}],"
                                 "\"days\":{\"2026-11-30\":{\"1000\":{\"c\":\"b\"}},\"2026-12-01\":{\"0900\":{\"c\":\"b\"},\"0930\":{\"c\":\"b\"}}},"
                                 "\"meta\":{\"y\":2}}";
        writeFile(dataPath(), current);
        // Stores the set-aside file under the label "autre-compte", which the listing returns in
        // "aside".
        QVERIFY(m_store->keepAside(aside, "autre-compte"));

        const QJsonArray listed = QJsonDocument::fromJson(exchange(port(), request("GET", "/backups.json")).body).object().value("backups").toArray();
        QCOMPARE(listed.size(), 1);
        const QJsonObject entry = listed.first().toObject();
        QCOMPARE(entry.value("aside").toString(), "autre-compte");
        // The set-aside file holds three answered half hours over two days.
        QCOMPARE(entry.value("answers").toInt(), 3);
        QCOMPARE(entry.value("days").toInt(), 2);

        // Besides the path and non-object cases: a name under the right label that does not exist,
        // and a name under another label.
        for (const QByteArray &bad : {QByteArray("{\"name\":\"../data.json\"}"), QByteArray("{\"name\":\"autre-compte-20000101-000000.json\"}"),
                                      QByteArray("{\"name\":\"other-20000101-000000.json\"}"), QByteArray("[]")}) {
            const Reply refused = exchange(port(), request("POST", "/backups/merge", bad));
            QCOMPARE(refused.status, QByteArray("400 Bad Request"));
            QVERIFY(!QJsonDocument::fromJson(refused.body).object().value("error").toString().isEmpty());
            QCOMPARE(readFile(dataPath()), current);
        }
        const QByteArray name = "{\"name\":\"" + entry.value("name").toString().toUtf8() + "\"}";
        QCOMPARE(exchange(port(), request("POST", "/backups/merge", name)).status, QByteArray("204 No Content"));
        const QJsonObject expected = QJsonDocument::fromJson(
            "{\"categories\":[{\"id\":\"a\",\"name\":\"here\"},{\"id\":\"b\",\"name\":\"theirs\"}],"
            "\"days\":{\"2026-11-30\":{\"1000\":{\"c\":\"b\"}},\"2026-12-01\":{\"0900\":{\"c\":\"a\"},\"0930\":{\"c\":\"b\"}}},"
            "\"meta\":{\"x\":1}}").object();
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), expected);
        QCOMPARE(m_pushes, 1);
        // One ordinary backup holding the file as it was before the merge; the set-aside file
        // stays listed after merging.
        const QList<Backups::Entry> copies = Backups(m_dir + "/backups").list();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(Backups(m_dir + "/backups").read(copies.first().name).value_or("?"), current);
        QCOMPARE(Backups(m_dir + "/backups").asideList().size(), 1);

        // Merged already: nothing changes, nothing is pushed.
        QCOMPARE(exchange(port(), request("POST", "/backups/merge", name)).status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), expected);
        QCOMPARE(m_pushes, 1);
        QCOMPARE(Backups(m_dir + "/backups").list().size(), 1);
    }

    // ---- who may ask ----

    void requestPolicy_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers"); // @PORT@ stands for the server's port
        QTest::addColumn<QByteArray>("status");

        const QByteArray put = "PUT", get = "GET", patch = "PATCH";
        const QByteArray handOver = "/auth/google/jeton?code=c";
        // Host may be absent, or must name the loopback with exactly the server's port, in any
        // case; a foreign name, another port, no port or an empty value is refused, and every Host
        // line must pass.
        QTest::newRow("no Host") << get << QByteArray("/data.json") << QByteArray() << QByteArray("200 OK");
        QTest::newRow("Host 127.0.0.1") << get << QByteArray("/data.json") << QByteArray("Host: 127.0.0.1:@PORT@") << QByteArray("200 OK");
        QTest::newRow("Host localhost") << get << QByteArray("/data.json") << QByteArray("Host: localhost:@PORT@") << QByteArray("200 OK");
        QTest::newRow("Host LOCALHOST") << get << QByteArray("/data.json") << QByteArray("host: LOCALHOST:@PORT@") << QByteArray("200 OK");
        QTest::newRow("rebound name") << get << QByteArray("/data.json") << QByteArray("Host: evil.example:@PORT@") << QByteArray("403 Forbidden");
        QTest::newRow("rebound name on the page") << get << QByteArray("/") << QByteArray("Host: evil.example:@PORT@") << QByteArray("403 Forbidden");
        QTest::newRow("other port") << get << QByteArray("/data.json") << QByteArray("Host: 127.0.0.1:1") << QByteArray("403 Forbidden");
        QTest::newRow("no port") << get << QByteArray("/data.json") << QByteArray("Host: localhost") << QByteArray("403 Forbidden");
        QTest::newRow("empty Host") << get << QByteArray("/data.json") << QByteArray("Host:") << QByteArray("403 Forbidden");
        QTest::newRow("second Host foreign") << get << QByteArray("/data.json") << QByteArray("Host: localhost:@PORT@\r\nHost: evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("PUT same origin") << put << QByteArray("/data.json") << QByteArray("Host: localhost:@PORT@\r\nOrigin: http://localhost:@PORT@\r\nSec-Fetch-Site: same-origin") << QByteArray("204 No Content");
        QTest::newRow("PUT other origin") << put << QByteArray("/data.json") << QByteArray("Origin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("PUT origin on other port") << put << QByteArray("/data.json") << QByteArray("Origin: http://localhost:3000") << QByteArray("403 Forbidden");
        QTest::newRow("PUT null origin") << put << QByteArray("/data.json") << QByteArray("Origin: null") << QByteArray("403 Forbidden");
        QTest::newRow("PUT https origin") << put << QByteArray("/data.json") << QByteArray("Origin: https://localhost:@PORT@") << QByteArray("403 Forbidden");
        QTest::newRow("PUT cross-site") << put << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("PUT same-site") << put << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: same-site") << QByteArray("204 No Content");
        QTest::newRow("PATCH same origin") << patch << QByteArray("/data.json") << QByteArray("Host: 127.0.0.1:@PORT@\r\nOrigin: http://127.0.0.1:@PORT@\r\nSec-Fetch-Site: same-origin") << QByteArray("200 OK");
        QTest::newRow("PATCH rebound name") << patch << QByteArray("/data.json") << QByteArray("Host: evil.example:@PORT@") << QByteArray("403 Forbidden");
        QTest::newRow("PATCH other origin") << patch << QByteArray("/data.json") << QByteArray("Origin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("restore cross-site") << QByteArray("POST") << QByteArray("/backups/restore") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("merge cross-site") << QByteArray("POST") << QByteArray("/backups/merge") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("restore other origin") << QByteArray("POST") << QByteArray("/backups/restore") << QByteArray("Origin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("PATCH cross-site") << patch << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        // The hand-over needs Sec-Fetch-Site same-origin in any case, no other Sec-Fetch-Site
        // line, no foreign Origin and an acceptable Host; none, same-site or a missing header is
        // refused.
        QTest::newRow("code cross-site") << get << handOver << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        // a page on another port of 127.0.0.1, or one the browser was sent to
        QTest::newRow("code same-site") << get << handOver << QByteArray("Sec-Fetch-Site: same-site") << QByteArray("403 Forbidden");
        QTest::newRow("code typed in the address bar") << get << handOver << QByteArray("Sec-Fetch-Site: none") << QByteArray("403 Forbidden");
        QTest::newRow("code without Sec-Fetch-Site") << get << handOver << QByteArray() << QByteArray("403 Forbidden");
        QTest::newRow("code same origin, other Origin") << get << handOver << QByteArray("Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("code same origin and cross-site") << get << handOver << QByteArray("Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("code same origin, rebound name") << get << handOver << QByteArray("Sec-Fetch-Site: same-origin\r\nHost: evil.example:@PORT@") << QByteArray("403 Forbidden");
        QTest::newRow("code same origin") << get << handOver << QByteArray("Sec-Fetch-Site: same-origin") << QByteArray("200 OK");
        QTest::newRow("code same origin, upper case") << get << handOver << QByteArray("Host: localhost:@PORT@\r\nsec-fetch-site: SAME-ORIGIN") << QByteArray("200 OK");
        // Reads are not guarded against other sites.
        QTest::newRow("read cross-site") << get << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("200 OK");
    }

    void requestPolicy()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, status);
        writeFile(dataPath(), storedDocument);
        // Replaces @PORT@ with the bound port, and ends the header block with "\r\n" only when
        // there are headers, so request() gets well-formed lines.
        headers.replace("@PORT@", portBytes());
        if (!headers.isEmpty())
            headers += "\r\n";
        // PUT sends a valid document and PATCH a list that really changes the file, so a request
        // let through by mistake would show in the file comparison below.
        const QByteArray body = method == "PUT" ? QByteArray("{\"categories\":[],\"days\":{}}")
            : method == "PATCH"                 ? QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"setting\",\"key\":\"x\",\"value\":1}]}")
                                                : QByteArray();
        const Reply reply = exchange(port(), request(method, target, body, headers));
        QCOMPARE(reply.status, status);
        // A refusal carries no body, and neither writes the file nor hands a code over.
        if (status == "403 Forbidden") {
            QCOMPARE(reply.body, QByteArray());
            QCOMPARE(readFile(dataPath()), storedDocument);
            QVERIFY(m_handedOver.isEmpty());
        }
    }

    void guardedRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("caller");
        for (const Guard &guard : guards)
            QTest::addRow("%s %s", guard.method, guard.path) << QString::fromLatin1(guard.method) << QString::fromLatin1(guard.path) << int(guard.caller);
    }

    void guardedRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, caller);
        // Guarded means any caller other than anyPage; ownPageOnly is the hand-over's stricter
        // rule.
        const bool guarded = caller != int(Caller::anyPage);
        const bool ownPageOnly = caller == int(Caller::ownPage);
        HttpMessage::RequestHead head;
        head.method = method;
        head.path = path;
        // A Host matching the port given to refusal, so only the header under test decides each
        // check.
        head.hosts = {QStringLiteral("localhost:8787")};
        // No Sec-Fetch-Site, then same-site: only ownPage routes are refused. same-origin, alone
        // or with the matching Origin, passes all. A foreign Origin, even with same-origin, and
        // cross-site refuse every guarded route.
        QCOMPARE(RequestPolicy::refusal(head, 8787).has_value(), ownPageOnly);
        head.fetchSites = {QStringLiteral("same-site")};
        QCOMPARE(RequestPolicy::refusal(head, 8787).has_value(), ownPageOnly);
        head.fetchSites = {QStringLiteral("same-origin")};
        QVERIFY(!RequestPolicy::refusal(head, 8787));
        head.origins = {QStringLiteral("http://localhost:8787")};
        QVERIFY(!RequestPolicy::refusal(head, 8787));
        head.origins = {QStringLiteral("http://evil.example")};
        QCOMPARE(RequestPolicy::refusal(head, 8787).has_value(), guarded);
        head.origins.clear();
        head.fetchSites = {QStringLiteral("cross-site")};
        QCOMPARE(RequestPolicy::refusal(head, 8787).has_value(), guarded);
    }

    // A route added to the table gets its decision pinned above.
    void everyRouteHasAGuardDecision()
    {
        // Each entry of the route table must match one row on method, path and caller; the message
        // names the route that is missing.
        for (const Router::Route &route : Router::routes()) {
            const bool pinned = std::any_of(std::begin(guards), std::end(guards), [&](const Guard &guard) {
                return route.method == QLatin1String(guard.method) && route.path == QLatin1String(guard.path)
                    && route.caller == guard.caller;
            });
            QVERIFY2(pinned, qPrintable(route.method.toString() + QLatin1Char(' ') + route.path.toString()));
        }
    }

    // The README's list of requests is the route table, in its order.
    void readmeListsEveryRoute()
    {
        // The README at the root of the source tree, between its "<!-- routes" and "<!-- /routes
        // -->" markers.
        const QString readme = QString::fromUtf8(readFile(QStringLiteral(QUIRA_SOURCE_DIR "/README.md")));
        const qsizetype begin = readme.indexOf(QLatin1String("<!-- routes"));
        const qsizetype end = readme.indexOf(QLatin1String("<!-- /routes -->"));
        QVERIFY(begin >= 0 && end > begin);
        QStringList listed;
        // Matches backticked "METHOD /path" texts; only the first cell of table rows starting "|
        // `" is read, so several requests in one cell are all counted, in order.
        static const QRegularExpression request(QStringLiteral("`([A-Z]+ /[^`]*)`"));
        for (const QString &line : readme.sliced(begin, end - begin).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("| `")))
                continue;
            const QString firstCell = line.section(QLatin1Char('|'), 1, 1);
            for (const QRegularExpressionMatch &match : request.globalMatch(firstCell))
                listed << match.captured(1);
        }
        QStringList routes;
        for (const Router::Route &route : Router::routes())
            routes << route.method.toString() + QLatin1Char(' ') + route.path.toString();
        // Same routes, same order, nothing extra.
        QCOMPARE(listed, routes);
    }

    // ---- bounds ----

    void oversizedHead()
    {
        ServerLimits limits;
        // Heads are limited to 1024 bytes. The first request never ends its head; 4019 bytes
        // already exceed the limit, so the server must refuse it without waiting for an end.
        limits.maxHeadBytes = 1024;
        restart(limits);
        const QByteArray endless = "GET / HTTP/1.1\r\nX: " + QByteArray(4000, 'a');
        const Reply refused = exchange(port(), endless);
        QVERIFY(refused.closed);
        QCOMPARE(refused.status, QByteArray("431 Request Header Fields Too Large"));

        QByteArray atTheBound = "GET / HTTP/1.1\r\nX: ";
        // "GET / HTTP/1.1\r\nX: " is 19 bytes, so 1005 'a' make exactly 1024 bytes before the
        // blank line: accepted. One byte more gives 431, so the bound counts the bytes before the
        // terminator.
        atTheBound += QByteArray(1024 - atTheBound.size(), 'a');
        QCOMPARE(exchange(port(), atTheBound + "\r\n\r\n").status, QByteArray("200 OK"));
        QCOMPARE(exchange(port(), atTheBound + "a\r\n\r\n").status, QByteArray("431 Request Header Fields Too Large"));
    }

    void oversizedBody()
    {
        ServerLimits limits;
        limits.maxBodyBytes = 100;
        restart(limits);
        // A declared length of 101 against a limit of 100 is refused from the head alone, as is
        // the largest qint64; neither creates the file.
        const Reply refused = exchange(port(), "PUT /data.json HTTP/1.1\r\nContent-Length: 101\r\n\r\n");
        QCOMPARE(refused.status, QByteArray("413 Content Too Large"));
        const Reply huge = exchange(port(), "PUT /data.json HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n{}");
        QCOMPARE(huge.status, QByteArray("413 Content Too Large"));
        QVERIFY(!QFile::exists(dataPath()));

        // The 32-byte start plus 66 'a' plus the closing 2 bytes make exactly 100, the largest
        // body accepted.
        QByteArray body = "{\"categories\":[],\"days\":{},\"x\":\"";
        body += QByteArray(100 - body.size() - 2, 'a') + "\"}";
        QCOMPARE(body.size(), 100);
        QCOMPARE(exchange(port(), request("PUT", "/data.json", body)).status, QByteArray("204 No Content"));

        const QByteArray before = readFile(dataPath());
        // PATCH is held to the same limit and leaves the file as it was.
        const Reply patch = exchange(port(), "PATCH /data.json HTTP/1.1\r\nContent-Length: 101\r\n\r\n");
        QCOMPARE(patch.status, QByteArray("413 Content Too Large"));
        QCOMPARE(readFile(dataPath()), before);
    }

    void negativeLength()
    {
        const Reply reply = exchange(port(), "PUT /data.json HTTP/1.1\r\nContent-Length: -1\r\n\r\n{}");
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        QVERIFY(!QFile::exists(dataPath()));
    }

    void idleConnectionClosed()
    {
        ServerLimits limits;
        // An idle gap of 100 ms; the half-sent head is never finished, so the server must close
        // with nothing written.
        limits.idleTimeout = 100ms;
        restart(limits);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /data.json HT");
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(socket.readAll(), QByteArray());
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void slowClientDoesNotBlockOthers()
    {
        writeFile(dataPath(), storedDocument);
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(slow.waitForConnected(5000));
        // Announces 1000 bytes and sends one, holding its connection open while another client is
        // served.
        slow.write("PUT /data.json HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{");
        QTRY_COMPARE(m_server->connectionCount(), 1);

        const Reply reply = exchange(port(), request("GET", "/data.json"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.body, storedDocument);
        // The slow connection is still open, so serving the other client did not cost it its
        // place.
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
    }

    void connectionLimit()
    {
        ServerLimits limits;
        // Three connections are allowed. The fourth is closed without a single byte, and once one
        // held socket is destroyed the count falls to 2 and a new request is served.
        limits.maxConnections = 3;
        restart(limits);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, port());
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTRY_COMPARE(m_server->connectionCount(), 3);

        const Reply refused = exchange(port(), request("GET", "/data.json"));
        QVERIFY(refused.closed);
        QCOMPARE(refused.raw, QByteArray());

        held.pop_back();
        QTRY_COMPARE(m_server->connectionCount(), 2);
        QCOMPARE(exchange(port(), request("GET", "/data.json")).status, QByteArray("200 OK"));
    }

    // A route that takes no body answers from the head alone: nothing of
    // the announced body is read, let alone held.
    void bodyRefusedFromTheHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("status");
        // 64 MiB announced, none sent: each answer must come from the head, and heldBodyBytes must
        // stay 0.
        const QByteArray huge = "Content-Length: 67108864\r\n\r\n";
        QTest::newRow("no route") << "POST /anything HTTP/1.1\r\n" + huge << QByteArray("404 Not Found");
        QTest::newRow("read with a body") << "GET /data.json HTTP/1.1\r\n" + huge << QByteArray("413 Content Too Large");
        QTest::newRow("page with a body") << "GET / HTTP/1.1\r\n" + huge << QByteArray("413 Content Too Large");
        QTest::newRow("hand-over with a body") << QByteArray("GET /auth/google/jeton?code=c HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 1\r\n\r\n") << QByteArray("413 Content Too Large");
        // Each row announces one byte more than its route takes: 4096 for a restore, 8388608 for a
        // change list, 33554432 for a document.
        QTest::newRow("restore past its bound") << QByteArray("POST /backups/restore HTTP/1.1\r\nContent-Length: 4097\r\n\r\n") << QByteArray("413 Content Too Large");
        QTest::newRow("change list past its bound") << QByteArray("PATCH /data.json HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n") << QByteArray("413 Content Too Large");
        QTest::newRow("document past its bound") << QByteArray("PUT /data.json HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n") << QByteArray("413 Content Too Large");
    }

    void bodyRefusedFromTheHead()
    {
        QFETCH(QByteArray, head);
        writeFile(dataPath(), storedDocument);
        const Reply reply = exchange(port(), head);
        QVERIFY(reply.closed);
        QTEST(reply.status, "status");
        QCOMPARE(m_server->heldBodyBytes(), 0);
        QCOMPARE(readFile(dataPath()), storedDocument);
        QVERIFY(m_handedOver.isEmpty());
    }

    // The bodies being read on all connections together stay within one
    // bound: past it a request is refused from its head, until the bodies
    // held are answered or dropped.
    void bodiesBoundTogether()
    {
        ServerLimits limits;
        // All held bodies together are limited to 1000 bytes. The held connection counts its
        // announced 600 as soon as its head is read, though only one body byte was sent.
        limits.maxHeldBodyBytes = 1000;
        restart(limits);
        const auto document = [](qsizetype size) {
            QByteArray body = "{\"categories\":[],\"days\":{},\"x\":\"";
            return body + QByteArray(size - body.size() - 2, 'a') + "\"}";
        };
        auto held = std::make_unique<QTcpSocket>();
        held->connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(held->waitForConnected(5000));
        held->write("PUT /data.json HTTP/1.1\r\nContent-Length: 600\r\n\r\n{");
        QTRY_COMPARE(m_server->heldBodyBytes(), 600);

        // 600 + 401 exceeds 1000, so 503; 600 + 400 fits exactly and is served, after which only
        // the 600 stays held.
        QCOMPARE(exchange(port(), request("PUT", "/data.json", document(401))).status, QByteArray("503 Service Unavailable"));
        QCOMPARE(exchange(port(), request("PUT", "/data.json", document(400))).status, QByteArray("204 No Content"));
        QCOMPARE(m_server->heldBodyBytes(), 600);

        // Closing the held connection releases its 600, after which a single body of the full 1000
        // fits.
        held.reset();
        QTRY_COMPARE(m_server->heldBodyBytes(), 0);
        QCOMPARE(exchange(port(), request("PUT", "/data.json", document(1000))).status, QByteArray("204 No Content"));
        QCOMPARE(m_server->heldBodyBytes(), 0);
    }

    // A client that trickles its request, a byte well within the idle gap,
    // keeps its connection only until the head's (then the body's) deadline.
    void tricklingRequestCutShort_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("head") << QByteArray("GET /data.json HTTP/1.1\r\nX: ");
        QTest::newRow("body") << QByteArray("PUT /data.json HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{\"x\":\"");
    }

    void tricklingRequestCutShort()
    {
        QFETCH(QByteArray, start);
        ServerLimits limits;
        // Head and body deadlines of 300 ms, while the 10 s idle gap would never fire: one byte
        // every 50 ms keeps the connection from being idle, so only the deadlines can end it.
        limits.headTimeout = 300ms;
        limits.bodyTimeout = 300ms;
        limits.idleTimeout = 10s;
        restart(limits);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(start);
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, &socket, [&socket] { socket.write("a"); });
        trickle.start(50ms);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        // Well under the 10 s idle gap, so the close came from the head or body deadline.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(socket.readAll(), QByteArray());
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QCOMPARE(m_server->heldBodyBytes(), 0);
        QVERIFY(!QFile::exists(dataPath()));
    }

    // ---- who is at the other end ----

    // The kernel's answer about one socket, as it is laid out.
    static QByteArray diagAnswer(quint16 type, uint uid, qsizetype cutTo = -1)
    {
        // An nlmsghdr followed by an inet_diag_msg, zeroed except for the length, type, family and
        // uid. cutTo truncates it to test short answers.
        struct {
            nlmsghdr header;
            inet_diag_msg socket;
        } answer{};
        answer.header.nlmsg_len = sizeof answer;
        answer.header.nlmsg_type = type;
        answer.socket.idiag_family = AF_INET;
        answer.socket.idiag_uid = uid;
        const QByteArray bytes(reinterpret_cast<const char *>(&answer), sizeof answer);
        return cutTo < 0 ? bytes : bytes.left(cutTo);
    }

    void ownerInAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("owner"); // -1: none
        // An NLMSG_ERROR carrying -ENOENT, as the kernel answers when no socket matches.
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } noSuchSocket{};
        noSuchSocket.header.nlmsg_len = sizeof noSuchSocket;
        noSuchSocket.header.nlmsg_type = NLMSG_ERROR;
        noSuchSocket.error.error = -ENOENT;
        // ownerInAnswer returns the uid only from a whole SOCK_DIAG_BY_FAMILY message. Uid 0 is
        // still returned, so "no owner" is never encoded as 0. An error, a dump end, a cut
        // message, a header alone or nothing give nullopt.
        QTest::newRow("one socket") << diagAnswer(SOCK_DIAG_BY_FAMILY, 1000) << 1000;
        QTest::newRow("nobody's") << diagAnswer(SOCK_DIAG_BY_FAMILY, 65534) << 65534;
        QTest::newRow("root's") << diagAnswer(SOCK_DIAG_BY_FAMILY, 0) << 0;
        QTest::newRow("no such socket") << QByteArray(reinterpret_cast<const char *>(&noSuchSocket), sizeof noSuchSocket) << -1;
        QTest::newRow("end of a dump") << diagAnswer(NLMSG_DONE, 1000) << -1;
        QTest::newRow("cut short") << diagAnswer(SOCK_DIAG_BY_FAMILY, 1000, NLMSG_HDRLEN + 20) << -1;
        QTest::newRow("header alone") << diagAnswer(SOCK_DIAG_BY_FAMILY, 1000, NLMSG_HDRLEN) << -1;
        QTest::newRow("nothing") << QByteArray() << -1;
    }

    void ownerInAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, owner);
        const std::optional<uint> found = LoopbackPeer::ownerInAnswer(answer);
        QCOMPARE(found.has_value(), owner >= 0);
        if (found)
            QCOMPARE(int(*found), owner);
    }

    // The request names the peer's socket by its own end first, ports and
    // addresses in network order, for every state, without a cookie.
    void diagRequest_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("family");
        QTest::newRow("IPv4") << "127.0.0.1" << "127.0.0.2" << int(AF_INET);
        QTest::newRow("IPv4-mapped") << "::ffff:127.0.0.1" << "::ffff:127.0.0.2" << int(AF_INET);
        QTest::newRow("IPv6") << "::1" << "::1" << int(AF_INET6);
    }

    void diagRequest()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, family);
        // Takes the local end, then the remote end. An IPv4-mapped IPv6 address is sent as plain
        // AF_INET.
        const QByteArray bytes = LoopbackPeer::diagRequest({QHostAddress(local), 54321}, {QHostAddress(remote), 8787});
        struct {
            nlmsghdr header;
            inet_diag_req_v2 body;
        } request{};
        QCOMPARE(bytes.size(), qsizetype(sizeof request));
        std::memcpy(&request, bytes.constData(), sizeof request);
        QCOMPARE(request.header.nlmsg_len, uint(sizeof request));
        QCOMPARE(request.header.nlmsg_type, quint16(SOCK_DIAG_BY_FAMILY));
        QCOMPARE(request.header.nlmsg_flags, quint16(NLM_F_REQUEST));
        QCOMPARE(int(request.body.sdiag_family), family);
        QCOMPARE(int(request.body.sdiag_protocol), int(IPPROTO_TCP));
        // All state bits set, so a socket in any TCP state matches.
        QCOMPARE(request.body.idiag_states, ~0u);
        QCOMPARE(qFromBigEndian(request.body.id.idiag_sport), quint16(54321));
        QCOMPARE(qFromBigEndian(request.body.id.idiag_dport), quint16(8787));
        // For AF_INET the address is the first 32-bit word in network order; for AF_INET6 it is
        // the 16 raw bytes.
        const auto address = [family](const __be32 (&words)[4]) {
            return family == AF_INET ? QHostAddress(qFromBigEndian(words[0])) : QHostAddress(reinterpret_cast<const quint8 *>(words));
        };
        QVERIFY(address(request.body.id.idiag_src).isEqual(QHostAddress(local), QHostAddress::TolerantConversion));
        QVERIFY(address(request.body.id.idiag_dst).isEqual(QHostAddress(remote), QHostAddress::TolerantConversion));
        QCOMPARE(request.body.id.idiag_cookie[0], uint(INET_DIAG_NOCOOKIE));
        QCOMPARE(request.body.id.idiag_cookie[1], uint(INET_DIAG_NOCOOKIE));
    }

    // Asked about a real connection, the kernel names this process's user
    // as the owner of both ends.
    void ownerOfPeer()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(listener.waitForNewConnection(5000));
        QTcpSocket *accepted = listener.nextPendingConnection();
        QVERIFY(accepted);
        // Both sockets belong to this process, so the kernel reports the effective uid for the
        // peer of either end. An invalid descriptor gives nullopt.
        QCOMPARE(LoopbackPeer::ownerOfPeer(int(accepted->socketDescriptor())), std::optional<uint>(::geteuid()));
        QCOMPARE(LoopbackPeer::ownerOfPeer(int(client.socketDescriptor())), std::optional<uint>(::geteuid()));
        client.abort();
        QCOMPARE(LoopbackPeer::ownerOfPeer(-1), std::nullopt);
    }

    // Another user of the machine gets nothing at all: the connection is
    // closed before its request is read. The user who runs Quira (and so
    // their browser) is served as before. Through a real client process.
    void otherUsersRefused_data()
    {
        QTest::addColumn<int>("uid");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status"); // empty: closed without an answer
        const QByteArray patch = "{\"changes\":[{\"op\":\"setting\",\"key\":\"x\",\"value\":1}]}";
        QTest::newRow("this user reads") << 0 << request("GET", "/data.json") << QByteArray("200 OK");
        QTest::newRow("this user changes") << 0 << request("PATCH", "/data.json", patch) << QByteArray("200 OK");
        QTest::newRow("another user reads") << 65534 << request("GET", "/data.json") << QByteArray();
        QTest::newRow("another user lists the backups") << 65534 << request("GET", "/backups.json") << QByteArray();
        QTest::newRow("another user changes") << 65534 << request("PATCH", "/data.json", patch) << QByteArray();
        QTest::newRow("another user replaces") << 65534 << request("PUT", "/data.json", "{\"categories\":[],\"days\":{}}") << QByteArray();
        QTest::newRow("another user hands a code over") << 65534 << request("GET", "/auth/google/jeton?code=c", {}, fromOwnPage) << QByteArray();
    }

    void otherUsersRefused()
    {
        // Running a client under another uid needs root, so here uid 0 is this user and 65534
        // another.
        if (::geteuid() != 0)
            QSKIP("running a client as another user takes root");
        QFETCH(int, uid);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        writeFile(dataPath(), storedDocument);
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The request travels in an environment variable, so its CR and LF bytes reach printf '%s'
        // unchanged, without being quoted into the command line.
        environment.insert(QStringLiteral("REQUEST"), QString::fromLatin1(request));
        client.setProcessEnvironment(environment);
        // setpriv sets the real and effective uid and gid and drops supplementary groups. bash
        // then opens a TCP connection through /dev/tcp, writes the request and copies the answer
        // to stdout.
        client.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups"),
                      QStringLiteral("bash"), QStringLiteral("-c"),
                      QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && printf '%s' \"$REQUEST\" >&3 && cat <&3").arg(port())});
        QVERIFY(client.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 10000));
        // Whatever the client printed is parsed as a closed reply; no head means an empty status.
        const Reply reply = parseReply(client.readAllStandardOutput(), true);
        QCOMPARE(reply.status, status);
        if (status.isEmpty()) {
            QCOMPARE(reply.raw, QByteArray());
            QCOMPARE(readFile(dataPath()), storedDocument);
            QVERIFY(m_handedOver.isEmpty());
        }
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    // ---- the Google sign-in return ----

    void signInPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("fragments");
        // Per-language texts; the apostrophe in the English failure title is escaped for the
        // single-quoted script string.
        QTest::newRow("fr") << "fr" << QStringList{
            "<h1 id=\"t\">Connexion en cours…</h1>", "'Connexion impossible'",
            "'Réessaie depuis le menu Quira de la barre de menus.'", "'Compte connecté'",
            "'Tu peux fermer cet onglet et retourner à Quira.'"};
        QTest::newRow("en") << "en" << QStringList{
            "<h1 id=\"t\">Signing you in…</h1>", "'Couldn\\'t log in'", "'Try again from the Quira menu bar icon.'",
            "'Account connected'", "'You can close this tab and go back to Quira.'"};
    }

    void signInPage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, fragments);
        saveLanguage(language);
        const Reply reply = exchange(port(), request("GET", "/auth/google?x=1"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.headers.value("content-type"), HttpMessage::htmlType);
        const QString page = QString::fromUtf8(reply.body);
        // Parts every language shares: the page reads the code from the query, fetches the
        // hand-over with the code encoded, takes the error description from the query or the
        // fragment, and clears the query from the address bar.
        const QStringList common{
            "<!DOCTYPE html>", "<meta charset=\"utf-8\">", "<title>Quira</title>",
            "font-family:-apple-system,'Helvetica Neue',sans-serif", "background:#0b0e15", "color:#f4f7fc",
            "border:5px solid #4a9bf0", ".demi::after", "<div class=\"demi\"></div>", "<p id=\"s\"></p>",
            "new URLSearchParams(location.search)", "query.get('code')",
            "fetch('/auth/google/jeton?code=' + encodeURIComponent(code))", "'\u2713 ' + ",
            "history.replaceState(null, '', location.pathname)",
            "query.get('error_description') || fragment.get('error_description')"};
        for (const QString &fragment : common + fragments)
            QVERIFY2(page.contains(fragment), qPrintable(fragment));
        // The heading comes before the script element in the page.
        QVERIFY(page.indexOf("<h1") < page.indexOf("<script>"));
    }

    // The Google sign-in comes back as a one-time code that the backend
    // exchanges for a session only with the secret verifier of the sign-in
    // that asked for it, and the account takes a code only while a sign-in
    // of its own awaits one, within ten minutes. Someone else's code (from a
    // sign-in of their own, handed over by a page of theirs or by another
    // user of the machine racing the user's return) signs nobody in and does
    // not spoil the user's own return. Through the real server, account and
    // backend, the browser's part played by hand.
    void googleSignInBoundToItsOwnSecret_data()
    {
        QTest::addColumn<bool>("opened");        // the account opened a Google sign-in
        QTest::addColumn<int>("secondsLater");   // when the code comes back
        QTest::addColumn<bool>("foreignFirst");  // someone else's code is handed over before ours
        QTest::addColumn<bool>("foreignAfter");  // someone else's code is handed over after ours
        QTest::addColumn<QByteArray>("status");  // of our own hand-over
        QTest::addColumn<QString>("signedIn");   // whose session is stored in the end
        QTest::newRow("answer to our sign-in") << true << 5 << false << false << QByteArray("200 OK") << "g-1";
        QTest::newRow("at ten minutes") << true << 600 << false << false << QByteArray("200 OK") << "g-1";
        QTest::newRow("someone else's code first") << true << 5 << true << false << QByteArray("200 OK") << "g-1";
        QTest::newRow("someone else's code after") << true << 5 << false << true << QByteArray("200 OK") << "g-1";
        QTest::newRow("no sign-in opened") << false << 5 << false << false << QByteArray("403 Forbidden") << "";
        QTest::newRow("after ten minutes") << true << 601 << false << false << QByteArray("403 Forbidden") << "";
        QTest::newRow("clock set back") << true << -60 << false << false << QByteArray("403 Forbidden") << "";
    }

    void googleSignInBoundToItsOwnSecret()
    {
        QFETCH(bool, opened);
        QFETCH(int, secondsLater);
        QFETCH(bool, foreignFirst);
        QFETCH(bool, foreignAfter);
        QFETCH(QByteArray, status);
        QFETCH(QString, signedIn);
        // A StandInBackend with two users. now is captured by reference in the account's clock, so
        // advancing now below moves the account's time.
        StandInBackend backend("key");
        QVERIFY(backend.listen());
        backend.addUser("g@x", "", "g-1");
        backend.addUser("evil@x", "", "evil");
        QDateTime now = QDateTime::currentDateTimeUtc();
        QList<QUrl> opensInBrowser;
        CompteSync::Configuration configuration;
        configuration.supabaseURL = backend.url();
        configuration.supabaseAnonKey = QStringLiteral("key");
        configuration.sessionFileURL = m_dir + QStringLiteral("/session.json");
        configuration.serverPort = port();
        configuration.openInBrowser = [&opensInBrowser](const QUrl &url) { opensInBrowser << url; };
        configuration.clock = [&now] { return now; };
        CompteSync account(*m_store, configuration);
        // This test routes the hand-over to the real account, so the backend exchange really
        // happens.
        m_server->accountHooks().terminerGoogle = [&account](const QString &code, std::function<void(bool)> stored) {
            return account.terminerGoogle(code, std::move(stored));
        };
        // The other party's code: a Google sign-in of their own, with a
        // verifier of their own, stopped before its return.
        const auto foreignCode = [&] {
            backend.googleUserId = QStringLiteral("evil");
            const QString challenge = AuthRules::pkceChallenge(QStringLiteral("a verifier only the other party knows, long enough"));
            const QUrl back = backend.browseSignInPage(QUrl(AuthRules::googleSignInAddress(backend.url(), port(), challenge)));
            return QUrlQuery(back).queryItemValue(QStringLiteral("code"));
        };
        const auto handOver = [&](const QString &code) {
            return exchange(port(), request("GET", "/auth/google/jeton?code=" + QUrl::toPercentEncoding(code), {}, fromOwnPage));
        };

        QString ours = QStringLiteral("no code: no sign-in was opened");
        if (opened) {
            // Opening a sign-in passes exactly one address to the browser hook; following it on
            // the backend gives back the address with our code, and loading that page from the
            // server answers 200.
            account.ouvrirConnexionGoogle();
            QCOMPARE(opensInBrowser.size(), 1);
            backend.googleUserId = QStringLiteral("g-1");
            const QUrl back = backend.browseSignInPage(opensInBrowser.first());
            // The browser comes back to the address the backend's allow list holds.
            QCOMPARE(back.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("http://localhost:%1/auth/google").arg(port())));
            ours = QUrlQuery(back).queryItemValue(QStringLiteral("code"));
            QVERIFY(!ours.isEmpty());
            QCOMPARE(exchange(port(), request("GET", back.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority))).status, QByteArray("200 OK"));
        }
        // The code arrives secondsLater after the sign-in opened: 600 is still accepted, 601 is
        // not, and a clock moved back by 60 s is refused as well.
        now = now.addSecs(secondsLater);
        // The other user's code first: while our sign-in is waiting it is sent on with our
        // verifier, so the backend refuses it (one exchange, no session) and our own code still
        // works afterwards.
        if (foreignFirst) {
            // Taken, since our sign-in awaits a code; the backend refuses it,
            // and so does the answer.
            QCOMPARE(handOver(foreignCode()).status, QByteArray("502 Bad Gateway"));
            QCOMPARE(backend.requestsTo("/auth/v1/token?grant_type=pkce").size(), 1);
            QVERIFY(!account.session());
        }
        // Counted before our hand-over, so a refused one can be shown to have reached no exchange
        // at all.
        const qsizetype exchangesBefore = backend.requestsTo("/auth/v1/token?grant_type=pkce").size();
        const Reply reply = handOver(ours);
        QCOMPARE(reply.status, status);
        if (status == "200 OK") {
            // Answered once the session is stored.
            QCOMPARE(reply.body, QByteArray("ok"));
            QCOMPARE(account.session().value_or(Session{}).userId, signedIn);
            // The code comes with the verifier of our sign-in, never with the tokens.
            const BackendRequest sent = backend.requestsTo("/auth/v1/token?grant_type=pkce").last();
            const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
            QCOMPARE(body.value("auth_code").toString(), ours);
            // The verifier sent with our code hashes to the challenge in the address the browser
            // opened.
            QCOMPARE(AuthRules::pkceChallenge(body.value("code_verifier").toString()),
                     QUrlQuery(opensInBrowser.first()).queryItemValue(QStringLiteral("code_challenge")));
        } else {
            QCOMPARE(reply.headers.value("content-type"), HttpMessage::htmlType);
            QCOMPARE(reply.body, QByteArray("aucune connexion Google en attente"));
            // The 100 ms give a late exchange time to show up in the backend's count.
            QTest::qWait(100);
            QCOMPARE(backend.requestsTo("/auth/v1/token?grant_type=pkce").size(), exchangesBefore);
        }
        if (foreignAfter) {
            // The sign-in is over: nothing more is taken.
            QCOMPARE(handOver(foreignCode()).status, QByteArray("403 Forbidden"));
            QTest::qWait(100);
        }
        QCOMPARE(account.session().value_or(Session{}).userId, signedIn);
    }

    void scriptString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Compte connecté" << "Compte connecté";
        QTest::newRow("apostrophe") << "Couldn't" << "Couldn\\'t";
        QTest::newRow("backslash first") << "a\\'b" << "a\\\\\\'b";
        QTest::newRow("closing tag") << "</script>" << "\\u003c/script>";
    }

    void scriptString()
    {
        QFETCH(QString, text);
        QTEST(SignInPage::scriptString(text), "escaped");
    }

    void codeHandOver_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("handedOver"); // empty: nothing
        // The code is percent-decoded, kept raw when it cannot be; an empty code, or a value
        // holding '=' (whose pair parse drops), gives 400 with nothing handed over.
        QTest::newRow("code") << QByteArray("code=5b1c") << QByteArray("200 OK") << "5b1c";
        QTest::newRow("encoded") << QByteArray("code=a%2Bb%20c") << QByteArray("200 OK") << "a+b c";
        QTest::newRow("undecodable kept raw") << QByteArray("code=%zz") << QByteArray("200 OK") << "%zz";
        QTest::newRow("empty code") << QByteArray("code=") << QByteArray("400 Bad Request") << "";
        QTest::newRow("value with =") << QByteArray("code=a=b") << QByteArray("400 Bad Request") << "";
        // Tokens are worth nothing here: anyone holds some of an account of their own.
        QTest::newRow("tokens") << QByteArray("access_token=a&refresh_token=r") << QByteArray("400 Bad Request") << "";
    }

    void codeHandOver()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, status);
        QFETCH(QString, handedOver);
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton?" + query, {}, fromOwnPage));
        QCOMPARE(reply.status, status);
        if (handedOver.isEmpty()) {
            QCOMPARE(reply.body, QByteArray("jetons manquants"));
            QVERIFY(m_handedOver.isEmpty());
        } else {
            // A taken code is answered as text/plain "ok".
            QCOMPARE(reply.headers.value("content-type"), QByteArray("text/plain"));
            QCOMPARE(reply.body, QByteArray("ok"));
            QCOMPARE(m_handedOver, QStringList{handedOver});
        }
    }

    // The hand-over is answered once the account knows whether the code
    // gave it a session: the page shows "✓" only then, and a refused code
    // shows a failure. Other requests are served meanwhile.
    void codeHandOverAnswersTheOutcome_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("session stored") << true << QByteArray("200 OK");
        QTest::newRow("code refused") << false << QByteArray("502 Bad Gateway");
    }

    void codeHandOverAnswersTheOutcome()
    {
        QFETCH(bool, stored);
        writeFile(dataPath(), storedDocument);
        std::function<void(bool)> outcome;
        // The hook keeps the callback instead of calling it, so the hand-over stays unanswered
        // until the test decides the outcome.
        m_server->accountHooks().terminerGoogle = [&outcome](const QString &, std::function<void(bool)> later) {
            outcome = std::move(later);
            return true;
        };
        QTcpSocket page;
        page.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(page.waitForConnected(5000));
        page.write(request("GET", "/auth/google/jeton?code=c", {}, fromOwnPage));
        // Waits until the hook has run, which means the hand-over request was read and is pending.
        QTRY_VERIFY(outcome);
        QCOMPARE(exchange(port(), request("GET", "/data.json")).body, storedDocument);
        QTest::qWait(100);
        // Still nothing for the page while another request was served; calling outcome with true
        // gives 200, with false 502.
        QCOMPARE(page.bytesAvailable(), 0);
        outcome(stored);
        QTEST(readUntilClosed(page).status, "status");
    }

    // Until the account exists nothing can take the code: the page must
    // show a failure, not "✓".
    void codeHandOverWithoutAccount()
    {
        // Clears all hooks, so nothing can take the code and the hand-over answers 503.
        m_server->accountHooks() = {};
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton?code=c", {}, fromOwnPage));
        QCOMPARE(reply.status, QByteArray("503 Service Unavailable"));
    }

    // ---- listening ----

    void stopRefusesNewConnections()
    {
        const quint16 was = port();
        // After stop the old port must refuse new connections within 2 seconds.
        m_server->stop();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, was);
        QVERIFY(!socket.waitForConnected(2000));
    }

    void listensOnLoopbackOnly()
    {
        QList<QHostAddress> others;
        // Non-loopback IPv4 addresses of this machine; none of them may reach the server's port.
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
                others << address;
        }
        if (others.isEmpty())
            QSKIP("this machine has no address besides the loopback");
        for (const QHostAddress &address : others) {
            QTcpSocket socket;
            socket.connectToHost(address, port());
            QVERIFY2(!socket.waitForConnected(2000), qPrintable(address.toString()));
        }
    }

    void portTakenLeavesServerStopped()
    {
        QTcpServer other;
        // A listener already holds the port, so a second server on it must fail to start with the
        // warning, which is ignored here.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        LocalServer second(*m_store, other.serverPort());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("serveur local indisponible"));
        QVERIFY(!second.start());
    }

    void restartBindsAtOnce()
    {
        const quint16 was = port();
        QCOMPARE(exchange(was, request("GET", "/")).status, QByteArray("200 OK"));
        // Destroys the server that just served a request, then starts a new one on the same port:
        // it must bind at once and get exactly that port.
        m_server.reset();
        LocalServer again(*m_store, was);
        QVERIFY(again.start());
        QCOMPARE(again.serverPort(), was);
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestServer)
#include "tst_server.moc"
