#include "TestFiles.h"
#include "sync/CompteSync.h"
#include "store/DataDocument.h"
#include "server/HttpMessage.h"
#include "platform/Language.h"
#include "server/LocalServer.h"
#include "server/QueryParameters.h"
#include "server/RequestPolicy.h"
#include "server/Router.h"
#include "server/SignInPage.h"
#include "StandInBackend.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

struct Reply {
    QByteArray raw;
    bool closed = false;
    QByteArray status;                       // "200 OK"
    QMap<QByteArray, QByteArray> headers;    // names lower-cased
    QByteArray body;
};

Reply parseReply(const QByteArray &raw, bool closed)
{
    Reply reply{raw, closed, {}, {}, {}};
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    reply.status = lines.first().trimmed().mid(9);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    reply.body = raw.mid(end + 4);
    return reply;
}

Reply readUntilClosed(QTcpSocket &socket)
{
    QByteArray raw;
    const bool closed = QTest::qWaitFor([&] {
        raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    raw += socket.readAll();
    return parseReply(raw, closed);
}

// Connects to the server, sends `pieces` one after the other (each in its own
// write, with a short pause so that the server reads them apart), then waits
// for the server to close the connection.
Reply exchange(quint16 port, const QList<QByteArray> &pieces, int pauseMs = 0)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        if (!QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, 5000))
            return {};
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
    }
    return readUntilClosed(socket);
}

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
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.flush();
    if (socket.bytesToWrite() != 0 || ::shutdown(int(socket.socketDescriptor()), SHUT_WR) != 0)
        return {};
    return readUntilClosed(socket);
}

QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                   const QByteArray &extraHeaders = {})
{
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n" + extraHeaders;
    if (!body.isEmpty())
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// What a page on another site may ask, method and path at a time: read, but
// never change the data file or hand over tokens. Every route is here.
struct Guard {
    const char *method;
    const char *path;
    bool guarded;
};
const Guard guards[] = {
    {"GET", "/", false},
    {"GET", "/index.html", false},
    {"GET", "/data.json", false},
    {"GET", "/recent.json", false},
    {"PUT", "/data.json", true},
    {"PATCH", "/data.json", true},
    {"GET", "/backups.json", false},
    {"POST", "/backups/restore", true},
    {"GET", "/auth/google", false},
    {"GET", "/auth/google/jeton", true},
    {"GET", "/calendar.ics", false},
    {"POST", "/answer", true},
    // other methods on a path that also serves reads: not found, unguarded
    {"HEAD", "/data.json", false},
    {"OPTIONS", "/data.json", false},
    {"POST", "/data.json", false},
    {"DELETE", "/data.json", false},
    {"put", "/data.json", false},
    {"POST", "/backups.json", false},
    {"PUT", "/", false},
    {"POST", "/auth/google", false},
    // other methods on a path that only changes state: guarded all the same
    {"GET", "/backups/restore", true},
    {"PUT", "/backups/restore", true},
    {"HEAD", "/auth/google/jeton", true},
    {"GET", "/answer", true},
    {"POST", "/auth/google/jeton", true},
    // no route
    {"GET", "/favicon.ico", false},
    {"PUT", "/data.json/", false},
    {"POST", "/backups/restore/", false},
    {"", "/", false},
};

const QByteArray storedDocument = "{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}],\"days\":{},\"meta\":{\"popups\":{\"2026-12-01\":{\"shown\":3}}}}";
const QByteArray dashboardBytes = "<!DOCTYPE html><title>dashboard under test</title>";

}

