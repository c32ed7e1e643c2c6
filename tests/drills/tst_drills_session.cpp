// Hostile session files: whatever lies at the session file's path, the
// account neither crashes nor sends anything on its behalf, counts as signed
// out when it cannot read a session there, never makes the file readable by
// others, and leaves the data file alone.
#include "TestFiles.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "StandInBackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kKey = "stand-in-publishable-key";

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush()
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The permission bits, or -1 when nothing is there.
int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray session(const QByteArray &refreshToken, const QByteArray &userId = "u-1", const QByteArray &email = "a@x")
{
    return "{\"refreshToken\":\"" + refreshToken + "\",\"userId\":\"" + userId + "\",\"email\":\"" + email + "\"}";
}

}

class TestDrillsSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileSessionFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("directory");  // a directory stands at the path instead
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("readable");   // it holds a session, however odd

        const QByteArray valid = session("rt-unknown");
        QTest::newRow("empty") << QByteArray() << false << 0600 << false;
        QTest::newRow("truncated") << valid.left(valid.size() / 2) << false << 0600 << false;
        QTest::newRow("nested arrays") << QByteArray(200000, '[') << false << 0600 << false;
        QByteArray nested = "{\"refreshToken\":";
        for (int i = 0; i < 10000; ++i)
            nested += "{\"a\":";
        QTest::newRow("nested objects") << nested + "1" + QByteArray(10000, '}') + ",\"userId\":\"u-1\",\"email\":\"a@x\"}"
                                        << false << 0600 << false;
        QTest::newRow("wrong types") << QByteArray("{\"refreshToken\":1,\"userId\":null,\"email\":[\"a@x\"]}") << false << 0600 << false;
        QTest::newRow("a list") << "[" + valid + "]" << false << 0600 << false;
        QTest::newRow("a member missing") << QByteArray("{\"refreshToken\":\"rt\",\"userId\":\"u-1\"}") << false << 0600 << false;
        QTest::newRow("invalid UTF-8") << session("rt-\xff\xfe\xc3\x28") << false << 0600 << false;
        QTest::newRow("NUL byte in a token") << session(QByteArray("rt\0x", 4)) << false << 0600 << true;
        QTest::newRow("NUL bytes after") << valid + QByteArray(8, '\0') << false << 0600 << false;
        QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00", 10) << false << 0600 << false;
        QTest::newRow("huge strings") << session(QByteArray(16 * 1024 * 1024, 'r'), QByteArray(1024 * 1024, 'u')) << false << 0600 << true;
        QTest::newRow("a directory in its place") << QByteArray() << true << 0700 << false;
        QTest::newRow("mode 0644") << valid << false << 0644 << true;
        QTest::newRow("mode 0644, unreadable") << QByteArray("{oops") << false << 0644 << false;
    }

    void hostileSessionFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        QFETCH(int, mode);
        QFETCH(bool, readable);

        QTemporaryDir dir;
        DataStore store(dir.filePath(QStringLiteral("data.json")), defaultCategories(true));
        store.ensureDataFile(QString());
        QVERIFY(store.writeEntry(QStringLiteral("2026-12-06"), QStringLiteral("0700"), QStringLiteral("sport"), QStringLiteral("mine")));
        const QByteArray data = readFile(store.path());

        const QString sessionPath = dir.filePath(QStringLiteral("session.json"));
        if (directory) {
            QVERIFY(QDir().mkpath(sessionPath + QStringLiteral("/inside")));
            QVERIFY(::chmod(QFile::encodeName(sessionPath).constData(), mode_t(mode)) == 0);
        } else {
            QVERIFY(writeFile(sessionPath, content, mode_t(mode)));
        }

        StandInBackend backend(kKey);
        QVERIFY(backend.listen());
        backend.addUser(QStringLiteral("a@x"), QStringLiteral("pw"), QStringLiteral("u-1"));
        CompteSync::Configuration configuration;
        configuration.supabaseURL = backend.url();
        configuration.supabaseAnonKey = QString::fromLatin1(kKey);
        configuration.sessionFileURL = sessionPath;
        configuration.durations = SyncSettings().scaledDown(100);
        configuration.openInBrowser = [](const QUrl &) {};
        CompteSync compte(store, configuration);

        // Every way the application touches the account on its own.
        QCOMPARE(compte.session().has_value(), readable);
        std::optional<bool> pushed;
        compte.planifier();
        compte.pousser([&](bool ok) { pushed = ok; });
        compte.tirer();
        compte.demarrerVeille();
        QTRY_VERIFY_WITH_TIMEOUT(pushed.has_value(), 10000);
        QTest::qWait(300); // the debounced push and the first pull, if any
        QVERIFY(!*pushed); // nobody the backend knows: nothing goes through

        if (!readable) {
            // Signed out: nothing was sent, and what lies there is left as it is.
            QCOMPARE(backend.requests.size(), 0);
            QVERIFY(!compte.pullTimerStarted());
            if (!directory)
                QCOMPARE(readFile(sessionPath), content);
        } else {
            // A session the backend does not know: the account asks to sign in again.
            QVERIFY(compte.reconnexionRequise());
            QVERIFY(backend.requestsTo(QStringLiteral("/rest/")).isEmpty());
        }
        QCOMPARE(modeOf(sessionPath), mode); // never opened up to others
        QCOMPARE(readFile(store.path()), data);

        // Signing in replaces a file with a private one; a directory stays and
        // the account stays signed out.
        std::optional<std::optional<QString>> signedIn;
        compte.connecter(QStringLiteral("a@x"), QStringLiteral("pw"), [&](std::optional<QString> e) { signedIn = e; });
        QTRY_VERIFY_WITH_TIMEOUT(signedIn.has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.requestsTo(QStringLiteral("/rest/v1/donnees"), "POST").isEmpty() || directory, 10000);
        if (directory) {
            QVERIFY(!compte.session().has_value());
            QVERIFY(QFileInfo(sessionPath).isDir());
        } else {
            QCOMPARE(compte.session().value_or(Session{}).userId, QStringLiteral("u-1"));
            QCOMPARE(modeOf(sessionPath), 0600);
        }
        compte.deconnecter();
        QVERIFY(!compte.session().has_value());
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("session.json.*")}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(readFile(store.path()), data);
    }
};

QTEST_GUILESS_MAIN(TestDrillsSession)
#include "tst_drills_session.moc"
