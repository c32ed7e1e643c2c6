// "--test-sync" and "--test-pull" as real processes against the stand-in
// backend, with their waits shortened through QUIRA_TEST_SPEEDUP.
#include "StandInBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The publishable key the application is built with.
static const QByteArray kAppKey = "jl_appojmrrvxh_Sw7XuY2fBo4CrE9rLpX4sH_5iTlAqEz";

// Builds a one-entry days document with date 2026-12-04 and slot 0800, holding category "x" and
// the given note under "d"; the pull test finds its markers by this note.
static QJsonObject document(const char *note)
{
    return QJsonObject{{"days", QJsonObject{{"2026-12-04", QJsonObject{{"0800", QJsonObject{{"c", "x"}, {"d", note}}}}}}}};
}

class TestSelfTests : public QObject
{
    Q_OBJECT

    struct Run {
        // Every complete stdout line, each with its newline, plus any unfinished tail read at the
        // end.
        QByteArray out;
        // Stays -1 when the process crashed or was killed, so a QCOMPARE against 0 fails.
        int exitCode = -1;
        qint64 elapsedMs = 0;
    };

    // Runs the binary while this process's event loop keeps serving the backend.
    Run run(StandInBackend &backend, const QString &dir, const QStringList &arguments, int speedup,
            const std::function<void(const QByteArray &line)> &onLine = {})
    {
        // The child is pointed at the temporary directory and the backend through its environment;
        // the speedup value divides its waits.
        QProcess quira;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUIRA_DIR", dir);
        env.insert("QUIRA_BACKEND_URL", backend.url());
        env.insert("QUIRA_TEST_SPEEDUP", QString::number(speedup));
        quira.setProcessEnvironment(env);
        Run result;
        QByteArray pending;
        // Output may arrive in fragments, so bytes collect in pending and only complete lines go
        // on: pending "ab\ncd" adds "ab\n" to out, passes "ab" to onLine and keeps "cd" for the
        // next read.
        connect(&quira, &QProcess::readyReadStandardOutput, this, [&] {
            pending += quira.readAllStandardOutput();
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                result.out += pending.left(end + 1);
                if (onLine)
                    onLine(pending.left(end));
            }
        });
        QElapsedTimer clock;
        clock.start();
        quira.start(QUIRA_BINARY, arguments);
        // qWaitFor keeps this process's event loop turning, which lets the backend answer the
        // child; after 60 s the child is killed.
        if (!QTest::qWaitFor([&] { return quira.state() == QProcess::NotRunning; }, 60000))
            quira.kill();
        // Gives a killed child time to finish so its exit status can be read.
        quira.waitForFinished(1000);
        result.elapsedMs = clock.elapsed();
        // A last line without a newline is kept in out but never passed to onLine.
        result.out += pending + quira.readAllStandardOutput();
        result.exitCode = quira.exitStatus() == QProcess::NormalExit ? quira.exitCode() : -1;
        return result;
    }

    // Joins with newlines and ends with one more, matching out: {"a","b"} gives "a\nb\n".
    QByteArray lines(const QStringList &texts) { return (texts.join('\n') + '\n').toUtf8(); }

private Q_SLOTS:
    void syncSignsInPushesAndSignsOut_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("right password") << "pw" << QStringList{"connexion : ok (a@x)", "synchro : ok", "session nettoyée"};
        QTest::newRow("wrong password") << "nope" << QStringList{"connexion : ÉCHEC (Invalid login credentials)", "session nettoyée"};
    }
    void syncSignsInPushesAndSignsOut()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, printed);
        QTemporaryDir tmp;
        StandInBackend backend(kAppKey);
        QVERIFY(backend.listen());
        backend.addUser("a@x", "pw", "u-1");
        // Speedup 10 shortens the child's waits tenfold.
        const Run r = run(backend, tmp.path(), {"--test-sync", "a@x", password}, 10);
        QCOMPARE(r.out, lines(printed));
        QCOMPARE(r.exitCode, 0);
        // The session file is gone for both passwords, while data.json is still there.
        QVERIFY(!QFile::exists(tmp.filePath("session.json")));
        QVERIFY(QFile::exists(tmp.filePath("data.json")));
        // The account gets a row only when sign-in succeeded, that is only with "pw".
        QCOMPARE(backend.row("u-1").has_value(), password == "pw");
    }

    void syncAgainstASilentBackendTimesOut()
    {
        QTemporaryDir tmp;
        StandInBackend backend(kAppKey);
        QVERIFY(backend.listen());
        // Every request gets this same scripted response, so no sign-in line is printed and the
        // run ends with exit code 1.
        backend.script = [](const BackendRequest &) { return std::optional(BackendResponse{0, {}, 0, true}); };
        const Run r = run(backend, tmp.path(), {"--test-sync", "a@x", "pw"}, 10);
        QCOMPARE(r.out, lines({"session nettoyée"}));
        QCOMPARE(r.exitCode, 1);
        // With speedup 10, a 20 s deadline comes to 2000 ms, so a shorter run means the deadline
        // was not waited out.
        QVERIFY(r.elapsedMs >= 2000); // the 20 s deadline, ten times shorter
    }

    void pull_data()
    {
        QTest::addColumn<bool>("markers");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("no change made") << false
                                        << QStringList{"connexion : ok (a@x)", "fusion à la connexion : marqueur 1 ABSENT",
                                                       "pret pour injection", "veille (tirer) : marqueur 2 ABSENT", "session nettoyée"};
        QTest::newRow("remote copy changed during the pause")
            << true
            << QStringList{"connexion : ok (a@x)", "fusion à la connexion : ok", "pret pour injection", "veille (tirer) : ok",
                           "session nettoyée"};
    }
    void pull()
    {
        QFETCH(bool, markers);
        QFETCH(QStringList, printed);
        QTemporaryDir tmp;
        StandInBackend backend(kAppKey);
        QVERIFY(backend.listen());
        backend.addUser("a@x", "pw", "u-1");
        // The first marker is in the row before the run only in the "markers" case.
        backend.setRow("u-1", document(markers ? "test-pull-marqueur-1" : "rien"), "2026-12-06T07:00:00+00:00");
        bool injected = false;
        // The callback runs inside run's wait while the child is paused, so the second row is
        // written before the child pulls.
        const Run r = run(backend, tmp.path(), {"--test-pull", "a@x", "pw"}, 5, [&](const QByteArray &line) {
            // Each line reaches the operator at once, while the pause runs.
            if (line == "pret pour injection" && markers) {
                backend.setRow("u-1", document("test-pull-marqueur-2"), "2026-12-06T08:00:00+00:00");
                injected = true;
            }
        });
        QCOMPARE(r.out, lines(printed));
        QCOMPARE(r.exitCode, 0);
        // True only when the marker case saw the "pret pour injection" line.
        QCOMPARE(injected, markers);
        QVERIFY(!QFile::exists(tmp.filePath("session.json")));
    }
};

QTEST_GUILESS_MAIN(TestSelfTests)
#include "tst_selftests.moc"