class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_case = 0;
    QString m_dir;
    std::unique_ptr<DataStore> m_store;
    std::unique_ptr<LocalServer> m_server;
    int m_pushes = 0;
    QList<std::pair<QString, QString>> m_handedOver;

    QString dataPath() const { return m_dir + QStringLiteral("/data.json"); }
    quint16 port() const { return m_server->serverPort(); }
    QByteArray portBytes() const { return QByteArray::number(port()); }
    QStringList backups() const { return QDir(m_dir + QStringLiteral("/backups")).entryList(QDir::Files); }

    // A new server with `limits`, its dashboard file and its account hooks set.
    void restart(const ServerLimits &limits = {})
    {
        m_server.reset();
        m_store = std::make_unique<DataStore>(dataPath(), defaultCategories(true));
        m_server = std::make_unique<LocalServer>(*m_store, 0);
        m_server->setLimits(limits);
        m_server->setDashboardFile(m_dir + QStringLiteral("/index.html"));
        m_server->accountHooks().planifier = [this] { ++m_pushes; };
        m_server->accountHooks().terminerGoogle = [this](const QString &a, const QString &r) {
            m_handedOver.append({a, r});
            return true;
        };
        QVERIFY(m_server->start());
        QVERIFY(port() != 0);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        m_dir = m_tmp.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(m_dir);
        writeFile(m_dir + QStringLiteral("/index.html"), dashboardBytes);
        m_pushes = 0;
        m_handedOver.clear();
        saveLanguage(QStringLiteral("auto")); // French: the tests run under fr_FR
        restart();
    }

    void cleanup()
    {
        m_server.reset();
        m_store.reset();
    }

    // ---- the head parser, without sockets ----

    void parseHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("length");

        QTest::newRow("request line and headers") << QByteArray("GET /index.html?lang=en HTTP/1.1\r\nHost: localhost:8787\r\nAccept: */*") << "GET" << "/index.html" << "lang=en" << qint64(0);
        QTest::newRow("method only") << QByteArray("GET") << "GET" << "/" << "" << qint64(0);
        QTest::newRow("empty request line") << QByteArray("") << "" << "/" << "" << qint64(0);
        QTest::newRow("method case kept") << QByteArray("get / HTTP/1.1") << "get" << "/" << "" << qint64(0);
        QTest::newRow("two spaces: empty target") << QByteArray("GET  /x HTTP/1.1") << "GET" << "" << "" << qint64(0);
        QTest::newRow("second ? ends the query") << QByteArray("GET /a?b?c HTTP/1.1") << "GET" << "/a" << "b" << qint64(0);
        QTest::newRow("empty query") << QByteArray("GET /a? HTTP/1.1") << "GET" << "/a" << "" << qint64(0);
        QTest::newRow("not percent-decoded") << QByteArray("GET /%64ata.json?x=%20 HTTP/1.1") << "GET" << "/%64ata.json" << "x=%20" << qint64(0);
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("GET /\xff HTTP/1.1") << "GET" << QString::fromUtf8("/\xef\xbf\xbd") << "" << qint64(0);
        QTest::newRow("lower-case length") << QByteArray("PUT /data.json HTTP/1.1\r\ncontent-length: 12") << "PUT" << "/data.json" << "" << qint64(12);
        QTest::newRow("upper-case length") << QByteArray("PUT / HTTP/1.1\r\nCONTENT-LENGTH:12") << "PUT" << "/" << "" << qint64(12);
        QTest::newRow("length not a number") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: abc") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("spaces and tabs trimmed") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: \t 7 \t") << "PUT" << "/" << "" << qint64(7);
        QTest::newRow("no-break space trimmed") << QByteArray("PUT / HTTP/1.1\r\nContent-Length:\xc2\xa0" "7") << "PUT" << "/" << "" << qint64(7);
        QTest::newRow("space before colon") << QByteArray("PUT / HTTP/1.1\r\nContent-Length : 7") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("plus sign") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: +7") << "PUT" << "/" << "" << qint64(7);
        QTest::newRow("sign alone") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: +") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("negative") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -1") << "PUT" << "/" << "" << qint64(-1);
        QTest::newRow("trailing letters") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 7x") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("non-ASCII digit") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: \xd9\xa3") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("largest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 9223372036854775807") << "PUT" << "/" << "" << std::numeric_limits<qint64>::max();
        QTest::newRow("one past largest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 9223372036854775808") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("smallest") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -9223372036854775808") << "PUT" << "/" << "" << std::numeric_limits<qint64>::min();
        QTest::newRow("later line wins") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9") << "PUT" << "/" << "" << qint64(9);
        QTest::newRow("later bad line resets") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: x") << "PUT" << "/" << "" << qint64(0);
        QTest::newRow("empty value skipped") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length:") << "PUT" << "/" << "" << qint64(5);
        QTest::newRow("leading colons dropped") << QByteArray("PUT / HTTP/1.1\r\n:Content-Length:5") << "PUT" << "/" << "" << qint64(5);
        QTest::newRow("second colon in value") << QByteArray("PUT / HTTP/1.1\r\nContent-Length::5") << "PUT" << "/" << "" << qint64(0);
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

    void parseHeadCollectsGuardHeaders()
    {
        const auto parsed = HttpMessage::parseHead(
            "PUT / HTTP/1.1\r\nHost: a:1\r\nhost :\r\nORIGIN:  http://b \r\nSec-Fetch-Site: cross-site\r\nX: y");
        QCOMPARE(parsed.hosts, QStringList({"a:1", ""}));
        QCOMPARE(parsed.origins, QStringList({"http://b"}));
        QCOMPARE(parsed.fetchSites, QStringList({"cross-site"}));
    }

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
            QVERIFY(!a.path.contains(QLatin1Char('?')));
        }
    }

    void frame()
    {
        QCOMPARE(HttpMessage::frame({"204 No Content", HttpMessage::htmlType, {}}),
                 QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
                            "Cache-Control: no-store\r\nConnection: close\r\n\r\n"));
        QCOMPARE(HttpMessage::frame({"200 OK", "text/plain", "ok"}),
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                            "Cache-Control: no-store\r\nConnection: close\r\n\r\nok"));
    }

    // ---- the query of the token hand-over ----

    void percentDecoded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("decoded");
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
        QTest::newRow("GET /") << request("GET", "/") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /index.html?lang=fr") << request("GET", "/index.html?lang=fr") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /?lang=en") << request("GET", "/?lang=en") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("GET /data.json") << request("GET", "/data.json") << QByteArray("200 OK") << QByteArray("application/json") << storedDocument;
        QTest::newRow("GET /auth/google/jeton, no tokens") << request("GET", "/auth/google/jeton") << QByteArray("400 Bad Request") << html << QByteArray("jetons manquants");
        QTest::newRow("GET /index.html/") << request("GET", "/index.html/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("POST /index.html") << request("POST", "/index.html") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("HEAD /") << request("HEAD", "/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("get /") << request("get", "/") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("OPTIONS /data.json") << request("OPTIONS", "/data.json") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("PUT /") << request("PUT", "/", "{}") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("percent-encoded path") << request("GET", "/%64ata.json") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("other file") << request("GET", "/favicon.ico") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
        QTest::newRow("bare GET") << QByteArray("GET\r\n\r\n") << QByteArray("200 OK") << html << dashboardBytes;
        QTest::newRow("empty request line") << QByteArray("\r\n\r\n") << QByteArray("404 Not Found") << html << QByteArray("Introuvable");
    }

    void routes()
    {
        QFETCH(QByteArray, request);
        writeFile(dataPath(), storedDocument);
        const Reply reply = exchange(port(), request);
        QVERIFY(reply.closed);
        QTEST(reply.status, "status");
        QTEST(reply.headers.value("content-type"), "contentType");
        QTEST(reply.body, "body");
        QCOMPARE(reply.headers.value("content-length"), QByteArray::number(reply.body.size()));
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        QCOMPARE(readFile(dataPath()), storedDocument);
    }

    // The dashboard's first view: only the days from "since" on, the rest of
    // the file as it is, and whether older answers were left out; the same
    // whether the days are cut from the text (a goal's id that looks like a
    // day is no day) or read whole.
    void recentDays_data()
    {
        QTest::addColumn<bool>("asWritten");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        for (const bool asWritten : {true, false}) {
        const QByteArray file = asWritten ? "as the store writes it, " : "compact, ";
        QTest::newRow(file + "from the 2nd") << asWritten << QByteArray("since=2026-03-02") << QByteArray("200 OK")
            << QByteArray("{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"days\":{\"2026-03-02\":{\"0700\":{\"c\":\"a\"}},\"2026-03-03\":{}},"
                          "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{\"2026-03-03\":{\"shown\":1}}}},\"earlier\":true,\"since\":\"2026-03-02\"}");
        QTest::newRow(file + "from before the first") << asWritten << QByteArray("since=2026-01-01") << QByteArray("200 OK")
            << QByteArray("{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"days\":{\"2026-02-27\":{\"0700\":{\"c\":\"a\"}},\"2026-03-02\":{\"0700\":{\"c\":\"a\"}},\"2026-03-03\":{}},"
                          "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{\"2026-02-27\":{\"shown\":2},\"2026-03-03\":{\"shown\":1}}}},\"earlier\":false,\"since\":\"2026-01-01\"}");
        QTest::newRow(file + "after the last") << asWritten << QByteArray("since=2026-04-01") << QByteArray("200 OK")
            << QByteArray("{\"document\":{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"days\":{},"
                          "\"goals\":{\"2026-03-09\":{\"hours\":1}},\"meta\":{\"popups\":{}}},\"earlier\":true,\"since\":\"2026-04-01\"}");
        QTest::newRow(file + "no day") << asWritten << QByteArray("since=soon") << QByteArray("400 Bad Request")
            << QByteArray("{\"error\":\"\\\"since\\\" must be a day as yyyy-MM-dd\"}");
        }
    }
    void recentDays()
    {
        QFETCH(bool, asWritten);
        QFETCH(QByteArray, query);
        QByteArray stored = "{\"categories\":[{\"id\":\"a\",\"neutral\":true}],\"goals\":{\"2026-03-09\":{\"hours\":1}},"
                                  "\"days\":{\"2026-02-27\":{\"0700\":{\"c\":\"a\"}},\"2026-03-02\":{\"0700\":{\"c\":\"a\"}},\"2026-03-03\":{}},"
                                  "\"meta\":{\"popups\":{\"2026-02-27\":{\"shown\":2},\"2026-03-03\":{\"shown\":1}}}}";
        if (asWritten)
            stored = DataDocument::serialize(QJsonDocument::fromJson(stored).object());
        writeFile(dataPath(), stored);
        const Reply reply = exchange(port(), request("GET", "/recent.json?" + query));
        QTEST(reply.status, "status");
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        QTEST(reply.body, "body");
        QCOMPARE(readFile(dataPath()), stored);
    }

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
        m_server->setDashboardFile(m_dir + QStringLiteral("/nowhere/index.html"));
        const Reply reply = exchange(port(), request("GET", "/"));
        QCOMPARE(reply.status, QByteArray("404 Not Found"));
        QCOMPARE(reply.headers.value("content-type"), HttpMessage::htmlType);
        QTEST(reply.body, "body");
    }

    // The page is read on every request: an edit shows at the next one.
    void dashboardReadAfresh()
    {
        QCOMPARE(exchange(port(), request("GET", "/")).body, dashboardBytes);
        writeFile(m_dir + QStringLiteral("/index.html"), "edited");
        QCOMPARE(exchange(port(), request("GET", "/")).body, QByteArray("edited"));
    }

    // Run from the build tree, the shipped first page is served; it reads the
    // data file from the server.
    void shippedDashboard()
    {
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
        const Reply reply = exchange(port(), head + body + "garbage GET / HTTP/1.1\r\n\r\n");
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), QJsonDocument::fromJson(body).object());
        QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
    }

    void bodyWithoutLengthIsEmpty()
    {
        const Reply reply = exchange(port(), QByteArray("PUT /data.json HTTP/1.1\r\n\r\n{\"categories\":[],\"days\":{}}"));
        QCOMPARE(reply.status, QByteArray("400 Bad Request"));
        QVERIFY(!QFile::exists(dataPath()));
    }

    void pipelinedRequestDiscarded()
    {
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton") + request("GET", "/"));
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
        if (request.startsWith("GET"))
            writeFile(dataPath(), stored);
        const Reply reply = exchangeHalfClosed(port(), request);
        QVERIFY(reply.closed);
        QTEST(reply.status, "status");
        QCOMPARE(reply.headers.value("content-length"), QByteArray::number(body.size()));
        QVERIFY(reply.body == body);
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())), QJsonDocument::fromJson(stored));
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
            QTRY_COMPARE(m_server->connectionCount(), 1);
        }
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QVERIFY(!QFile::exists(dataPath()));
    }

    // ---- replacing the data file ----

    void replaceRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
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
        const QByteArray sent = "{\"zeta\":true,\"days\":{\"2026-12-02\":{\"0900\":{\"c\":\"a\"}}},\"categories\":null,\"meta\":{\"popups\":{}}}";
        const Reply reply = exchange(port(), request("PUT", "/data.json", sent));
        QCOMPARE(reply.status, QByteArray("204 No Content"));
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
        QCOMPARE(reply.body, QByteArray());

        QJsonObject expected = QJsonDocument::fromJson(sent).object();
        expected.insert("meta", QJsonDocument::fromJson(storedDocument).object().value("meta"));
        QCOMPARE(readFile(dataPath()), DataDocument::serialize(expected));
        QCOMPARE(backups().size(), 1);
        QCOMPARE(Backups(m_dir + "/backups").read(backups().first()).value_or("?"), storedDocument);
        QCOMPARE(m_pushes, 1);
    }

    void replaceWithoutStoredMetaKeepsSentMeta_data()
    {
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
        QTest::addColumn<QByteArray>("changes");   // the "changes" list
        QTest::addColumn<QByteArray>("expected");  // the stored document afterwards
        // Stored: category "a"; days holds "2026-12-01" 0900 {"c":"a","x":1} and 0930; meta; "theme".
        QTest::newRow("set with a note")
            << QByteArray("[{\"op\":\"set\",\"date\":\"2026-12-02\",\"slot\":\"0700\",\"c\":\"a\",\"d\":\"  essai  \"}]")
            << QByteArray("{\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\",\"x\":1},\"0930\":{\"c\":\"b\",\"d\":\"n\"}},\"2026-12-02\":{\"0700\":{\"c\":\"a\",\"d\":\"essai\"}}}}");
        QTest::newRow("set keeps other members, drops the note")
            << QByteArray("[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0930\",\"c\":\"a\"},{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":\"b\",\"d\":\" \"}]")
            << QByteArray("{\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"b\",\"x\":1},\"0930\":{\"c\":\"a\"}}}}");
        QTest::newRow("clear, the emptied day goes")
            << QByteArray("[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0930\"},{\"op\":\"clear\",\"date\":\"2026-12-05\",\"slot\":\"0000\"}]")
            << QByteArray("{\"days\":{}}");
        QTest::newRow("add, edit, move, remove categories")
            << QByteArray("[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"}},\n                              {\"op\":\"editCategory\",\"id\":\"a\",\"name\":\"Alpha\",\"color\":\"#ABCDEF\"},\n                              {\"op\":\"moveCategory\",\"id\":\"b\",\"to\":0},\n                              {\"op\":\"addCategory\",\"category\":{\"id\":\"c\",\"name\":\"C\",\"color\":\"#000000\",\"type\":\"V\"}},\n                              {\"op\":\"removeCategory\",\"id\":\"c\"},\n                              {\"op\":\"editCategory\",\"id\":\"gone\",\"type\":\"P\"}]")
            << QByteArray("{\"categories\":[{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"},{\"id\":\"a\",\"name\":\"Alpha\",\"color\":\"#ABCDEF\",\"type\":\"V\"}]}");
        QTest::newRow("archive, then bring back")
            << QByteArray("[{\"op\":\"editCategory\",\"id\":\"a\",\"archived\":true}]")
            << QByteArray("{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\",\"archived\":true}]}");
        QTest::newRow("move past the end")
            << QByteArray("[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"}},{\"op\":\"moveCategory\",\"id\":\"a\",\"to\":9}]")
            << QByteArray("{\"categories\":[{\"id\":\"b\",\"name\":\"B\",\"color\":\"#00ff00\",\"type\":\"P\"},{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}]}");
        QTest::newRow("settings")
            << QByteArray("[{\"op\":\"setting\",\"key\":\"theme\"},{\"op\":\"setting\",\"key\":\"view\",\"value\":{\"week\":true}}]")
            << QByteArray("{\"theme\":null,\"view\":{\"week\":true}}");
        QTest::newRow("nothing to change") << QByteArray("[]") << QByteArray("{}");
    }

    // Each change edits its own member; everything else, "meta" included,
    // stays as stored. The answer carries the file's version before and after.
    void changes()
    {
        QFETCH(QByteArray, changes);
        QFETCH(QByteArray, expected);
        const QByteArray stored = "{\"categories\":[{\"id\":\"a\",\"name\":\"A\",\"color\":\"#111111\",\"type\":\"V\"}],\n            \"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\",\"x\":1},\"0930\":{\"c\":\"b\",\"d\":\"n\"}}},\n            \"meta\":{\"popups\":{\"2026-12-01\":{\"shown\":3}}},\"theme\":\"dark\"}";
        writeFile(dataPath(), stored);
        const Reply reply = exchange(port(), request("PATCH", "/data.json", "{\"changes\":" + changes + "}"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));

        QJsonObject document = QJsonDocument::fromJson(stored).object();
        const QJsonObject edits = QJsonDocument::fromJson(expected).object();
        for (auto it = edits.begin(); it != edits.end(); ++it) {
            if (it.value().isNull())
                document.remove(it.key());
            else
                document.insert(it.key(), it.value());
        }
        const QByteArray now = readFile(dataPath());
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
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
        QByteArray tooMany = "{\"changes\":[";
        for (int i = 0; i <= DocumentChanges::maxChanges; ++i)
            tooMany += QByteArray(i ? "," : "") + "{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"}";
        tooMany += "]}";
        QTest::newRow("not JSON") << QByteArray("{\"changes\":[") << "not JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "JSON object";
        QTest::newRow("no list") << QByteArray("{}") << "\"changes\" must be a list";
        QTest::newRow("list of numbers") << QByteArray("{\"changes\":[1]}") << "change 1: not an object";
        QTest::newRow("unknown op") << QByteArray("{\"changes\":[{\"op\":\"drop\"}]}") << "change 1: unknown \"op\"";
        QTest::newRow("quarter past") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0915\",\"c\":\"a\"}]}") << "\"slot\" must be a half hour";
        QTest::newRow("no such hour") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"2400\"}]}") << "\"slot\"";
        QTest::newRow("slot as a number") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":900}]}") << "\"slot\"";
        QTest::newRow("no such day") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-02-30\",\"slot\":\"0900\"}]}") << "\"date\"";
        QTest::newRow("category as a number") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":3}]}") << "\"c\"";
        QTest::newRow("note as a list") << QByteArray("{\"changes\":[{\"op\":\"set\",\"date\":\"2026-12-01\",\"slot\":\"0900\",\"c\":\"a\",\"d\":[]}]}") << "\"d\"";
        QTest::newRow("second change bad") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"set\"}]}") << "change 2:";
        QTest::newRow("bad colour") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"color\":\"red\"}]}") << "\"color\"";
        QTest::newRow("archived as a text") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"archived\":\"yes\"}]}") << "\"archived\"";
        QTest::newRow("id not editable") << QByteArray("{\"changes\":[{\"op\":\"editCategory\",\"id\":\"a\",\"id2\":\"b\"}]}") << "\"id2\"";
        QTest::newRow("negative position") << QByteArray("{\"changes\":[{\"op\":\"moveCategory\",\"id\":\"a\",\"to\":-1}]}") << "\"to\"";
        QTest::newRow("category without type") << QByteArray("{\"changes\":[{\"op\":\"addCategory\",\"category\":{\"id\":\"b\",\"name\":\"B\",\"color\":\"#000000\"}}]}") << "\"type\"";
        QTest::newRow("category twice") << QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"addCategory\",\"category\":{\"id\":\"a\",\"name\":\"B\",\"color\":\"#000000\",\"type\":\"V\"}}]}") << "exists already";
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
        QVERIFY2(message.contains(error), qPrintable(message));
        QCOMPARE(readFile(dataPath()), storedDocument);
        QVERIFY(backups().isEmpty());
        QCOMPARE(m_pushes, 0);
    }

    // The backups are listed newest first with what they hold, and one is
    // put back: the file it replaces is kept, a push follows.
    void backupsListedAndRestored()
    {
        const QByteArray older = "{\"categories\":[],\"days\":{\"2026-12-01\":{\"0900\":{\"c\":\"a\"}}}}";
        writeFile(dataPath(), older);
        QCOMPARE(exchange(port(), request("PUT", "/data.json", "{\"categories\":[],\"days\":{}}")).status, QByteArray("204 No Content"));
        const QByteArray current = readFile(dataPath());

        const Reply list = exchange(port(), request("GET", "/backups.json"));
        QCOMPARE(list.status, QByteArray("200 OK"));
        QCOMPARE(list.headers.value("content-type"), QByteArray("application/json"));
        const QJsonArray listed = QJsonDocument::fromJson(list.body).object().value("backups").toArray();
        QCOMPARE(QJsonDocument::fromJson(list.body).object().value("folder").toString(), QDir(m_dir + "/backups").absolutePath());
        QCOMPARE(listed.size(), 1);
        const QJsonObject copy = listed.first().toObject();
        QCOMPARE(copy.value("answers").toInt(), 1);
        QCOMPARE(copy.value("days").toInt(), 1);
        QCOMPARE(copy.value("bytes").toInt(), older.size());
        QVERIFY(QDateTime::fromString(copy.value("taken").toString(), Qt::ISODate).isValid());

        for (const QByteArray &bad : {QByteArray("{\"name\":\"../data.json\"}"), QByteArray("{\"name\":\"data-20000101-000000.json.gz\"}"), QByteArray("[]")}) {
            const Reply refused = exchange(port(), request("POST", "/backups/restore", bad));
            QCOMPARE(refused.status, QByteArray("400 Bad Request"));
            QVERIFY(!QJsonDocument::fromJson(refused.body).object().value("error").toString().isEmpty());
            QCOMPARE(readFile(dataPath()), current);
        }
        const int pushes = m_pushes;
        const QByteArray name = "{\"name\":\"" + copy.value("name").toString().toUtf8() + "\"}";
        QCOMPARE(exchange(port(), request("POST", "/backups/restore", name)).status, QByteArray("204 No Content"));
        QCOMPARE(QJsonDocument::fromJson(readFile(dataPath())).object(), QJsonDocument::fromJson(older).object());
        QCOMPARE(m_pushes, pushes + 1);
        QCOMPARE(backups().size(), 2);
        QCOMPARE(Backups(m_dir + "/backups").read(Backups(m_dir + "/backups").list().first().name).value_or("?"), current);
    }

    // ---- who may ask ----

    void requestPolicy_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers"); // @PORT@ stands for the server's port
        QTest::addColumn<QByteArray>("status");

        const QByteArray put = "PUT", get = "GET", patch = "PATCH";
        const QByteArray handOver = "/auth/google/jeton?access_token=a&refresh_token=r";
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
        QTest::newRow("restore other origin") << QByteArray("POST") << QByteArray("/backups/restore") << QByteArray("Origin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("PATCH cross-site") << patch << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("tokens cross-site") << get << handOver << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("403 Forbidden");
        QTest::newRow("tokens other origin") << get << handOver << QByteArray("Origin: http://evil.example") << QByteArray("403 Forbidden");
        QTest::newRow("tokens same origin") << get << handOver << QByteArray("Sec-Fetch-Site: same-origin") << QByteArray("200 OK");
        QTest::newRow("read cross-site") << get << QByteArray("/data.json") << QByteArray("Sec-Fetch-Site: cross-site") << QByteArray("200 OK");
    }

    void requestPolicy()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, status);
        writeFile(dataPath(), storedDocument);
        headers.replace("@PORT@", portBytes());
        if (!headers.isEmpty())
            headers += "\r\n";
        const QByteArray body = method == "PUT" ? QByteArray("{\"categories\":[],\"days\":{}}")
            : method == "PATCH"                 ? QByteArray("{\"changes\":[{\"op\":\"clear\",\"date\":\"2026-12-01\",\"slot\":\"0900\"},{\"op\":\"setting\",\"key\":\"x\",\"value\":1}]}")
                                                : QByteArray();
        const Reply reply = exchange(port(), request(method, target, body, headers));
        QCOMPARE(reply.status, status);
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
        QTest::addColumn<bool>("guarded");
        for (const Guard &guard : guards)
            QTest::addRow("%s %s", guard.method, guard.path) << QString::fromLatin1(guard.method) << QString::fromLatin1(guard.path) << guard.guarded;
    }

    void guardedRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, guarded);
        HttpMessage::RequestHead head;
        head.method = method;
        head.path = path;
        head.hosts = {QStringLiteral("localhost:8787")};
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
        for (const Router::Route &route : Router::routes()) {
            const bool pinned = std::any_of(std::begin(guards), std::end(guards), [&](const Guard &guard) {
                return route.method == QLatin1String(guard.method) && route.path == QLatin1String(guard.path);
            });
            QVERIFY2(pinned, qPrintable(route.method.toString() + QLatin1Char(' ') + route.path.toString()));
        }
    }

    // The README's list of requests is the route table, in its order.
    void readmeListsEveryRoute()
    {
        const QString readme = QString::fromUtf8(readFile(QStringLiteral(QUIRA_SOURCE_DIR "/README.md")));
        const qsizetype begin = readme.indexOf(QLatin1String("<!-- routes"));
        const qsizetype end = readme.indexOf(QLatin1String("<!-- /routes -->"));
        QVERIFY(begin >= 0 && end > begin);
        QStringList listed;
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
        QCOMPARE(listed, routes);
    }

    // ---- bounds ----

    void oversizedHead()
    {
        ServerLimits limits;
        limits.maxHeadBytes = 1024;
        restart(limits);
        const QByteArray endless = "GET / HTTP/1.1\r\nX: " + QByteArray(4000, 'a');
        const Reply refused = exchange(port(), endless);
        QVERIFY(refused.closed);
        QCOMPARE(refused.status, QByteArray("431 Request Header Fields Too Large"));

        QByteArray atTheBound = "GET / HTTP/1.1\r\nX: ";
        atTheBound += QByteArray(1024 - atTheBound.size(), 'a');
        QCOMPARE(exchange(port(), atTheBound + "\r\n\r\n").status, QByteArray("200 OK"));
        QCOMPARE(exchange(port(), atTheBound + "a\r\n\r\n").status, QByteArray("431 Request Header Fields Too Large"));
    }

    void oversizedBody()
    {
        ServerLimits limits;
        limits.maxBodyBytes = 100;
        restart(limits);
        const Reply refused = exchange(port(), "PUT /data.json HTTP/1.1\r\nContent-Length: 101\r\n\r\n");
        QCOMPARE(refused.status, QByteArray("413 Content Too Large"));
        const Reply huge = exchange(port(), "PUT /data.json HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n{}");
        QCOMPARE(huge.status, QByteArray("413 Content Too Large"));
        QVERIFY(!QFile::exists(dataPath()));

        QByteArray body = "{\"categories\":[],\"days\":{},\"x\":\"";
        body += QByteArray(100 - body.size() - 2, 'a') + "\"}";
        QCOMPARE(body.size(), 100);
        QCOMPARE(exchange(port(), request("PUT", "/data.json", body)).status, QByteArray("204 No Content"));

        const QByteArray before = readFile(dataPath());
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
        slow.write("PUT /data.json HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{");
        QTRY_COMPARE(m_server->connectionCount(), 1);

        const Reply reply = exchange(port(), request("GET", "/data.json"));
        QCOMPARE(reply.status, QByteArray("200 OK"));
        QCOMPARE(reply.body, storedDocument);
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
    }

    void connectionLimit()
    {
        ServerLimits limits;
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

    // ---- the Google sign-in return ----

    void signInPage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("fragments");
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
        const QStringList common{
            "<!DOCTYPE html>", "<meta charset=\"utf-8\">", "<title>Quira</title>",
            "font-family:-apple-system,'Helvetica Neue',sans-serif", "background:#0b0e15", "color:#f4f7fc",
            "border:5px solid #4a9bf0", ".demi::after", "<div class=\"demi\"></div>", "<p id=\"s\"></p>",
            "location.hash.substring(1)", "'/auth/google/jeton?access_token=' + encodeURIComponent(access)",
            "'&refresh_token=' + encodeURIComponent(refresh)", "'\u2713 ' + ", "history.replaceState(null, '', location.pathname)",
            "params.get('error_description')"};
        for (const QString &fragment : common + fragments)
            QVERIFY2(page.contains(fragment), qPrintable(fragment));
        QVERIFY(page.indexOf("<h1") < page.indexOf("<script>"));
    }

    // The hand-over is taken only as the answer to a Google sign-in the account
    // opened, once and within ten minutes. A page that sends the browser to
    // the return page with tokens of its own gets an error page, and the
    // account stays as it was: through the real server, account and backend.
    void googleHandOverAnswersOnlyOurSignIn_data()
    {
        QTest::addColumn<bool>("opened");        // the account opened a Google sign-in
        QTest::addColumn<int>("secondsLater");   // when the tokens come back
        QTest::addColumn<bool>("twice");         // someone else's tokens come back after ours
        QTest::addColumn<QByteArray>("status");  // of the last hand-over
        QTest::newRow("answer to our sign-in") << true << 5 << false << QByteArray("200 OK");
        QTest::newRow("at ten minutes") << true << 600 << false << QByteArray("200 OK");
        QTest::newRow("no sign-in opened") << false << 5 << false << QByteArray("403 Forbidden");
        QTest::newRow("after ten minutes") << true << 601 << false << QByteArray("403 Forbidden");
        QTest::newRow("clock set back") << true << -60 << false << QByteArray("403 Forbidden");
        QTest::newRow("second hand-over") << true << 5 << true << QByteArray("403 Forbidden");
    }

    void googleHandOverAnswersOnlyOurSignIn()
    {
        QFETCH(bool, opened);
        QFETCH(int, secondsLater);
        QFETCH(bool, twice);
        QFETCH(QByteArray, status);
        StandInBackend backend("key");
        QVERIFY(backend.listen());
        backend.addUser("g@x", "", "g-1");
        backend.addUser("evil@x", "", "evil");
        QDateTime now = QDateTime::currentDateTimeUtc();
        CompteSync::Configuration configuration;
        configuration.supabaseURL = backend.url();
        configuration.supabaseAnonKey = QStringLiteral("key");
        configuration.sessionFileURL = m_dir + QStringLiteral("/session.json");
        configuration.serverPort = port();
        configuration.openInBrowser = [](const QUrl &) {};
        configuration.clock = [&now] { return now; };
        CompteSync account(*m_store, configuration);
        m_server->accountHooks().terminerGoogle = [&account](const QString &access, const QString &refresh) {
            return account.terminerGoogle(access, refresh, [](bool) {});
        };
        const auto handOver = [&](const QString &user) {
            return exchange(port(), request("GET", "/auth/google/jeton?access_token=" + backend.issueAccessToken(user).toUtf8()
                                                       + "&refresh_token=" + backend.issueRefreshToken(user).toUtf8()));
        };

        if (opened)
            account.ouvrirConnexionGoogle();
        now = now.addSecs(secondsLater);
        // Without both tokens there is no answer yet: the sign-in still awaits one.
        QCOMPARE(exchange(port(), request("GET", "/auth/google/jeton?access_token=x")).status, QByteArray("400 Bad Request"));
        Reply reply = handOver("g-1");
        if (twice) {
            QCOMPARE(reply.status, QByteArray("200 OK"));
            QTRY_VERIFY(account.session().has_value());
            reply = handOver("evil");
        }
        QCOMPARE(reply.status, status);
        if (status == "200 OK") {
            QCOMPARE(reply.body, QByteArray("ok"));
            QTRY_COMPARE(account.session().value_or(Session{}).userId, QString("g-1"));
            return;
        }
        QCOMPARE(reply.headers.value("content-type"), HttpMessage::htmlType);
        QCOMPARE(reply.body, QByteArray("aucune connexion Google en attente"));
        QTest::qWait(200);
        QCOMPARE(backend.requestsTo("/auth/v1/user").size(), twice ? 1 : 0);
        QCOMPARE(account.session().value_or(Session{}).userId, QString(twice ? "g-1" : ""));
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

    void tokenHandOver_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("handedOver"); // access, refresh; empty: nothing
        QTest::newRow("both, encoded") << QByteArray("access_token=a%2Bb%20c&refresh_token=r+s%3D") << QByteArray("200 OK") << QStringList{"a+b c", "r+s="};
        QTest::newRow("undecodable kept raw") << QByteArray("access_token=%zz&refresh_token=x") << QByteArray("200 OK") << QStringList{"%zz", "x"};
        QTest::newRow("empty refresh") << QByteArray("access_token=a&refresh_token=") << QByteArray("400 Bad Request") << QStringList{};
        QTest::newRow("only access") << QByteArray("access_token=a") << QByteArray("400 Bad Request") << QStringList{};
        QTest::newRow("value with =") << QByteArray("access_token=a=b&refresh_token=r") << QByteArray("400 Bad Request") << QStringList{};
    }

    void tokenHandOver()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, status);
        QFETCH(QStringList, handedOver);
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton?" + query));
        QCOMPARE(reply.status, status);
        if (handedOver.isEmpty()) {
            QCOMPARE(reply.body, QByteArray("jetons manquants"));
            QVERIFY(m_handedOver.isEmpty());
        } else {
            QCOMPARE(reply.headers.value("content-type"), QByteArray("text/plain"));
            QCOMPARE(reply.body, QByteArray("ok"));
            QCOMPARE(m_handedOver, (QList<std::pair<QString, QString>>{{handedOver[0], handedOver[1]}}));
        }
    }

    // Until the account exists nothing can take the tokens: the page must
    // show a failure, not "✓".
    void tokenHandOverWithoutAccount()
    {
        m_server->accountHooks() = {};
        const Reply reply = exchange(port(), request("GET", "/auth/google/jeton?access_token=a&refresh_token=r"));
        QCOMPARE(reply.status, QByteArray("503 Service Unavailable"));
        QVERIFY(!reply.status.startsWith('2'));
    }

    // ---- listening ----

    void stopRefusesNewConnections()
    {
        const quint16 was = port();
        m_server->stop();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, was);
        QVERIFY(!socket.waitForConnected(2000));
    }

    void listensOnLoopbackOnly()
    {
        QList<QHostAddress> others;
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
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        LocalServer second(*m_store, other.serverPort());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("serveur local indisponible"));
        QVERIFY(!second.start());
    }

    void restartBindsAtOnce()
    {
        const quint16 was = port();
        QCOMPARE(exchange(was, request("GET", "/")).status, QByteArray("200 OK"));
        m_server.reset();
        LocalServer again(*m_store, was);
        QVERIFY(again.start());
        QCOMPARE(again.serverPort(), was);
    }
};

QTEST_MAIN(TestServer)
#include "tst_server.moc"
