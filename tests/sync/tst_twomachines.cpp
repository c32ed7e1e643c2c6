// Two real Quira processes signed in to one account against the stand-in
// backend: a launch after an online edit keeps the edit, and edits made on
// both dashboards at the same moment both reach the account and both files.
// The sync's waits are shortened through QUIRA_TEST_SPEEDUP.
#include "sync/SyncRules.h"
#include "StandInBackend.h"
#include "TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The publishable key the application is built with.
static const QByteArray kAppKey = "jl_zbydhzkdvml_Wd6VdK0vBd6WsC0cRuK3kJ_1kHiWaOe";

static quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class TestTwoMachines : public QObject
{
    Q_OBJECT

    struct Machine {
        QString dir;
        quint16 port = 0;
        std::unique_ptr<QProcess> process;
        QByteArray log;

        QJsonObject data() const { return QJsonDocument::fromJson(readFile(dir + "/data/data.json")).object(); }
    };

    QTemporaryDir m_root;
    StandInBackend m_backend{kAppKey};
    Machine m_a, m_b;
    QNetworkAccessManager m_network;

    void prepare(Machine &machine, const QString &name)
    {
        machine.dir = m_root.filePath(name);
        machine.port = freePort();
        QVERIFY(QDir().mkpath(machine.dir + "/runtime"));
        // A runtime folder Qt accepts: each copy its own single-instance lock.
        QVERIFY(QFile::setPermissions(machine.dir + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(SessionFileWrite(machine.dir + "/data/session.json", m_backend.issueRefreshToken("u-1")));
    }

    static bool SessionFileWrite(const QString &path, const QString &refreshToken)
    {
        writeFile(path, QJsonDocument(QJsonObject{{"refreshToken", refreshToken}, {"userId", "u-1"}, {"email", "a@x"}})
                            .toJson(QJsonDocument::Compact));
        return QFile::exists(path);
    }

    void start(Machine &machine)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUIRA_DIR", machine.dir + "/data");
        env.insert("QUIRA_BACKEND_URL", m_backend.url());
        env.insert("QUIRA_SITE_URL", "http://127.0.0.1:9");
        env.insert("QUIRA_PORT", QString::number(machine.port));
        env.insert("QUIRA_TEST_SPEEDUP", "20"); // a check every 3 s, a push 200 ms after a change
        env.insert("HOME", machine.dir);
        env.insert("XDG_CONFIG_HOME", machine.dir + "/config");
        env.insert("XDG_DATA_HOME", machine.dir + "/share");
        env.insert("XDG_RUNTIME_DIR", machine.dir + "/runtime");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        machine.log.clear();
        machine.process = std::make_unique<QProcess>();
        machine.process->setProcessEnvironment(env);
        machine.process->setProcessChannelMode(QProcess::MergedChannels);
        QProcess *process = machine.process.get();
        connect(process, &QProcess::readyRead, this, [&machine, process] { machine.log += process->readAll(); });
        // Under timeout(1): should this test die, nothing it started outlives it for long.
        process->start("timeout", {"120", QUIRA_BINARY});
        QVERIFY(process->waitForStarted());
    }

    static void stop(Machine &machine)
    {
        if (!machine.process)
            return;
        machine.process->terminate();
        if (!machine.process->waitForFinished(5000))
            machine.process->kill();
        machine.process->waitForFinished(3000);
        machine.process.reset();
    }

    // The account's copy as the files hold it: without the marks of the writes.
    QJsonObject remote() const
    {
        const auto row = m_backend.row("u-1");
        return row ? SyncRules::withoutWriteMarks(row->contenu.toObject()) : QJsonObject();
    }

    // Panels shown, every day together, as the account counts them.
    int panelsShown() const
    {
        int shown = 0;
        for (const QJsonValue &day : remote().value("meta")["popups"].toObject())
            shown += day["shown"].toInt();
        return shown;
    }

    static QString valueAt(const QJsonObject &document, const char *date, const char *slot)
    {
        return document.value("days")[date][slot]["c"].toString();
    }

    // Sends one change through a dashboard's partial edit route.
    QNetworkReply *setAnswer(const Machine &machine, const char *date, const char *slot, const char *category)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/data.json").arg(machine.port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QJsonObject change{{"op", "set"}, {"date", date}, {"slot", slot}, {"c", category}};
        const QJsonObject body{{"changes", QJsonArray{change}}};
        return m_network.sendCustomRequest(request, "PATCH", QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // What each side holds, for a failure's report.
    QByteArray describe() const
    {
        auto text = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        return "account: " + text(remote()) + "\nA: " + text(m_a.data()) + "\nB: " + text(m_b.data()) + "\nA's log:\n" + m_a.log
            + "\nB's log:\n" + m_b.log;
    }

    // Waits for `done`; on a time-out, says what each side holds.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        if (QTest::qWaitFor(done, timeoutMs))
            return true;
        fprintf(stderr, "%s\n", describe().constData());
        return false;
    }

    bool sameEverywhere() const
    {
        const QJsonObject account = remote();
        return !account.isEmpty() && m_a.data() == account && m_b.data() == account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_backend.listen());
        m_backend.addUser("a@x", "pw", "u-1");
        prepare(m_a, "a");
        prepare(m_b, "b");
    }

    void cleanupTestCase()
    {
        stop(m_a);
        stop(m_b);
    }

    void bothMachinesJoinTheAccount()
    {
        start(m_a);
        QVERIFY(waitFor([&] { return !remote().isEmpty(); }, 20000));
        start(m_b);
        QVERIFY(waitFor([&] { return sameEverywhere(); }, 20000));
    }

    // The first panel of a launch counts itself and asks for a push; the
    // edit made online while this machine was off survives it.
    void aLaunchAfterAnOnlineEditKeepsIt()
    {
        stop(m_b);
        m_backend.editRow("u-1", [](QJsonObject &contenu) {
            QJsonObject days = contenu.value("days").toObject();
            days.insert("2026-12-01", QJsonObject{{"0700", QJsonObject{{"c", "online"}}}});
            contenu.insert("days", days);
        });
        const int shownBefore = panelsShown();
        start(m_b);
        // The launch's panel counted on B, the online edit kept, everything alike.
        QVERIFY(waitFor([&] { return panelsShown() == shownBefore + 1 && sameEverywhere(); }, 30000));
        QCOMPARE(valueAt(remote(), "2026-12-01", "0700"), "online");
        QCOMPARE(valueAt(m_b.data(), "2026-12-01", "0700"), "online");
    }

    void editsOnBothDashboardsAtTheSameMoment()
    {
        QNetworkReply *onA = setAnswer(m_a, "2026-12-02", "0700", "from-a");
        QNetworkReply *onB = setAnswer(m_b, "2026-12-02", "0700", "from-b");
        QNetworkReply *alsoOnB = setAnswer(m_b, "2026-12-02", "0730", "only-b");
        for (QNetworkReply *reply : {onA, onB, alsoOnB}) {
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        QVERIFY(waitFor([&] { return sameEverywhere() && !valueAt(remote(), "2026-12-02", "0730").isEmpty(); }, 30000));
        // The same half hour answered differently on both: one value wins
        // everywhere, the other is kept in a file set aside.
        const QString kept = valueAt(remote(), "2026-12-02", "0700");
        QVERIFY2(kept == "from-a" || kept == "from-b", qPrintable(kept));
        const QString lost = kept == "from-a" ? "from-b" : "from-a";
        QByteArray setAside;
        for (const Machine *machine : {&m_a, &m_b}) {
            for (const QFileInfo &file : QDir(machine->dir + "/data/backups").entryInfoList({"conflit-compte-*"}, QDir::Files))
                setAside += readFile(file.filePath());
        }
        QVERIFY2(setAside.contains(lost.toUtf8()), m_a.log + m_b.log);
        QCOMPARE(valueAt(remote(), "2026-12-02", "0730"), "only-b");
        QCOMPARE(valueAt(remote(), "2026-12-01", "0700"), "online");
    }

    // The backend gets its change log: after a restart both machines send
    // and receive change lists, and whole rows no longer travel.
    void theBackendGetsItsChangeLog()
    {
        stop(m_a);
        stop(m_b);
        m_backend.changeLog = true;
        const qsizetype checks = m_backend.requestsTo("/rest/v1/donnees?select=updated_at").size();
        start(m_a);
        start(m_b);
        // Both up: each has checked the account once.
        QVERIFY(waitFor([&] { return m_backend.requestsTo("/rest/v1/donnees?select=updated_at").size() >= checks + 2 && sameEverywhere(); },
                        30000));
        const qsizetype wholeRows = m_backend.requestsTo("/rest/v1/donnees", "PATCH").size();
        QNetworkReply *onA = setAnswer(m_a, "2026-12-03", "0700", "list-a");
        QNetworkReply *onB = setAnswer(m_b, "2026-12-03", "0730", "list-b");
        for (QNetworkReply *reply : {onA, onB}) {
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
        QVERIFY(waitFor([&] { return sameEverywhere() && valueAt(remote(), "2026-12-03", "0700") == "list-a"
                                     && valueAt(remote(), "2026-12-03", "0730") == "list-b"; },
                        30000));
        QCOMPARE(m_backend.requestsTo("/rest/v1/donnees", "PATCH").size(), wholeRows);
        QVERIFY(!m_backend.requestsTo("/rest/v1/rpc/apply_changes").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTwoMachines)
#include "tst_twomachines.moc"
