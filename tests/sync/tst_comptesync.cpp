// The account object and the sync engine against the stand-in backend, over
// real sockets on 127.0.0.1.
#include "sync/AccountSwitch.h"
#include "sync/AgreedCopy.h"
#include "sync/AuthRules.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "sync/SyncRules.h"
#include "platform/Language.h"
#include "StandInBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

using namespace std::chrono_literals;

// Drives a CompteSync account over an in-process HTTP backend and its own temporary files, with a
// fresh set for each test: init builds the directory, backend, DataStore and account, and cleanup
// tears them down with the account first. Tests script the backend's answers through its script
// hook and freeze the account's clock through m_frozenClock. They then check the requests the
// backend recorded, the data, session, agreed-copy and backup files on disk, and the log lines
// caught by captureLog. Helpers such as pushNow and settle turn the account's callbacks and timers
// into waits with fixed limits, so each check runs after the work it observes has finished or had
// time to start.
static const QByteArray kKey = "stand-in-publishable-key";
// Holds every message logged since init last cleared it; tests assert on exact lines and, at the
// end, that no line carries a secret.
static QStringList g_log;
static QtMessageHandler g_previousHandler = nullptr;

// Installed for the whole run by initTestCase; each message is also passed to the handler it
// replaced, so the usual output is kept.
static void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// JSON written with single quotes, to keep the tables readable.
static QByteArray j(const char *text)
{
    // Every single quote becomes a double quote, so {'c':'A'} turns into {"c":"A"}; a value that
    // needs an apostrophe cannot be written through this helper.
    QByteArray json(text);
    return json.replace('\'', '"');
}

