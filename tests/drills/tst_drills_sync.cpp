// The account sync while the backend fails in every way the stand-in can
// play: nothing listens, errors, silence, garbage, an answer cut short. The
// main thread never waits, failures are reported as failures, and every
// answer written meanwhile is kept and goes out once the backend is back.
#include "TestFiles.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "StandInBackend.h"


#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QByteArray kKey = "stand-in-publishable-key";
const QString kDay = QStringLiteral("2026-12-06");

enum class Failure { Refused, ServerError, Stall, Garbage, CutMidAnswer };

QString slotOf(int n)
{
    return QStringLiteral("%1%2").arg(7 + n / 2, 2, 10, QLatin1Char('0')).arg(n % 2 * 30, 2, 10, QLatin1Char('0'));
}

// A plausible answer for each route, for the stand-in to cut in half.
QByteArray plausibleBody(const BackendRequest &request)
{
    if (request.path().startsWith(QLatin1String("/auth/")))
        return "{\"access_token\":\"at-plausible-but-cut\",\"token_type\":\"bearer\",\"expires_in\":3600,"
               "\"refresh_token\":\"rt-plausible-but-cut\",\"user\":{\"id\":\"u-1\",\"email\":\"a@x\"}}";
    if (request.method == "GET")
        return "[{\"contenu\":{\"categories\":[],\"days\":{}},\"updated_at\":\"2030-01-01T00:00:00.000000+00:00\"}]";
    return "[{\"updated_at\":\"2030-01-01T00:00:00.000000+00:00\"}]";
}

BackendResponse failing(Failure failure, const BackendRequest &request)
{
    switch (failure) {
    case Failure::ServerError:
        return {500, "{\"message\":\"internal error\"}"};
    case Failure::Stall:
        return {0, {}, 0, true};
    case Failure::Garbage:
        return {200, QByteArray("\x00\xff\xfe<html>not json\xc3\x28", 20) + QByteArray(3000, '\x01')};
    case Failure::CutMidAnswer:
        return {200, plausibleBody(request), 0, false, true};
    case Failure::Refused:
        break;
    }
    return {};
}

}

class TestDrillsSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backendFailures_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<bool>("tokenCached"); // a push went out before the failure: pushes go straight to the data route
        const std::pair<const char *, Failure> failures[] = {
            {"connection refused", Failure::Refused},
            {"HTTP 500", Failure::ServerError},
            {"never answers", Failure::Stall},
            {"garbage body", Failure::Garbage},
            {"connection dropped mid-answer", Failure::CutMidAnswer},
        };
        for (const auto &[name, failure] : failures) {
            QTest::addRow("%s, no token yet", name) << failure << false;
            QTest::addRow("%s, token cached", name) << failure << true;
        }
    }

    void backendFailures()
    {
        QFETCH(Failure, failure);
        QFETCH(bool, tokenCached);

        // Memory-backed when possible: the disk's own flush time is not what is measured here.
        QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/quira-drill-XXXXXX") : QString());
        QVERIFY(dir.isValid());
        DataStore store(dir.filePath(QStringLiteral("data.json")), defaultCategories(true));
        store.ensureDataFile(QString());
        const QString sessionPath = dir.filePath(QStringLiteral("session.json"));

        // A port of our own, so that the backend can leave it and come back.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        StandInBackend backend(kKey);
        QVERIFY(backend.listen(port));
        backend.addUser(QStringLiteral("a@x"), QStringLiteral("pw"), QStringLiteral("u-1"));
        QVERIFY(SessionFile::write(sessionPath, {backend.issueRefreshToken(QStringLiteral("u-1")), QStringLiteral("u-1"), QStringLiteral("a@x")}));

        // The product's delays divided by 100: a request times out after 600 ms.
        const SyncSettings durees = SyncSettings().scaledDown(100);
        CompteSync::Configuration configuration;
        configuration.supabaseURL = backend.url();
        configuration.supabaseAnonKey = QString::fromLatin1(kKey);
        configuration.sessionFileURL = sessionPath;
        configuration.durations = durees;
        configuration.openInBrowser = [](const QUrl &) {};
        CompteSync compte(store, configuration);

        if (tokenCached) {
            std::optional<bool> pushed;
            compte.pousser([&](bool ok) { pushed = ok; });
            QTRY_VERIFY(pushed.has_value());
            QVERIFY(*pushed);
        }

        if (failure == Failure::Refused)
            backend.stopListening();
        else
            backend.script = [failure](const BackendRequest &r) -> std::optional<BackendResponse> { return failing(failure, r); };

        // Every call the application makes while the backend fails, each timed.
        QMap<QString, QList<qint64>> callMicros;
        auto timed = [&](const QString &what, const std::function<void()> &call) {
            QElapsedTimer clock;
            clock.start();
            call();
            callMicros[what].append(clock.nsecsElapsed() / 1000);
        };
        QList<bool> pushResults;
        int pushesAsked = 0;
        QList<std::optional<QString>> signInResults;
        QList<bool> googleResults;

        compte.demarrerVeille(); // periodic pulls against the failing backend too
        const int answers = 8;
        for (int n = 0; n < answers; ++n) {
            // What the score panel does with a click: write the answer, schedule a push.
            timed(QStringLiteral("writeEntry + planifier"), [&] {
                QVERIFY(store.writeEntry(kDay, slotOf(n), QStringLiteral("sport"), QStringLiteral("answer %1").arg(n)));
                compte.planifier();
            });
            timed(QStringLiteral("pousser"), [&] {
                ++pushesAsked;
                compte.pousser([&](bool ok) { pushResults.append(ok); });
            });
            timed(QStringLiteral("tirer"), [&] { compte.tirer(); });
            timed(QStringLiteral("connecter"), [&] {
                compte.connecter(QStringLiteral("a@x"), QStringLiteral("pw"), [&](std::optional<QString> e) { signInResults.append(e); });
            });
            timed(QStringLiteral("terminerGoogle"), [&] {
                compte.ouvrirConnexionGoogle(); // each hand-over answers a sign-in of its own
                compte.terminerGoogle(QStringLiteral("code-google"), [&](bool ok) { googleResults.append(ok); });
            });
            QTest::qWait(90); // past the debounce, so that scheduled pushes go out too
        }

        // Stalled requests end at the request time-out; everything is answered by then.
        QTRY_COMPARE_WITH_TIMEOUT(pushResults.size(), pushesAsked, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(signInResults.size(), answers, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(googleResults.size(), answers, 10000);
        QTest::qWait(int(durees.requestTimeout.count()) + 200); // the scheduled pushes and pulls end too

        // A call that waited for the backend would take the time-out every
        // time; the median is kept clear of the machine's passing hiccups.
        const qint64 timeoutMicros = durees.requestTimeout.count() * 1000;
        for (auto it = callMicros.begin(); it != callMicros.end(); ++it) {
            std::sort(it->begin(), it->end());
            const qint64 median = it->at(it->size() / 2);
            qInfo("%s: median %lld µs, slowest %lld µs", qPrintable(it.key()), median, it->last());
            QVERIFY2(median < 100'000 && it->last() < timeoutMicros, qPrintable(it.key() + QStringLiteral(" kept the main thread waiting")));
        }
        // An exchange needs the account's row read whole: every one failed,
        // a garbage body and an answer cut short included.
        for (bool ok : std::as_const(pushResults))
            QVERIFY(!ok);
        for (const std::optional<QString> &e : std::as_const(signInResults))
            QVERIFY(e.has_value());
        for (bool ok : std::as_const(googleResults))
            QVERIFY(!ok);

        // Nothing written during the failures is lost, and the account stays.
        const auto holdsEveryAnswer = [&](const QJsonObject &document) {
            const QJsonObject day = document[QStringLiteral("days")][kDay].toObject();
            for (int n = 0; n < answers; ++n)
                if (day[slotOf(n)][QStringLiteral("d")].toString() != QStringLiteral("answer %1").arg(n))
                    return false;
            return true;
        };
        QVERIFY(holdsEveryAnswer(QJsonDocument::fromJson(readFile(store.path())).object()));
        QVERIFY(compte.session().has_value());

        // The backend comes back: the next push carries every answer.
        if (failure == Failure::Refused)
            QVERIFY(backend.listen(port));
        backend.script = {};
        std::optional<bool> pushed;
        compte.pousser([&](bool ok) { pushed = ok; });
        QTRY_VERIFY(pushed.has_value());
        QVERIFY(*pushed);
        const std::optional<BackendRow> row = backend.row(QStringLiteral("u-1"));
        QVERIFY(row.has_value());
        QVERIFY(holdsEveryAnswer(row->contenu.toObject()));
        QVERIFY(holdsEveryAnswer(QJsonDocument::fromJson(readFile(store.path())).object()));
    }
};

QTEST_GUILESS_MAIN(TestDrillsSync)
#include "tst_drills_sync.moc"