// Text that is not valid JSON, or whose top level is not an object, gives an empty object, so a
// comparison against a broken file fails instead of throwing.
static QJsonObject obj(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Every frozen clock and every file date in these tests falls on the same day in UTC, so only the
// hour, minute and second vary between cases.
static QDateTime utc(int h, int m, int s)
{
    return QDateTime(QDate(2026, 12, 6), QTime(h, m, s), Qt::UTC);
}

// Qt Test runs each private slot as a test, calling init before it and cleanup after it; a slot
// ending in _data supplies rows for the slot of the same name, which then runs once per row.
class TestCompteSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Listens on a loopback port and records each request in requests; its script hook, when set,
    // may answer a request first, and returning nullopt lets the normal routes answer it.
    std::unique_ptr<StandInBackend> m_backend;
    // Reads and writes data.json; the account is built on a reference to it, which is why cleanup
    // destroys the account before the store.
    std::unique_ptr<DataStore> m_store;
    // Rebuilt by make and by openGoogle, so a test that calls either one drops whatever the
    // previous instance held in memory, such as a pending question or a cached token.
    std::unique_ptr<CompteSync> m_compte;
    // When set, the clock handed to the account returns this instant instead of the current UTC
    // time; init resets it so no test inherits a frozen clock.
    std::optional<QDateTime> m_frozenClock;

    QString dataPath() const { return m_dir->filePath("data.json"); }
    QString sessionPath() const { return m_dir->filePath("session.json"); }

    // Builds the account against this backend's address and key, with the session file in the
    // temporary directory. The default durations are the ones most tests assume: the debounce test
    // expects nothing to leave before 300 ms, and periodicPull changes only the third one, to 700
    // ms, before waiting for repeated version checks.
    void make(SyncSettings durees = {300ms, 200ms, 1000ms, 1500ms}, std::function<void(const QUrl &)> opener = {})
    {
        CompteSync::Configuration c;
        c.supabaseURL = m_backend->url();
        c.supabaseAnonKey = QString::fromLatin1(kKey);
        c.sessionFileURL = sessionPath();
        c.durations = durees;
        c.openInBrowser = std::move(opener);
        // The clock is read at each call, so setting m_frozenClock after make still takes effect,
        // as cachedTokenLifetime does between its two pushes.
        c.clock = [this] { return m_frozenClock.value_or(QDateTime::currentDateTimeUtc()); };
        m_compte = std::make_unique<CompteSync>(*m_store, std::move(c));
    }

    void writeData(const QByteArray &bytes, const QDateTime &modified = {})
    {
        QFile file(dataPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // An invalid modified leaves the time that the write itself gave the file.
        if (modified.isValid()) {
            // QFileDevice::setFileTime acts only on an open file, hence this second open after the
            // bytes are written and closed; the merge tests use this time to decide which side
            // changed last.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }

    // A missing or unreadable file reads as an empty array, which never matches content a test has
    // written.
    QByteArray readFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A stored session for user u-1, as a earlier run would have left it.
    void signIn()
    {
        // Only the backend's user and the session file are set up here and no request is made, so
        // the first exchange after this call has to begin with a refresh.
        m_backend->addUser("a@x", "pw", "u-1");
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
    }

    // A Google sign-in opened by this account, through which the browser
    // signs `userId` in: the code the backend sends the browser back with.
    QString openGoogle(const QString &userId = QStringLiteral("g-1"))
    {
        // Replaces m_compte with an account whose opener records the address instead of opening a
        // browser. The helper then plays the browser: the backend signs googleUserId in on that
        // page and answers with the return address, whose code query item is what terminerGoogle
        // takes later.
        QUrl opened;
        make({300ms, 200ms, 1000ms, 1500ms}, [&opened](const QUrl &url) { opened = url; });
        m_compte->ouvrirConnexionGoogle();
        // googleUserId only has to be right when the page is visited, so setting it after the
        // opening and before the browsing is enough.
        m_backend->googleUserId = userId;
        return QUrlQuery(m_backend->browseSignInPage(opened)).queryItemValue(QStringLiteral("code"));
    }

    // Each helper filters the backend's recorded requests by target and, where given, by method;
    // reads and versionChecks differ only in their select list, which keeps a full read apart from
    // a check of the version alone.
    QList<BackendRequest> codeExchanges() const { return m_backend->requestsTo("/auth/v1/token?grant_type=pkce"); }

    QList<BackendRequest> refreshes() const { return m_backend->requestsTo("/auth/v1/token?grant_type=refresh_token"); }
    // Writes of the table (insert or conditional update), reads of its row, checks of its version alone.
    QList<BackendRequest> writes() const
    {
        // Inserts go out as POST and conditional updates as PATCH, so the sum counts every
        // whole-row write; change lists sent to the rpc route are left out.
        return m_backend->requestsTo("/rest/v1/donnees", "POST") + m_backend->requestsTo("/rest/v1/donnees", "PATCH");
    }
    QList<BackendRequest> reads() const { return m_backend->requestsTo("/rest/v1/donnees?select=contenu,updated_at"); }
    QList<BackendRequest> versionChecks() const { return m_backend->requestsTo("/rest/v1/donnees?select=updated_at"); }

    // The agreed copy sits beside data.json. agreed() gives an empty AgreedCopy when read finds
    // none, while agreedOrNothing keeps that case apart for tests that wait for the file to
    // appear.
    QString agreedPath() const { return m_dir->filePath("agreed-copy.json"); }
    std::optional<AgreedCopy> agreedOrNothing() const { return AgreedCopy::read(agreedPath()); }
    AgreedCopy agreed() const { return agreedOrNothing().value_or(AgreedCopy{}); }

    // A local writer: the score panel or the dashboard.
    void writeEntry(const QString &date, const QString &slot, const QString &category)
    {
        // Writes the half hour as a panel would and then calls planifier, so a debounced exchange
        // is scheduled just as a real local change would schedule one; tests that need the outcome
        // at once call pushNow afterwards.
        QVERIFY(m_store->writeEntry(date, slot, category, std::nullopt));
        m_compte->planifier();
    }
    void bumpPopup(const QString &date, PanelEvent event)
    {
        // Counts one panel event for the day and then schedules like writeEntry; the merge tests
        // expect these counters to add up across machines, not to be overwritten.
        QVERIFY(m_store->bumpPopup(date, event));
        m_compte->planifier();
    }

    // QJsonObject keeps its keys sorted, so compacting writes them in alphabetical order; the
    // expected strings are written in that order so they can be compared byte for byte.
    static QByteArray compact(const QByteArray &json) { return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact); }
    // A value that is not an object compacts as {}.
    static QByteArray compact(const QJsonValue &value) { return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact); }

    // The account's copy as the data file holds it: without the marks of the writes.
    static QJsonObject unmarked(const QJsonValue &content) { return SyncRules::withoutWriteMarks(content.toObject()); }
    // Dereferences the backend's row straight away, so a caller must already know that the row
    // exists.
    QJsonObject rowContent(const QString &userId) const { return unmarked(m_backend->row(userId)->contenu); }

    // A backups directory that does not exist yields an empty list, which the tests expecting no
    // backup rely on.
    QStringList backups(const QString &pattern) const
    {
        QStringList found;
        for (const QFileInfo &file : QDir(m_dir->filePath("backups")).entryInfoList({pattern}, QDir::Files))
            found.append(file.filePath());
        return found;
    }

    bool pushNow()
    {
        // The completion sets result; the event loop is spun until it does so or 5 s pass, and a
        // time-out counts as failure, so a hang shows as false instead of blocking the run.
        std::optional<bool> result;
        m_compte->pousser([&](bool ok) { result = ok; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
            return false;
        return *result;
    }

    // A plain wait, used before counting requests so that any request that should not happen has
    // had time to arrive.
    void settle(std::chrono::milliseconds d = 150ms) { QTest::qWait(int(d.count())); }

private Q_SLOTS:
    // The previous handler is kept so that captureLog can forward each message to it.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureLog); }

    // Each test starts with an empty log, a live clock, a new temporary directory and a backend
    // listening afresh. The store has no categories and the account comes from make with its
    // default durations.
    void init()
    {
        g_log.clear();
        m_frozenClock.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_backend = std::make_unique<StandInBackend>(kKey);
        QVERIFY(m_backend->listen());
        m_store = std::make_unique<DataStore>(dataPath(), QList<Category>());
        make();
    }

    void cleanup()
    {
        // The account goes before the store it refers to, and the backend before the directory
        // whose files it may still touch.
        m_compte.reset();
        m_store.reset();
        m_backend.reset();
        m_dir.reset();
        // signInFailureTexts saves other languages, so the language is put back to auto for the
        // next test.
        saveLanguage("auto");
    }

    // ---- Sign-in ----

    void signInStoresTheSessionThenMergesAndPushes()
    {
        // With no remote row, a password sign-in must lead to exactly four requests in this order:
        // the password grant, a refresh, the full read, and the insert.
        m_backend->addUser("a@x", "pw", "u-1");
        const QByteArray local = j("{'days':{'2026-12-05':{'0930':{'c':'A'}}}}");
        writeData(local);
        std::optional<std::optional<QString>> result;
        m_compte->connecter("a@x", "pw", [&](std::optional<QString> e) { result = e; });
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::nullopt);
        QTRY_COMPARE(writes().size(), 1);

        const QList<BackendRequest> &r = m_backend->requests;
        QCOMPARE(r.size(), 4);
        QCOMPARE(r[0].method, "POST");
        QCOMPARE(r[0].target, "/auth/v1/token?grant_type=password");
        QCOMPARE(r[0].body, j("{'email':'a@x','password':'pw'}"));
        QCOMPARE(r[0].header("content-type"), "application/json");
        QCOMPARE(r[0].header("apikey"), kKey);
        // The password grant carries the key but no bearer, while the later table read carries the
        // access token that the refresh returned.
        QVERIFY(!r[0].headers.contains("authorization"));
        QCOMPARE(r[1].target, "/auth/v1/token?grant_type=refresh_token");
        QCOMPARE(r[2].method, "GET");
        QCOMPARE(r[2].target, "/rest/v1/donnees?select=contenu,updated_at");
        QVERIFY(r[2].header("authorization").startsWith("Bearer at-"));
        QCOMPARE(r[3].target, "/rest/v1/donnees?on_conflict=user_id&select=updated_at");

        // The refresh rotated the token: the file keeps the newest.
        const QString usedAtSignIn = obj(r[1].body).value("refresh_token").toString();
        // The stored token must differ from the one the refresh sent, which shows that the session
        // file holds the rotated token.
        const auto stored = m_compte->session();
        QVERIFY(stored);
        QCOMPARE(stored->userId, "u-1");
        QCOMPARE(stored->email, "a@x");
        QVERIFY(stored->refreshToken != usedAtSignIn);
        QVERIFY(stored->refreshToken.startsWith("rt-"));

        // No remote row: the local file is left byte for byte, and is what went out.
        QCOMPARE(readFile(dataPath()), local);
        // The insert, once stripped of write marks, equals the local file; the backups directory
        // was never created because nothing was merged.
        QCOMPARE(unmarked(obj(r[3].body).value("contenu")), obj(local));
        QVERIFY(!QDir(m_dir->filePath("backups")).exists());
    }

    // The completion already sees the account as signed in, not as waiting
    // for a reconnection: the menu is titled from it right away.
    void signInEndsAReconnection()
    {
        signIn();
        writeData("{}");
        // A refused refresh (401) on a push sets reconnexionRequise; the script is then removed so
        // that the new sign-in's own requests succeed.
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{401, j("{'error':'invalid_grant'}")};
            return std::nullopt;
        };
        QVERIFY(!pushNow());
        QVERIFY(m_compte->reconnexionRequise());
        m_backend->script = {};
        // The flag is read inside the completion, so the test fails if the flag is cleared only
        // after the completion has returned.
        std::optional<bool> flagAtCompletion;
        m_compte->connecter("a@x", "pw", [&](std::optional<QString> e) {
            QVERIFY(!e);
            flagAtCompletion = m_compte->reconnexionRequise();
        });
        QTRY_VERIFY(flagAtCompletion.has_value());
        QVERIFY(!*flagAtCompletion);
    }

    void signInFailureTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");  // empty with status 0: the real routes
        QTest::addColumn<QString>("message");  // null: success
        // Status 0 installs no script, so the password route refuses the wrong password in its own
        // words. The other rows script the password grant: a msg alone is shown as it stands, and
        // an error_description that is not a string gives the default text even beside a msg. An
        // empty body gives the default in the saved language, and a body with a refresh token and
        // user id signs in whatever the status.
        QTest::newRow("wrong password") << "auto" << 0 << QByteArray() << "Invalid login credentials";
        QTest::newRow("msg only") << "auto" << 400 << j("{'msg':'Email not confirmed'}") << "Email not confirmed";
        QTest::newRow("error_description not a string") << "auto" << 400 << j("{'error_description':1,'msg':'m'}")
                                                        << "Email ou mot de passe incorrect.";
        QTest::newRow("empty body") << "auto" << 502 << QByteArray("") << "Email ou mot de passe incorrect.";
        QTest::newRow("empty body, English") << "en" << 502 << QByteArray("") << "Incorrect email or password.";
        QTest::newRow("success body whatever the status") << "auto" << 500
                                                          << j("{'refresh_token':'rt-x','user':{'id':'u-9'}}") << QString();
    }
    void signInFailureTexts()
    {
        QFETCH(QString, language);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The language is saved before the sign-in, so the default text comes in that language.
        saveLanguage(language);
        m_backend->addUser("a@x", "pw", "u-1");
        if (status != 0) {
            // The script captures status and body by value because it outlives this branch; it
            // answers only the password grant.
            m_backend->script = [=](const BackendRequest &r) -> std::optional<BackendResponse> {
                if (r.target.endsWith("grant_type=password"))
                    return BackendResponse{status, body};
                return std::nullopt;
            };
        }
        std::optional<std::optional<QString>> result;
        m_compte->connecter("a@x", "wrong", [&](std::optional<QString> e) { result = e; });
        QTRY_VERIFY(result.has_value());
        if (message.isNull()) {
            QCOMPARE(*result, std::nullopt);
            // The session takes the scripted body's token and user id, and the email that was
            // typed, since the body holds no email.
            QCOMPARE(m_compte->session(), std::optional(Session{"rt-x", "u-9", "a@x"}));
        } else {
            QCOMPARE(*result, std::optional(message));
            QCOMPARE(m_compte->session(), std::nullopt);
            // After a failure, the wait gives any merge or push time to surface; the one recorded
            // request must be the sign-in itself.
            settle();
            QCOMPARE(m_backend->requests.size(), 1); // no merge, no push
        }
    }

    void signInWithoutBackendGivesTheDefaultText()
    {
        // The port is read before the backend is destroyed, so the address points at a port where
        // nothing listens and the connection itself fails.
        const quint16 closedPort = m_backend->port();
        m_backend.reset(); // nothing listens there any more
        CompteSync::Configuration c;
        c.supabaseURL = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
        c.sessionFileURL = sessionPath();
        // A local account with neither key nor durations set is enough for a sign-in; it is
        // destroyed when the test returns, before cleanup resets the store.
        CompteSync compte(*m_store, c);
        std::optional<std::optional<QString>> result;
        compte.connecter("a@x", "pw", [&](std::optional<QString> e) { result = e; });
        QTRY_VERIFY(result.has_value());
        // A failed connection gives the same default text that the auto-language rows of
        // signInFailureTexts expect for an empty body.
        QCOMPARE(*result, std::optional<QString>("Email ou mot de passe incorrect."));
    }

    // ---- Tokens ----

    void threeCallersShareOneRefresh()
    {
        signIn();
        writeData("{}");
        int done = 0;
        for (int i = 0; i < 3; ++i)
            m_compte->pousser([&](bool ok) { done += ok ? 1 : 100; });
        QTRY_COMPARE(done, 3);
        // One refresh served all three pushes, and every table request carries the same bearer
        // that it returned.
        QCOMPARE(refreshes().size(), 1);
        const QList<BackendRequest> table = m_backend->requestsTo("/rest/");
        QVERIFY(table.size() >= 3);
        for (const BackendRequest &request : table)
            QCOMPARE(request.header("authorization"), table.first().header("authorization"));
    }

    void refusedRefresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        // Only 401 and 400 count as a refusal that asks for reconnection; a server error, or a 200
        // with no access token, fails the push without raising the flag.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("400") << 400 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("200 without access_token") << 200 << false;
    }
    void refusedRefresh()
    {
        QFETCH(int, status);
        QFETCH(bool, refused);
        signIn();
        writeData("{}");
        const QByteArray sessionBefore = readFile(sessionPath());
        // Every refresh gets the scripted status with an invalid_grant body, whatever the row.
        m_backend->script = [=](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{status, j("{'error':'invalid_grant','error_description':'Invalid Refresh Token'}"), 40};
            return std::nullopt;
        };
        QSignalSpy changes(m_compte.get(), &CompteSync::quiraCompteChange);
        int failures = 0;
        // Here a failure adds 1 and a success adds 100, so a total of 3 means that all three
        // pushes failed.
        for (int i = 0; i < 3; ++i)
            m_compte->pousser([&](bool ok) { failures += ok ? 100 : 1; });
        QTRY_COMPARE(failures, 3);

        // One exchange after another (the second one serves both later
        // calls), one refresh each, never two at once.
        QCOMPARE(refreshes().size(), 2);
        // maxOpenRequests staying at 1 shows that the two refreshes never overlapped; no table
        // request left without a token.
        QCOMPARE(m_backend->maxOpenRequests, 1);
        QCOMPARE(m_backend->requestsTo("/rest/").size(), 0);
        const QString line = QStringLiteral("Quira sync : refresh token refusé (HTTP %1), reconnexion requise").arg(status);
        // The log line and the change signal come once per refused refresh, so twice when refused
        // and never otherwise; the session file is left as it was in every row.
        QCOMPARE(g_log.count(line), refused ? 2 : 0);
        QCOMPARE(changes.size(), refused ? 2 : 0);
        QCOMPARE(m_compte->reconnexionRequise(), refused);
        QCOMPARE(readFile(sessionPath()), sessionBefore);

        // A successful refresh clears the flag.
        m_backend->script = {};
        // With the script removed and a refresh token that the backend has just issued, the next
        // push succeeds and must clear the flag.
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QVERIFY(pushNow());
        QVERIFY(!m_compte->reconnexionRequise());
    }

    void cachedTokenLifetime_data()
    {
        // Each row gives the lifetime in the refresh answer and how far the frozen clock moves
        // between two pushes. refreshes is 1 when the second push reuses the cached token and 2
        // when it refreshes. The rows put the cut between 361 and 360 seconds of lifetime left:
        // 3600 − 3239 = 361 left keeps the token, while 3600 − 3240 = 360 left refreshes. A
        // missing expires_in, or one sent as text, behaves like 3600.
        QTest::addColumn<QJsonValue>("expiresIn"); // undefined: left out
        QTest::addColumn<int>("laterSeconds");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("361 s: 301 s left, kept") << QJsonValue(361) << 0 << 1;
        QTest::newRow("360 s: 300 s left, refreshed") << QJsonValue(360) << 0 << 2;
        QTest::newRow("3600 s, 3239 s later: kept") << QJsonValue(3600) << 3239 << 1;
        QTest::newRow("3600 s, 3240 s later: refreshed") << QJsonValue(3600) << 3240 << 2;
        QTest::newRow("no expires_in, 3239 s later: kept") << QJsonValue(QJsonValue::Undefined) << 3239 << 1;
        QTest::newRow("no expires_in, 3240 s later: refreshed") << QJsonValue(QJsonValue::Undefined) << 3240 << 2;
        QTest::newRow("expires_in as text, 3240 s later: refreshed") << QJsonValue("3600") << 3240 << 2;
    }
    void cachedTokenLifetime()
    {
        QFETCH(QJsonValue, expiresIn);
        QFETCH(int, laterSeconds);
        QFETCH(int, refreshes);
        // An undefined row value leaves expires_in out of the backend's answer; otherwise the
        // value is sent as given, text included.
        m_backend->expiresIn = expiresIn.isUndefined() ? std::nullopt : std::optional(expiresIn);
        signIn();
        writeData("{}");
        // The clock is frozen before the first push, so the cached token's lifetime is counted
        // from 07:00:00 and the second push sees exactly laterSeconds more.
        m_frozenClock = utc(7, 0, 0);
        QVERIFY(pushNow());
        m_frozenClock = m_frozenClock->addSecs(laterSeconds);
        QVERIFY(pushNow());
        // this-> is needed because the fetched local named refreshes hides the helper of the same
        // name.
        QCOMPARE(this->refreshes().size(), refreshes);
    }

    void refreshWithoutNewRefreshTokenLeavesTheFileAlone()
    {
        // The backend answers refreshes without a new refresh token, so there is nothing to store.
        m_backend->rotateRefreshTokens = false;
        signIn();
        writeData("{}");
        // The session file is dated an hour back, so even a rewrite of identical bytes would show
        // in its modification time, which is compared to the second.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            QFile f(sessionPath());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QByteArray before = readFile(sessionPath());
        QVERIFY(pushNow());
        QCOMPARE(readFile(sessionPath()), before);
        QCOMPARE(QFileInfo(sessionPath()).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
    }

    void signOut()
    {
        signIn();
        writeData("{}");
        QVERIFY(pushNow());
        // Counts what the first push left, so that anything sent while signed out shows up.
        const qsizetype requestsBefore = m_backend->requests.size();
        m_compte->deconnecter();
        QVERIFY(!QFile::exists(sessionPath()));
        QVERIFY(!m_compte->reconnexionRequise());
        QVERIFY(!pushNow());
        // Neither a pull nor a scheduled exchange may reach the backend without a session, even
        // over a wait longer than the debounce.
        m_compte->tirer();
        m_compte->planifier();
        settle(500ms);
        QCOMPARE(m_backend->requests.size(), requestsBefore);
        m_compte->deconnecter(); // already signed out: harmless

        // The cached token went with the session: another account refreshes its own.
        m_backend->addUser("b@x", "pw", "u-2");
        // A session file for another user appears while the agreed copy still belongs to u-1, so
        // the push stops at the account-switch question instead of exchanging.
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-2"), "u-2", "b@x"}));
        QVERIFY(!pushNow()); // the file was u-1's: the user is asked first
        QVERIFY(m_compte->accountSwitchPending());
        m_compte->answerAccountSwitch(AccountSwitch::Choice::KeepAside);
        QVERIFY(pushNow());
        // Two refreshes in all: u-2's push did not reuse the token cached for u-1.
        QCOMPARE(refreshes().size(), 2);
        QVERIFY(m_backend->row("u-2"));
    }

    void signOutDuringARefreshIsNotUndone()
    {
        signIn();
        writeData("{}");
        StandInBackend *backend = m_backend.get();
        // The script builds a full successful refresh answer with a rotated refresh token, so only
        // the account's handling of the sign-out can keep it signed out.
        m_backend->script = [backend](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (!r.target.endsWith("grant_type=refresh_token"))
                return std::nullopt;
            const QJsonObject body{{"access_token", backend->issueAccessToken("u-1")}, {"expires_in", 3600},
                                   {"refresh_token", backend->issueRefreshToken("u-1")}};
            return BackendResponse{200, QJsonDocument(body).toJson(QJsonDocument::Compact), 200};
        };
        std::optional<bool> result;
        m_compte->pousser([&](bool ok) { result = ok; });
        // The refresh has been received before the sign-out is asked, so the sign-out falls
        // between that request and its answer.
        QTRY_COMPARE(refreshes().size(), 1);
        m_compte->deconnecter(); // while the refresh is on its way
        QTRY_VERIFY(result.has_value());
        // The rotated token is not written back: the account stays signed out.
        QVERIFY(!QFile::exists(sessionPath()));
        QCOMPARE(m_compte->session(), std::nullopt);
    }

    // ---- Google ----

    // The sign-in page gets the challenge of a fresh secret at every
    // opening, and sends the browser back to the address the backend's allow
    // list holds.
    void googleSignInAddress()
    {
        QList<QUrl> opened;
        // make({}) keeps the default SyncSettings; the opener collects each address instead of
        // opening a browser.
        make({}, [&](const QUrl &url) { opened << url; });
        m_compte->ouvrirConnexionGoogle();
        m_compte->ouvrirConnexionGoogle();
        QCOMPARE(opened.size(), 2);
        // The return address in the prefix is percent-encoded because the comparison uses the
        // fully encoded form of the address.
        const QString prefix = m_backend->url() + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A8787%2Fauth%2Fgoogle&code_challenge=";
        for (const QUrl &url : opened) {
            const QString address = url.toString(QUrl::FullyEncoded);
            QVERIFY2(address.startsWith(prefix), qPrintable(address));
            QVERIFY(address.endsWith("&code_challenge_method=S256"));
            // A SHA-256 digest in unpadded base64url is 43 characters from this alphabet, which is
            // what the S256 method produces.
            QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(QUrlQuery(url).queryItemValue("code_challenge")).hasMatch());
        }
        // Two openings must give two different challenges, which shows that a fresh verifier is
        // made each time.
        QVERIFY(QUrlQuery(opened[0]).queryItemValue("code_challenge") != QUrlQuery(opened[1]).queryItemValue("code_challenge"));
    }

    void googleHandOver()
    {
        // The Google user has no email, and the account already holds a row with a day that the
        // file lacks.
        m_backend->addUser("g@x", "", "g-1", /*withEmail=*/false);
        m_backend->setRow("g-1", obj(j("{'days':{'2026-12-04':{'0700':{'c':'R'}}}}")), "2026-12-06T07:00:00+00:00");
        writeData(j("{'days':{'2026-12-05':{'0700':{'c':'L'}}}}"));
        const QString code = openGoogle();
        QVERIFY(!code.isEmpty());
        QStringList events;
        // The completion and the change signal are recorded in one list, so their order can be
        // checked: the completion runs before the notification.
        connect(m_compte.get(), &CompteSync::quiraCompteChange, this, [&] { events << "notification"; });
        QVERIFY(m_compte->terminerGoogle(code, [&](bool ok) { events << (ok ? "true" : "false"); }));
        QTRY_COMPARE(writes().size(), 1);
        QCOMPARE(events, (QStringList{"true", "notification"}));
        const Session stored = m_compte->session().value_or(Session{});
        QCOMPARE(stored.userId, "g-1");
        QCOMPARE(stored.email, "");
        QVERIFY(!stored.refreshToken.isEmpty());
        // A Google sign-in also starts the periodic pull.
        QVERIFY(m_compte->pullTimerStarted());

        QCOMPARE(codeExchanges().size(), 1);
        const BackendRequest exchange = codeExchanges().first();
        QCOMPARE(exchange.method, "POST");
        QCOMPARE(exchange.header("apikey"), kKey);
        QCOMPARE(exchange.header("content-type"), "application/json");
        // The exchange body holds exactly the code and the verifier, and nothing else.
        QCOMPARE(obj(exchange.body).keys(), (QStringList{"auth_code", "code_verifier"}));
        QCOMPARE(obj(exchange.body).value("auth_code").toString(), code);
        // The exchange's own token is used as it is: no refresh for the merge and the push.
        QCOMPARE(refreshes().size(), 0);
        // The merged file holds both days, the account's and this machine's.
        QCOMPARE(obj(readFile(dataPath())).value("days").toObject().keys(), (QStringList{"2026-12-04", "2026-12-05"}));
    }

    // A code the backend refuses (made up, or someone else's, whose verifier
    // this account does not hold) signs nobody in and leaves the sign-in
    // waiting for its own code.
    void googleHandOverFailure_data()
    {
        QTest::addColumn<bool>("someoneElses");
        QTest::newRow("made up") << false;
        QTest::newRow("someone else's") << true;
    }

    void googleHandOverFailure()
    {
        QFETCH(bool, someoneElses);
        // A code that the backend never issued.
        QString foreign = QStringLiteral("5f0c6a5e-0000-4000-8000-000000000000");
        // Another sign-in's code: the page is visited with a challenge built from a verifier this
        // account never made, so the code is real but cannot pass this account's verifier.
        if (someoneElses) {
            m_backend->googleUserId = "evil";
            const QUrl theirs(AuthRules::googleSignInAddress(m_backend->url(), 8787, AuthRules::pkceChallenge(QString(43, QLatin1Char('e')))));
            foreign = QUrlQuery(m_backend->browseSignInPage(theirs)).queryItemValue("code");
        }
        // openGoogle runs after the foreign code is taken and sets googleUserId back to g-1, so
        // this account's own code signs g-1 in.
        const QString ours = openGoogle();
        QSignalSpy changes(m_compte.get(), &CompteSync::quiraCompteChange);
        std::optional<bool> result;
        // terminerGoogle accepts the code while a sign-in is waiting, even a code the backend will
        // refuse; the refusal arrives through the completion.
        QVERIFY(m_compte->terminerGoogle(foreign, [&](bool ok) { result = ok; }));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, false);
        QCOMPARE(m_compte->session(), std::nullopt);
        QVERIFY(!m_compte->pullTimerStarted());
        settle();
        QCOMPARE(changes.size(), 0);
        // There was a single exchange, so the refused code was not retried.
        QCOMPARE(codeExchanges().size(), 1);

        result.reset();
        // The same waiting sign-in still finishes with its own code.
        QVERIFY(m_compte->terminerGoogle(ours, [&](bool ok) { result = ok; }));
        QTRY_COMPARE(result, std::optional(true));
        QCOMPARE(m_compte->session().value_or(Session{}).userId, "g-1");
        // The sign-in is over: nothing more is taken.
        QVERIFY(!m_compte->terminerGoogle(ours, [](bool) {}));
    }

    // The stand-in's code exchange answers as the backend's authentication
    // service does: one use per code, within its expiry, with the verifier
    // of its challenge only; its refusals in the service's own words.
    void standInCodeExchange_data()
    {
        // Each row sends the code once with verifier, then twice more with the right verifier.
        // secondStatus shows whether the first try used up the code: only a success does, so after
        // a wrong or missing verifier the right one still gets 200, while an expired flow is
        // refused every time.
        QTest::addColumn<QString>("verifier");   // sent with the code
        QTest::addColumn<bool>("expired");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("secondStatus");   // the same code again, with the right verifier
        const QString right(50, QLatin1Char('v'));
        QTest::newRow("right verifier") << right << false << 200 << QByteArray() << 404;
        QTest::newRow("wrong verifier") << right + "x" << false << 400
                                        << QByteArray(R"({"code":400,"error_code":"bad_code_verifier","msg":"code challenge does not match previously saved code verifier"})")
                                        << 200;
        QTest::newRow("no verifier") << QString() << false << 400
                                     << QByteArray(R"({"code":400,"error_code":"validation_failed","msg":"invalid request: both auth code and code verifier should be non-empty"})")
                                     << 200;
        QTest::newRow("expired") << right << true << 422
                                 << QByteArray(R"({"code":422,"error_code":"flow_state_expired","msg":"invalid flow state, flow state has expired"})")
                                 << 422;
    }

    void standInCodeExchange()
    {
        QFETCH(QString, verifier);
        QFETCH(bool, expired);
        const QString right(50, QLatin1Char('v'));
        m_backend->googleUserId = "g-1";
        // The sign-in page is visited with the challenge of a 50-character verifier, and the code
        // comes back in the return address.
        const QUrl back = m_backend->browseSignInPage(
            QUrl(AuthRules::googleSignInAddress(m_backend->url(), 8787, AuthRules::pkceChallenge(right))));
        const QString code = QUrlQuery(back).queryItemValue("code");
        QVERIFY(!code.isEmpty());
        // A negative expiry makes the flow count as expired already when the code is exchanged.
        if (expired)
            m_backend->flowStateExpiry = std::chrono::seconds(-1);
        // answer is called directly, with no socket, and each call sends the key header and a
        // compact body.
        const auto post = [&](const QString &sentVerifier) {
            BackendRequest request{"POST", "/auth/v1/token?grant_type=pkce", {{"apikey", kKey}},
                                   QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", sentVerifier}}).toJson(QJsonDocument::Compact)};
            return m_backend->answer(request);
        };
        const BackendResponse first = post(verifier);
        QTEST(first.status, "status");
        if (first.status == 200)
            QCOMPARE(obj(first.body).value("user").toObject().value("id").toString(), "g-1");
        else
            QTEST(first.body, "body");
        QTEST(post(right).status, "secondStatus");
        // The third try gets 404 once a success has used the code, or 422 while the flow stays
        // expired.
        QCOMPARE(post(right).status, expired ? 422 : 404);
        // A code that was never issued gets the not-found refusal whatever the verifier.
        QCOMPARE(m_backend->answer({"POST", "/auth/v1/token?grant_type=pkce", {{"apikey", kKey}}, R"({"auth_code":"nope","code_verifier":"x"})"}).body,
                 QByteArray(R"({"code":404,"error_code":"flow_state_not_found","msg":"invalid flow state, no valid flow state found"})"));
    }

    // The authorize page refuses a half-given or malformed challenge as the
    // service does, and sends the browser to the site's address when the
    // return address is not on its allow list.
    void standInAuthorize_data()
    {
        // location holds the expected redirect without its query for a 302, or the refusal's msg
        // for a 400. Both S256 and s256 are accepted as the method, a challenge without a method
        // or shorter than 43 characters is refused, and a return address not on the allow list
        // still redirects, to the site's address.
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location"); // before its query; or the refusal's "msg"
        const QString challenge(43, QLatin1Char('c'));
        const QString back = "redirect_to=http%3A%2F%2Flocalhost%3A8787%2Fauth%2Fgoogle";
        QTest::newRow("PKCE") << "provider=google&" + back + "&code_challenge=" + challenge + "&code_challenge_method=S256" << 302 << "http://localhost:8787/auth/google";
        QTest::newRow("challenge without method") << "provider=google&" + back + "&code_challenge=" + challenge << 400 << "PKCE flow requires code_challenge_method and code_challenge";
        QTest::newRow("short challenge") << "provider=google&" + back + "&code_challenge=abc&code_challenge_method=s256" << 400 << "code challenge has to be between 43 and 128 characters";
        QTest::newRow("return not allowed") << "provider=google&redirect_to=http%3A%2F%2Fevil.example%2F&code_challenge=" + challenge + "&code_challenge_method=s256" << 302 << "http://localhost:3000";
    }

    void standInAuthorize()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, location);
        m_backend->googleUserId = "g-1";
        // answer is asked directly, with no headers, as a browser's GET would arrive.
        const BackendResponse response = m_backend->answer({"GET", "/auth/v1/authorize?" + query, {}, {}});
        QCOMPARE(response.status, status);
        if (status == 302) {
            // Location is decoded from its encoded bytes, and the query and trailing slash are
            // removed before comparing; the code must be in the query, not in a fragment.
            const QUrl to = QUrl::fromEncoded(response.headers.value("Location"));
            QCOMPARE(to.adjusted(QUrl::RemoveQuery | QUrl::StripTrailingSlash).toString(), location);
            QVERIFY(QUrlQuery(to).hasQueryItem("code"));
            QVERIFY(!to.hasFragment());
        } else {
            QCOMPARE(obj(response.body).value("msg").toString(), location);
            QCOMPARE(obj(response.body).value("error_code").toString(), "validation_failed");
        }
    }

    // ---- Exchange ----

    void firstExchangeReadsThenInserts()
    {
        signIn();
        const QByteArray local = j("{'categories':[{'id':'x'}],'days':{'2026-12-05':{'0930':{'c':'x','d':'note'}}}}");
        writeData(local);
        QVERIFY(pushNow());
        const QList<BackendRequest> table = m_backend->requestsTo("/rest/v1/");
        // Exactly two table requests, a read first and then the insert, even though there is no
        // row and a local file is waiting to go up.
        QCOMPARE(table.size(), 2);
        QCOMPARE(table[0].method, "GET"); // never a blind upload
        QCOMPARE(table[0].target, "/rest/v1/donnees?select=contenu,updated_at");
        const BackendRequest insert = table[1];
        QCOMPARE(insert.method, "POST");
        QCOMPARE(insert.target, "/rest/v1/donnees?on_conflict=user_id&select=updated_at");
        QCOMPARE(insert.header("apikey"), kKey);
        QVERIFY(insert.header("authorization").startsWith("Bearer at-"));
        QCOMPARE(insert.header("content-type"), "application/json");
        // ignore-duplicates makes the insert leave an existing row alone, so a row created in the
        // meantime is not overwritten; return=representation asks for the stored row back.
        QCOMPARE(insert.header("prefer"), "resolution=ignore-duplicates,return=representation");
        const QJsonObject body = obj(insert.body);
        // Three keys only: the marked content, a timestamp from this machine, and the user id.
        QCOMPARE(body.keys(), (QStringList{"contenu", "updated_at", "user_id"}));
        QCOMPARE(body.value("user_id").toString(), "u-1");
        QCOMPARE(unmarked(body.value("contenu")), obj(local));
        // updated_at must be UTC, with exactly six digits of fraction and a trailing Z.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$").match(body.value("updated_at").toString()).hasMatch());

        // The version kept is the backend's, with the agreed copy, private to its owner.
        const QString version = m_backend->row("u-1")->updatedAt;
        QCOMPARE(m_compte->derniereVersionVue(), std::optional(version));
        QVERIFY(g_log.contains("Quira sync : poussé (version " + version + ")"));
        // The agreed copy keeps the content with its write marks, exactly as it was sent.
        QCOMPARE(agreed(), (AgreedCopy{"u-1", version, body.value("contenu").toObject()}));
        // Masking out the owner's and user's read and write bits must leave nothing, so no group
        // or other permission is set.
        QCOMPARE(QFile(agreedPath()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        // The data file is still byte for byte what was written.
        QCOMPARE(readFile(dataPath()), local);
    }

    void laterExchangesWriteOnlyOverTheVersionRead()
    {
        signIn();
        writeData(j("{'days':{}}"));
        QVERIFY(pushNow());
        const QString first = *m_compte->derniereVersionVue();
        // Clearing the recorded requests leaves only what the following steps send.
        m_backend->requests.clear();

        // Nothing changed anywhere: the version alone is asked for.
        QVERIFY(pushNow());
        m_compte->tirer();
        // Both the push and the pull send only a version check; a total of two requests shows that
        // nothing else left.
        QTRY_COMPARE(versionChecks().size(), 2);
        settle();
        QCOMPARE(m_backend->requests.size(), 2);
        // The pull logs the remote version and the version it had seen, which are equal here.
        QVERIFY(g_log.contains(QStringLiteral("Quira tirer : version distante %1, vue %1").arg(first)));

        // A local change: the account's version is still the agreed one, so
        // its content need not travel; the write is conditional on it.
        writeEntry("2026-12-06", "0700", "x");
        QVERIFY(pushNow());
        QCOMPARE(reads().size(), 0);
        QCOMPARE(writes().size(), 1);
        const BackendRequest update = writes().first();
        QCOMPARE(update.method, "PATCH");
        // The version seen is percent-encoded in the filter, so characters such as + or : in it
        // cannot break the query; the update applies only while the row still has that version.
        QCOMPARE(update.target, "/rest/v1/donnees?user_id=eq.u-1&updated_at=eq." + QUrl::toPercentEncoding(first) + "&select=updated_at");
        QCOMPARE(update.header("prefer"), "return=representation");
        // Only the content and the timestamp travel, since user_id is already in the filter.
        QCOMPARE(obj(update.body).keys(), (QStringList{"contenu", "updated_at"}));
        QCOMPARE(unmarked(obj(update.body).value("contenu")), obj(readFile(dataPath())));
        QVERIFY(*m_compte->derniereVersionVue() != first);
        QCOMPARE(rowContent("u-1"), obj(readFile(dataPath())));
    }

    // What the account changed comes back, what this machine changed goes
    // up, whichever came first; the file before the merge is backed up.
    void changesOnBothSidesAreMerged()
    {
        signIn();
        writeData(j("{'days':{'2026-12-05':{'0930':{'c':'A'}}},'meta':{'popups':{'2026-12-05':{'shown':1}}}}"));
        QVERIFY(pushNow());
        // Edits the row in place on the backend, as another writer would after this machine's last
        // agreed version.
        m_backend->editRow("u-1", [](QJsonObject &contenu) { // the online dashboard
            contenu["days"] = obj(j("{'2026-12-05':{'0930':{'c':'A'},'1000':{'c':'online'}}}"));
        });
        writeEntry("2026-12-05", "1030", "here");
        // A second shown event here: the agreed count was 1, so the merge must give 2.
        bumpPopup("2026-12-05", PanelEvent::Shown);
        QVERIFY(pushNow());
        // Both sides' half hours are kept, and the local count rises to 2; categories:[] is
        // expected here, as in the other tests that call writeEntry.
        const QByteArray expected = j("{'categories':[],'days':{'2026-12-05':{'0930':{'c':'A'},'1000':{'c':'online'},'1030':{'c':'here'}}},"
                                      "'meta':{'popups':{'2026-12-05':{'shown':2}}}}");
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
        QCOMPARE(unmarked(agreed().content), obj(expected));
        QVERIFY(g_log.contains("Quira sync : modifications du tableau de bord en ligne rapatriées"));
        // Exactly one compressed backup of the file as it stood before the merge.
        QCOMPARE(backups("data-*.json.gz").size(), 1);
    }

    // A launch after an online edit: the first panel's counter asks for a
    // push, and the online edit must survive it.
    void aLaunchNeverErasesOnlineEdits()
    {
        signIn();
        writeData(j("{'days':{}}"));
        QVERIFY(pushNow());
        // Destroying the account stands for quitting; the agreed copy file stays on disk.
        m_compte.reset(); // quit
        m_backend->editRow("u-1", [](QJsonObject &contenu) { contenu["days"] = obj(j("{'2026-12-06':{'0700':{'c':'online'}}}")); });
        // The new account starts from the files alone, like a fresh run.
        make();
        bumpPopup("2026-12-06", PanelEvent::Shown);
        m_compte->planifier();
        // Waits until nothing is scheduled or running, so the checks see the outcome of the
        // exchange.
        QTRY_VERIFY(!m_compte->syncEnAttente() && !m_compte->exchangeRunning());
        // The online half hour survives even though only a local counter asked for the push.
        const QByteArray expected = j("{'days':{'2026-12-06':{'0700':{'c':'online'}}},'meta':{'popups':{'2026-12-06':{'shown':1}}}}");
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
    }

    // Someone writes between this machine's read and its write: the write
    // matches no row, and the exchange reads and merges again.
    void aWriteInBetweenIsMergedNotOverwritten()
    {
        signIn();
        writeData(j("{'days':{}}"));
        QVERIFY(pushNow());
        int patches = 0;
        // The first PATCH changes the row before the backend handles it, so the version in the
        // conditional update no longer matches; later requests pass through untouched.
        m_backend->script = [&](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method == "PATCH" && ++patches == 1)
                m_backend->editRow("u-1", [](QJsonObject &c) { c["days"] = obj(j("{'2026-12-06':{'0800':{'c':'other machine'}}}")); });
            return std::nullopt;
        };
        writeEntry("2026-12-06", "0700", "here");
        QVERIFY(pushNow());
        // Two PATCHes: the conditional one that found the row changed, and the one sent after the
        // new read and merge.
        QCOMPARE(patches, 2);
        QVERIFY(g_log.contains("Quira sync : le compte a changé pendant l’envoi, nouvelle fusion"));
        const QByteArray expected = j("{'categories':[],'days':{'2026-12-06':{'0700':{'c':'here'},'0800':{'c':'other machine'}}}}");
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
    }

    void aRowThatAppearsIsNotOverwritten()
    {
        signIn();
        writeData(j("{'days':{'2026-12-06':{'0700':{'c':'here'}}}}"));
        m_backend->script = [&](const BackendRequest &r) -> std::optional<BackendResponse> {
            // The row is created just before the first insert is handled, so the insert meets an
            // existing row; checking row() first keeps the row from being recreated on later
            // POSTs.
            if (r.method == "POST" && r.path() == "/rest/v1/donnees" && !m_backend->row("u-1"))
                m_backend->setRow("u-1", obj(j("{'days':{'2026-12-06':{'0800':{'c':'first'}}}}")), "2026-12-06T08:00:00.000001+00:00");
            return std::nullopt;
        };
        QVERIFY(pushNow());
        // Both this machine's half hour and the new row's survive; there is no categories entry
        // because writeEntry was not called.
        const QByteArray expected = j("{'days':{'2026-12-06':{'0700':{'c':'here'},'0800':{'c':'first'}}}}");
        QCOMPARE(compact(rowContent("u-1")), expected);
        QCOMPARE(compact(readFile(dataPath())), expected);
    }

    void aConflictKeepsThisMachinesValueAndSetsTheAccountsAside()
    {
        signIn();
        writeData(j("{'days':{'2026-12-06':{'0700':{'c':'A'}}}}"));
        QVERIFY(pushNow());
        // Both sides change the same half hour after the agreed version, the online side first.
        m_backend->editRow("u-1", [](QJsonObject &c) { c["days"] = obj(j("{'2026-12-06':{'0700':{'c':'online'}}}")); });
        writeEntry("2026-12-06", "0700", "here");
        QVERIFY(pushNow());
        const QByteArray expected = j("{'categories':[],'days':{'2026-12-06':{'0700':{'c':'here'}}}}");
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
        QVERIFY(g_log.contains("Quira sync : conflit sur days/2026-12-06/0700, la valeur de cette machine est gardée, "
                               "celle du compte est mise de côté"));
        // The account's value goes to a single conflit-compte backup, which must contain it.
        const QStringList aside = backups("conflit-compte-*.json");
        QCOMPARE(aside.size(), 1);
        QVERIFY(readFile(aside.first()).contains("online"));
    }

    // A failed or cut-short exchange changes nothing agreed; the next one
    // catches up and nothing is lost or counted twice.
    void failuresChangeNothingAgreed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status"); // -1: no answer before the time-out, -2: a 200 cut mid-answer
        // -1 makes the backend never answer. -2 lets the request take effect and then cuts the 200
        // mid-answer, so in the "write landed" row the row has changed while this machine saw only
        // a failure.
        QTest::newRow("read 500") << QByteArray("GET") << 500;
        QTest::newRow("read 401") << QByteArray("GET") << 401;
        QTest::newRow("read without answer") << QByteArray("GET") << -1;
        QTest::newRow("read cut short") << QByteArray("GET") << -2;
        QTest::newRow("write 500") << QByteArray("PATCH") << 500;
        QTest::newRow("write 403") << QByteArray("PATCH") << 403;
        QTest::newRow("write without answer") << QByteArray("PATCH") << -1;
        QTest::newRow("write landed, answer cut short") << QByteArray("PATCH") << -2;
    }
    void failuresChangeNothingAgreed()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        signIn();
        // The first push agrees a shown count of 1.
        writeData(j("{'meta':{'popups':{'2026-12-06':{'shown':1}}}}"));
        QVERIFY(pushNow());
        const AgreedCopy before = agreed();
        m_backend->editRow("u-1", [](QJsonObject &c) { c["days"] = obj(j("{'2026-12-06':{'0800':{'c':'online'}}}")); });
        // A copy of the row after the online edit, which is what a successful read in the failing
        // exchange would see.
        const BackendRow read = *m_backend->row("u-1");
        m_backend->script = [&](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method != method || !r.path().startsWith("/rest/"))
                return std::nullopt;
            // The fourth field, when set, means the request is never answered, as the column
            // comment gives for -1.
            if (status == -1)
                return BackendResponse{0, {}, 0, true};
            if (status == -2) {
                // The backend's real response, with the request already applied, is kept and
                // marked to be cut.
                BackendResponse whole = m_backend->answer(r);
                whole.cutMidAnswer = true;
                return whole;
            }
            return BackendResponse{status, j("{'message':'no'}")};
        };
        bumpPopup("2026-12-06", PanelEvent::Shown);
        writeEntry("2026-12-06", "0700", "here");
        // Both a local half hour and a second shown event are waiting when the exchange fails.
        QVERIFY(!pushNow());
        // Nothing of this machine's is agreed; once read and merged, the
        // account's copy is the base of the next merge.
        QCOMPARE(agreed(), (method == "GET" ? before : AgreedCopy{"u-1", read.updatedAt, read.contenu.toObject()}));
        if (status == -1)
            QVERIFY(g_log.contains(method == "GET" ? "Quira tirer : HTTP -1, 0 octets" : "Quira sync : échec HTTP -1"));

        m_backend->script = {};
        QVERIFY(pushNow());
        // A write that landed unbeknown to this machine is recognised by its mark: nothing counts twice.
        const QByteArray expected = j("{'categories':[],'days':{'2026-12-06':{'0700':{'c':'here'},'0800':{'c':'online'}}},"
                                      "'meta':{'popups':{'2026-12-06':{'shown':2}}}}");
        // After recovery the count is 2, not 3, even where the earlier write had already landed
        // with 2.
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
    }

    // A write lands but its answer never comes; this machine then changes
    // that half hour again (a clear, a correction), with or without another
    // writer in between. Its own earlier write never undoes the change, and
    // the panels it counted are counted once.
    void aLostAnswerNeverUndoesThisMachinesLaterChange_data()
    {
        QTest::addColumn<bool>("changeLog"); // the backend takes change lists; else whole rows
        QTest::addColumn<bool>("cutShort"); // else no answer before the time-out
        QTest::addColumn<QString>("later"); // empty: cleared
        QTest::addColumn<bool>("onlineInBetween");
        // Each of the five cases runs against both write paths, for ten rows in all.
        for (const bool changeLog : {false, true}) {
            const char *path = changeLog ? "change list" : "whole row";
            QTest::addRow("%s: cut short, cleared", path) << changeLog << true << QString() << false;
            QTest::addRow("%s: no answer, cleared", path) << changeLog << false << QString() << false;
            QTest::addRow("%s: cut short, corrected", path) << changeLog << true << QString("corrected") << false;
            QTest::addRow("%s: cut short, cleared, online edit in between", path) << changeLog << true << QString() << true;
            QTest::addRow("%s: no answer, corrected, online edit in between", path) << changeLog << false << QString("corrected") << true;
        }
    }
    void aLostAnswerNeverUndoesThisMachinesLaterChange()
    {
        QFETCH(bool, changeLog);
        QFETCH(bool, cutShort);
        QFETCH(QString, later);
        QFETCH(bool, onlineInBetween);
        m_backend->changeLog = changeLog;
        signIn();
        writeData(j("{'categories':[],'days':{}}"));
        QVERIFY(pushNow());
        m_backend->script = [&](const BackendRequest &r) -> std::optional<BackendResponse> {
            // Only the write on the chosen path is scripted: the backend applies it, and then its
            // answer is cut or never sent.
            if (changeLog ? r.path() != "/rest/v1/rpc/apply_changes" : r.method != "PATCH")
                return std::nullopt;
            BackendResponse landed = m_backend->answer(r);
            (cutShort ? landed.cutMidAnswer : landed.neverAnswer) = true;
            return landed;
        };
        bumpPopup("2026-12-06", PanelEvent::Shown);
        writeEntry("2026-12-06", "0700", "sent");
        QVERIFY(!pushNow());
        // The row shows that the write landed, although the push failed.
        QCOMPARE(rowContent("u-1").value("days")["2026-12-06"]["0700"]["c"].toString(), "sent"); // it landed
        m_backend->script = {};
        // Optionally another writer adds a half hour beside the landed one and keeps "sent".
        if (onlineInBetween)
            m_backend->editRow("u-1", [](QJsonObject &c) {
                QJsonObject days = c.value("days").toObject();
                days["2026-12-06"] = obj(j("{'0700':{'c':'sent'},'0800':{'c':'online'}}"));
                c["days"] = days;
            });

        // The later change skips writeEntry: the whole document is rewritten with the half hour
        // cleared or corrected.
        QJsonObject document = obj(readFile(dataPath()));
        QJsonObject day = document.value("days")["2026-12-06"].toObject();
        if (later.isEmpty())
            day.remove("0700");
        else
            day["0700"] = QJsonObject{{"c", later}};
        document["days"] = day.isEmpty() ? QJsonObject() : QJsonObject{{"2026-12-06", day}}; // as the dashboard clears
        QVERIFY(m_store->replaceDocument(QJsonDocument(document).toJson()));
        bumpPopup("2026-12-06", PanelEvent::Shown);
        QVERIFY(pushNow());

        // Expected: the later state of 0700 on top of the other writer's 0800 if there was one,
        // and two shown events in all.
        QJsonObject expectedDay = onlineInBetween ? obj(j("{'0800':{'c':'online'}}")) : QJsonObject();
        if (!later.isEmpty())
            expectedDay["0700"] = QJsonObject{{"c", later}};
        const QJsonObject expected{{"categories", QJsonArray()},
                                   {"days", expectedDay.isEmpty() ? QJsonObject() : QJsonObject{{"2026-12-06", expectedDay}}},
                                   {"meta", obj(j("{'popups':{'2026-12-06':{'shown':2}}}"))}};
        QCOMPARE(obj(readFile(dataPath())), expected);
        QCOMPARE(rowContent("u-1"), expected);
        // Recognising its own landed write, the account raises no conflict and leaves no conflict
        // backup.
        QVERIFY(backups("conflit-*").isEmpty());
        QVERIFY(!QFile::exists(m_dir->filePath("sent-writes.json"))); // the outcome is known
        // Only the changes travelled; or, after one try that found no
        // change log, only whole rows.
        QCOMPARE(m_backend->requestsTo("/rest/v1/donnees", "PATCH").isEmpty(), changeLog);
        if (!changeLog)
            QCOMPARE(m_backend->requestsTo("/rest/v1/rpc/apply_changes").size(), 1);
    }

    void exchangesRunOneAtATime()
    {
        signIn();
        writeData(j("{'days':{}}"));
        QList<bool> results;
        // Each push is asked before the entry written after it, so the pushes and the scheduled
        // exchanges overlap.
        for (const char *slot : {"0700", "0730", "0800"}) {
            m_compte->pousser([&](bool ok) { results.append(ok); });
            writeEntry("2026-12-06", slot, "x");
        }
        QTRY_COMPARE(results, (QList<bool>{true, true, true}));
        QTRY_VERIFY(!m_compte->syncEnAttente() && !m_compte->exchangeRunning());
        // The backend never had two requests open at once.
        QCOMPARE(m_backend->maxOpenRequests, 1);
        QCOMPARE(rowContent("u-1"), obj(readFile(dataPath())));
        // All three half hours reached both the file and the row.
        QCOMPARE(obj(readFile(dataPath())).value("days")["2026-12-06"].toObject().size(), 3);
    }

    void pushFailsWithoutSessionOrReadableFile()
    {
        writeData("{}");
        // Without a session file, the push fails without any request.
        QVERIFY(!pushNow());
        signIn();
        // Signed in, a file that is not JSON stops the exchange before any write, and the file is
        // left as it was.
        writeData("not json");
        QVERIFY(!pushNow());
        QCOMPARE(writes().size(), 0);
        QCOMPARE(readFile(dataPath()), QByteArray("not json"));
        QVERIFY(g_log.contains("Quira sync : fichier de données illisible, rien n’est échangé"));
    }

    void pullWithoutTokenSaysSo()
    {
        signIn();
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            // The refresh fails with 503, so no access token can be had.
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{503, {}};
            return std::nullopt;
        };
        m_compte->tirer();
        QTRY_VERIFY(g_log.contains("Quira tirer : pas de jeton"));
        // The pull stops before any table request.
        QCOMPARE(m_backend->requestsTo("/rest/").size(), 0);
    }

    void noPullWhileAnExchangeIsScheduled()
    {
        signIn();
        writeData("{}");
        m_compte->planifier();
        QVERIFY(m_compte->syncEnAttente());
        // While the exchange is scheduled, the pull sends nothing; within 100 ms, less than the
        // 300 ms debounce, not even the refresh leaves.
        m_compte->tirer();
        settle(100ms);
        QCOMPARE(m_backend->requests.size(), 0);
        QTRY_COMPARE(writes().size(), 1);
        QVERIFY(!m_compte->syncEnAttente());
    }

    // ---- Debounce and periodic pull ----

    void debounce()
    {
        signIn();
        writeData("{}");
        QVERIFY(pushNow()); // the token is cached: exchanges below leave at once
        m_backend->requests.clear();

        QElapsedTimer clock;
        clock.start();
        qint64 startedAt = -1;
        // Records when the first request of the burst arrives, measured from the clock started
        // just before the writes.
        connect(m_backend.get(), &StandInBackend::requestReceived, this, [&] {
            if (startedAt < 0)
                startedAt = clock.elapsed();
        });
        writeEntry("2026-12-06", "0700", "x");
        m_compte->planifier();
        // A second call 100 ms into the burst.
        QTest::qWait(100);
        m_compte->planifier();
        QTRY_COMPARE(writes().size(), 1);
        QVERIFY2(startedAt >= 300, qPrintable(QString::number(startedAt))); // not before the debounce
        settle(500ms);
        // Over the following 500 ms exactly one version check arrives.
        QCOMPARE(versionChecks().size(), 1);

        writeEntry("2026-12-06", "0730", "x");
        m_compte->planifier(); // after the exchange started: a new burst
        QTRY_COMPARE(writes().size(), 2);
    }

    void planifierWithoutSessionDoesNothing()
    {
        writeData("{}");
        m_compte->planifier();
        QVERIFY(!m_compte->syncEnAttente());
        settle(500ms);
        QCOMPARE(m_backend->requests.size(), 0);
    }

    void periodicPull()
    {
        // The third duration is shortened to 700 ms, and the test then waits for repeated version
        // checks within the default time-outs.
        make({300ms, 200ms, 700ms, 1500ms});
        writeData("{}");
        m_compte->demarrerVeille(); // signed out: no timer
        QVERIFY(!m_compte->pullTimerStarted());

        signIn();
        for (int i = 0; i < 3; ++i) // start, password sign-in, Google sign-in
            m_compte->demarrerVeille();
        QVERIFY(m_compte->pullTimerStarted());
        // Repeated calls leave exactly one QTimer child on the account.
        QCOMPARE(m_compte->findChildren<QTimer *>().size(), 1);
        QTRY_COMPARE(writes().size(), 1);         // the first check of the run reads, then inserts
        QTRY_COMPARE(versionChecks().size(), 1);  // then the version alone
        // A second version check shows that the pull repeats.
        QTRY_COMPARE(versionChecks().size(), 2);

        m_compte->deconnecter();
        // After the sign-out, the first wait lets any work under way finish; the second wait,
        // longer than the 700 ms interval, must see no request.
        settle(1000ms);
        const qsizetype whileSignedOut = m_backend->requests.size();
        settle(800ms);
        QCOMPARE(m_backend->requests.size(), whileSignedOut);

        // A session file written again is picked up without another demarrerVeille call, and
        // requests resume.
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QTRY_VERIFY(m_backend->requests.size() > whileSignedOut);
    }

    // ---- Sign-in merge and accounts ----

    // The account's categories come first and its version of a shared id
    // wins; a half hour both hold keeps this machine's answer unless the
    // account's copy is dated after the file's last change (an upgrade, a
    // machine long off while the online dashboard was used).
    void firstSignInMergesTheFileIntoTheAccount_data()
    {
        // The row's version is exactly 07:00:00. A file last changed in that same second keeps
        // this machine's A, so a tie goes to the file; one second earlier, the account's B wins.
        QTest::addColumn<QDateTime>("fileChanged");
        QTest::addColumn<QString>("kept");
        QTest::newRow("file changed after the account") << utc(7, 0, 0) << "A";
        QTest::newRow("account changed after the file") << utc(6, 59, 59) << "B";
    }
    void firstSignInMergesTheFileIntoTheAccount()
    {
        QFETCH(QDateTime, fileChanged);
        QFETCH(QString, kept);
        m_backend->addUser("a@x", "pw", "u-1");
        // The file and the row share category y and half hour 0930, and each holds entries, a
        // popup counter and a top-level key of its own.
        writeData(j("{'categories':[{'id':'y','name':'local'},{'id':'z'}],"
                    "'days':{'2026-12-05':{'0930':{'c':'A'}},'2026-12-01':{'0700':{'c':'L'}}},"
                    "'meta':{'popups':{'2026-12-05':{'shown':1}}},'mine':true}"),
                  fileChanged);
        m_backend->setRow("u-1", obj(j("{'categories':[{'id':'x'},{'id':'y','name':'remote'}],"
                                       "'days':{'2026-12-05':{'0930':{'c':'B'},'1000':{'c':'C'}},'2026-12-04':{'0800':{'c':'R'}}},"
                                       "'meta':{'popups':{'2026-12-05':{'shown':7},'2026-12-04':{'scored':2}}},'theirs':true}")),
                          "2026-12-06T07:00:00.000000+00:00");
        // No completion is checked; the write count and exchangeRunning show when the merge is
        // done.
        m_compte->connecter("a@x", "pw", [](std::optional<QString>) {});
        QTRY_COMPARE(writes().size(), 1);
        QTRY_VERIFY(!m_compte->exchangeRunning());
        // The account's categories come first with its name for y, then z; every day from both
        // sides is kept; the shown count is the account's 7, not a sum; both top-level keys of
        // their own survive.
        const QByteArray expected = j("{'categories':[{'id':'x'},{'id':'y','name':'remote'},{'id':'z'}],"
                                      "'days':{'2026-12-01':{'0700':{'c':'L'}},'2026-12-04':{'0800':{'c':'R'}},"
                                      "'2026-12-05':{'0930':{'c':'%1'},'1000':{'c':'C'}}},"
                                      "'meta':{'popups':{'2026-12-04':{'scored':2},'2026-12-05':{'shown':7}}},'mine':true,'theirs':true}")
                                        .replace("%1", kept.toUtf8());
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
        // One compressed backup of the file before the merge.
        QCOMPARE(backups("data-*.json.gz").size(), 1);
        // The losing answer is kept in the backups.
        const QStringList aside = backups(kept == "A" ? "conflit-compte-*.json" : "conflit-machine-*.json");
        QCOMPARE(aside.size(), 1);
        QVERIFY(readFile(aside.first()).contains(kept == "A" ? "\"B\"" : "\"A\""));
    }

    // The first start after an upgrade: signed in, no agreed copy yet. An
    // answer changed online while this machine was off is not overridden.
    void anUpgradeKeepsTheOnlineEditsMadeMeanwhile()
    {
        signIn();
        // The file was last changed an hour before the row's version, and no agreed copy exists
        // yet.
        writeData(j("{'days':{'2026-12-05':{'0930':{'c':'before'},'1000':{'c':'here'}}}}"), utc(6, 0, 0));
        m_backend->setRow("u-1", obj(j("{'days':{'2026-12-05':{'0930':{'c':'online'},'1000':{'c':'here'}}}}")),
                          "2026-12-06T07:00:00.000000+00:00");
        QVERIFY(pushNow());
        const QByteArray expected = j("{'days':{'2026-12-05':{'0930':{'c':'online'},'1000':{'c':'here'}}}}");
        // The online answer for 0930 replaces "before" in both the file and the row.
        QCOMPARE(compact(readFile(dataPath())), expected);
        QCOMPARE(compact(rowContent("u-1")), expected);
    }

    // What the exchange does with a file that last agreed with some account.
    void accountSwitchStep_data()
    {
        using AccountSwitch::Choice, AccountSwitch::Step;
        // Rows give the user the file last agreed with, an earlier answer if any, and the step
        // expected for the signed-in u-2. With no agreed user, or u-2 itself, the step is Exchange
        // whatever the answer; with u-1 it is Ask until answered, Merge for AddAnswers and
        // SetAside for KeepAside.
        QTest::addColumn<std::optional<QString>>("agreedWith");
        QTest::addColumn<std::optional<Choice>>("choice");
        QTest::addColumn<Step>("step");
        const std::optional<QString> none, same = QString("u-2"), other = QString("u-1");
        QTest::newRow("never agreed: the first exchange merges") << none << std::optional<Choice>() << Step::Exchange;
        QTest::newRow("never agreed, an old answer changes nothing") << none << std::optional(Choice::KeepAside) << Step::Exchange;
        QTest::newRow("this account's file") << same << std::optional<Choice>() << Step::Exchange;
        QTest::newRow("this account's file, an old answer changes nothing") << same << std::optional(Choice::AddAnswers) << Step::Exchange;
        QTest::newRow("another account's, unanswered") << other << std::optional<Choice>() << Step::Ask;
        QTest::newRow("another account's, add") << other << std::optional(Choice::AddAnswers) << Step::Merge;
        QTest::newRow("another account's, keep aside") << other << std::optional(Choice::KeepAside) << Step::SetAside;
    }
    void accountSwitchStep()
    {
        QFETCH(std::optional<QString>, agreedWith);
        QFETCH(std::optional<AccountSwitch::Choice>, choice);
        QFETCH(AccountSwitch::Step, step);
        // step depends only on these three values; no account or backend takes part.
        QCOMPARE(AccountSwitch::step(agreedWith, "u-2", choice), step);
    }

    // Signing in to another account never uploads the first account's
    // answers without the user's word: the sign-in asks, and nothing moves
    // until the answer. Kept aside, the file goes into the backups and the
    // new account's copy takes its place; added, the account gets them as a
    // first exchange merges.
    void anotherAccountGetsThisFilesAnswersOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("rowExists");
        QTest::addColumn<bool>("google");
        QTest::newRow("keep aside, the other account has a row") << false << true << false;
        QTest::newRow("keep aside, the other account is new") << false << false << false;
        QTest::newRow("keep aside, Google sign-in") << false << true << true;
        QTest::newRow("add, the other account has a row") << true << true << false;
        QTest::newRow("add, the other account is new") << true << false << false;
        QTest::newRow("add, Google sign-in") << true << true << true;
    }
    void anotherAccountGetsThisFilesAnswersOnlyWhenAsked()
    {
        QFETCH(bool, add);
        QFETCH(bool, rowExists);
        QFETCH(bool, google);
        signIn();
        const QByteArray first = j("{'days':{'2026-12-06':{'0700':{'c':'first account'}}}}");
        writeData(first);
        QVERIFY(pushNow());
        // Signed out, with the file agreed with u-1.
        m_compte->deconnecter();

        if (rowExists)
            m_backend->setRow("u-2", obj(j("{'days':{'2026-12-01':{'0700':{'c':'second account'}}}}")), "2026-12-06T07:00:00Z");
        std::unique_ptr<QSignalSpy> asked;
        // On the Google path openGoogle rebuilds m_compte, so in both branches the spy is made
        // after the account exists, and the recorded requests are cleared just before the sign-in.
        if (google) {
            m_backend->addUser("b@x", "", "u-2", /*withEmail=*/false);
            const QString code = openGoogle("u-2");
            asked = std::make_unique<QSignalSpy>(m_compte.get(), &CompteSync::accountSwitchAsked);
            m_backend->requests.clear();
            QVERIFY(m_compte->terminerGoogle(code, [](bool) {}));
        } else {
            m_backend->addUser("b@x", "pw", "u-2");
            asked = std::make_unique<QSignalSpy>(m_compte.get(), &CompteSync::accountSwitchAsked);
            m_backend->requests.clear();
            m_compte->connecter("b@x", "pw", [](std::optional<QString>) {});
        }
        QTRY_COMPARE(asked->size(), 1);
        // The question carries the new account's email, which is empty for a Google user created
        // without one.
        QCOMPARE(asked->first().first().toString(), google ? "" : "b@x");
        QTRY_VERIFY(!m_compte->exchangeRunning());
        // Unanswered: nothing goes up, the file stays, and the row is not read again.
        QVERIFY(m_compte->accountSwitchPending());
        // While the question is unanswered, a push fails without reading the row again, writing,
        // touching the file or setting anything aside, and the agreed copy stays u-1's.
        const qsizetype readsBefore = reads().size();
        std::optional<bool> pushed;
        m_compte->pousser([&](bool ok) { pushed = ok; });
        QTRY_VERIFY(pushed.has_value());
        QVERIFY(!*pushed);
        QCOMPARE(reads().size(), readsBefore);
        QCOMPARE(writes().size(), 0);
        QCOMPARE(readFile(dataPath()), first);
        QVERIFY(backups("autre-compte-*.json").isEmpty());
        QCOMPARE(agreed().userId, "u-1");

        m_compte->answerAccountSwitch(add ? AccountSwitch::Choice::AddAnswers : AccountSwitch::Choice::KeepAside);
        // Once its exchange ends, the answer makes the agreed copy u-2's; the question was asked
        // only once, and u-1's row is untouched.
        QTRY_VERIFY(agreedOrNothing() && agreedOrNothing()->userId == "u-2");
        QTRY_VERIFY(!m_compte->exchangeRunning());
        QVERIFY(!m_compte->accountSwitchPending());
        QCOMPARE(asked->size(), 1);
        // first has no spaces, so it already equals its compact form.
        QCOMPARE(compact(rowContent("u-1")), first);
        if (rowExists) {
            QVERIFY(readFile(dataPath()).contains("second account"));
            QVERIFY(compact(rowContent("u-2")).contains("second account"));
        }
        if (add) {
            // Added: the first account's answers reach both the file and u-2's row, and nothing is
            // set aside.
            QVERIFY(readFile(dataPath()).contains("first account"));
            QVERIFY(compact(rowContent("u-2")).contains("first account"));
            QVERIFY(backups("autre-compte-*.json").isEmpty());
            return;
        }
        // Kept aside: nothing of the first account is written, kept in u-2's row or left in the
        // file, and the backup holds the file's exact bytes.
        for (const BackendRequest &write : writes())
            QVERIFY(!write.body.contains("first account"));
        QVERIFY(!compact(rowContent("u-2")).contains("first account"));
        QVERIFY(!readFile(dataPath()).contains("first account"));
        const QStringList aside = backups("autre-compte-*.json");
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(aside.first()), first);
    }

    void anUnreadableFileIsLeftAlone()
    {
        m_backend->addUser("a@x", "pw", "u-1");
        writeData("not json");
        m_backend->setRow("u-1", obj(j("{'days':{}}")), "2026-12-06T07:00:00Z");
        m_compte->connecter("a@x", "pw", [](std::optional<QString>) {});
        // The sign-in reads the row once and then stops at the unreadable file, with no write and
        // the file left untouched.
        QTRY_COMPARE(reads().size(), 1);
        QTRY_VERIFY(!m_compte->exchangeRunning());
        QCOMPARE(readFile(dataPath()), QByteArray("not json"));
        QCOMPARE(writes().size(), 0);
    }

    // ---- Secrets ----

    void noSecretReachesTheLog()
    {
        // Taken first because openGoogle rebuilds the account; the code is answered later in the
        // same run.
        const QString googleCode = openGoogle(); // answered by the Google sign-in below
        m_backend->addUser("a@x", "correct-horse-battery", "u-1");
        writeData("{}");
        auto signInWith = [&](const QString &password) {
            std::optional<std::optional<QString>> result;
            m_compte->connecter("a@x", password, [&](std::optional<QString> e) { result = e; });
            QTRY_VERIFY(result.has_value());
        };
        // A refused password sign-in, then a successful one with its merge and push.
        signInWith("wrong-staple-secret");
        signInWith("correct-horse-battery");
        QTRY_COMPARE(writes().size(), 1);
        QTRY_VERIFY(!m_compte->exchangeRunning());
        m_compte->tirer();
        QTRY_COMPARE(versionChecks().size(), 1);
        m_backend->addUser("g@x", "", "g-1");
        std::optional<bool> google;
        m_compte->terminerGoogle(googleCode, [&](bool ok) { google = ok; });
        QTRY_VERIFY(google.has_value());
        // The Google account differs from u-1, so the switch question has to be answered before
        // the second write.
        QTRY_VERIFY(m_compte->accountSwitchPending()); // the file was u-1's
        m_compte->answerAccountSwitch(AccountSwitch::Choice::AddAnswers);
        QTRY_COMPARE(writes().size(), 2);
        m_compte->deconnecter();
        // A refresh token that the backend never issued makes this push fail.
        QVERIFY(SessionFile::write(sessionPath(), {"rt-stale-secret", "u-1", "a@x"}));
        QVERIFY(!pushNow());
        // With a valid token, every table request gets a 500, so this push fails too.
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.path().startsWith("/rest/"))
                return BackendResponse{500, {}};
            return std::nullopt;
        };
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QVERIFY(!pushNow());

        // The log must hold at least six lines, and none may contain either password, a token
        // prefix, a bearer header or the quoted refresh_token key.
        QVERIFY(g_log.size() >= 6);
        for (const QString &line : std::as_const(g_log)) {
            for (const char *secret : {"correct-horse", "wrong-staple", "rt-", "at-", "Bearer", "refresh_token\""})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        }
    }
};

// Builds a main without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCompteSync)
#include "tst_comptesync.moc"
