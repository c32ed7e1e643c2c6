// The account object and the sync engine against the stand-in backend, over
// real sockets on 127.0.0.1.
#include "CompteSync.h"
#include "Langue.h"
#include "StandInBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

using namespace std::chrono_literals;

static const QByteArray kKey = "stand-in-publishable-key";
static QStringList g_log;
static QtMessageHandler g_previousHandler = nullptr;

static void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// JSON written with single quotes, to keep the tables readable.
static QByteArray j(const char *text)
{
    QByteArray json(text);
    return json.replace('\'', '"');
}

static QJsonObject obj(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

static QDateTime utc(int h, int m, int s)
{
    return QDateTime(QDate(2026, 12, 6), QTime(h, m, s), Qt::UTC);
}

class TestCompteSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInBackend> m_backend;
    std::unique_ptr<CompteSync> m_compte;
    std::optional<QDateTime> m_frozenClock;

    QString dataPath() const { return m_dir->filePath("data.json"); }
    QString sessionPath() const { return m_dir->filePath("session.json"); }

    void make(SyncSettings durees = {300ms, 200ms, 1000ms, 1500ms}, std::function<void(const QUrl &)> opener = {})
    {
        CompteSync::Configuration c;
        c.supabaseURL = m_backend->url();
        c.supabaseAnonKey = QString::fromLatin1(kKey);
        c.sessionFileURL = sessionPath();
        c.store = DataStore(dataPath(), {});
        c.durees = durees;
        c.ouvrirNavigateur = std::move(opener);
        c.horloge = [this] { return m_frozenClock.value_or(QDateTime::currentDateTimeUtc()); };
        m_compte = std::make_unique<CompteSync>(std::move(c));
    }

    void writeData(const QByteArray &bytes, const QDateTime &modified = {})
    {
        QFile file(dataPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (modified.isValid()) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }

    QByteArray readFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A stored session for user u-1, as a earlier run would have left it.
    void signIn()
    {
        m_backend->addUser("a@x", "pw", "u-1");
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
    }

    QList<BackendRequest> refreshes() const { return m_backend->requestsTo("/auth/v1/token?grant_type=refresh_token"); }
    QList<BackendRequest> pushes() const { return m_backend->requestsTo("/rest/v1/donnees", "POST"); }
    QList<BackendRequest> pulls() const { return m_backend->requestsTo("/rest/v1/donnees?select=contenu,updated_at"); }

    bool pushNow()
    {
        std::optional<bool> result;
        m_compte->pousser([&](bool ok) { result = ok; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
            return false;
        return *result;
    }

    void settle(std::chrono::milliseconds d = 150ms) { QTest::qWait(int(d.count())); }

private Q_SLOTS:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureLog); }

    void init()
    {
        g_log.clear();
        m_frozenClock.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_backend = std::make_unique<StandInBackend>(kKey);
        QVERIFY(m_backend->listen());
        make();
    }

    void cleanup()
    {
        m_compte.reset();
        m_backend.reset();
        m_dir.reset();
        enregistrerLangue("auto");
    }

    // ---- Sign-in ----

    void signInStoresTheSessionThenMergesAndPushes()
    {
        m_backend->addUser("a@x", "pw", "u-1");
        const QByteArray local = j("{'days':{'2026-12-05':{'0930':{'c':'A'}}}}");
        writeData(local);
        std::optional<std::optional<QString>> result;
        m_compte->connecter("a@x", "pw", [&](std::optional<QString> e) { result = e; });
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::nullopt);
        QTRY_COMPARE(pushes().size(), 1);

        const QList<BackendRequest> &r = m_backend->requests;
        QCOMPARE(r.size(), 4);
        QCOMPARE(r[0].method, "POST");
        QCOMPARE(r[0].target, "/auth/v1/token?grant_type=password");
        QCOMPARE(r[0].body, j("{'email':'a@x','password':'pw'}"));
        QCOMPARE(r[0].header("content-type"), "application/json");
        QCOMPARE(r[0].header("apikey"), kKey);
        QVERIFY(!r[0].headers.contains("authorization"));
        QCOMPARE(r[1].target, "/auth/v1/token?grant_type=refresh_token");
        QCOMPARE(r[2].method, "GET");
        QCOMPARE(r[2].target, "/rest/v1/donnees?select=contenu");
        QVERIFY(r[2].header("authorization").startsWith("Bearer at-"));
        QCOMPARE(r[3].target, "/rest/v1/donnees?on_conflict=user_id&select=updated_at");

        // The refresh rotated the token: the file keeps the newest.
        const QString usedAtSignIn = obj(r[1].body).value("refresh_token").toString();
        const auto stored = m_compte->session();
        QVERIFY(stored);
        QCOMPARE(stored->userId, "u-1");
        QCOMPARE(stored->email, "a@x");
        QVERIFY(stored->refreshToken != usedAtSignIn);
        QVERIFY(stored->refreshToken.startsWith("rt-"));

        // No remote row: the local file is left byte for byte, and is what went out.
        QCOMPARE(readFile(dataPath()), local);
        QCOMPARE(obj(r[3].body).value("contenu").toObject(), obj(local));
        QVERIFY(!QDir(m_dir->filePath("backups")).exists());
    }

    // The completion already sees the account as signed in, not as waiting
    // for a reconnection: the menu is titled from it right away.
    void signInEndsAReconnection()
    {
        signIn();
        writeData("{}");
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{401, j("{'error':'invalid_grant'}")};
            return std::nullopt;
        };
        QVERIFY(!pushNow());
        QVERIFY(m_compte->reconnexionRequise());
        m_backend->script = {};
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
        enregistrerLangue(language);
        m_backend->addUser("a@x", "pw", "u-1");
        if (status != 0) {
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
            QCOMPARE(m_compte->session(), std::optional(Session{"rt-x", "u-9", "a@x"}));
        } else {
            QCOMPARE(*result, std::optional(message));
            QCOMPARE(m_compte->session(), std::nullopt);
            settle();
            QCOMPARE(m_backend->requests.size(), 1); // no merge, no push
        }
    }

    void signInWithoutBackendGivesTheDefaultText()
    {
        const quint16 closedPort = m_backend->port();
        m_backend.reset(); // nothing listens there any more
        CompteSync::Configuration c;
        c.supabaseURL = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
        c.sessionFileURL = sessionPath();
        CompteSync compte(c);
        std::optional<std::optional<QString>> result;
        compte.connecter("a@x", "pw", [&](std::optional<QString> e) { result = e; });
        QTRY_VERIFY(result.has_value());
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
        QCOMPARE(refreshes().size(), 1);
        QCOMPARE(pushes().size(), 3);
        const QByteArray bearer = pushes()[0].header("authorization");
        for (const BackendRequest &push : pushes())
            QCOMPARE(push.header("authorization"), bearer);
    }

    void refusedRefresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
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
        m_backend->script = [=](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{status, j("{'error':'invalid_grant','error_description':'Invalid Refresh Token'}"), 40};
            return std::nullopt;
        };
        QSignalSpy changes(m_compte.get(), &CompteSync::quiraCompteChange);
        int failures = 0;
        for (int i = 0; i < 3; ++i)
            m_compte->pousser([&](bool ok) { failures += ok ? 100 : 1; });
        QTRY_COMPARE(failures, 3);

        // One after another: three requests, never two at once.
        QCOMPARE(refreshes().size(), 3);
        QCOMPARE(m_backend->maxOpenRequests, 1);
        QCOMPARE(pushes().size(), 0);
        const QString line = QStringLiteral("Quira sync : refresh token refusé (HTTP %1), reconnexion requise").arg(status);
        QCOMPARE(g_log.count(line), refused ? 3 : 0);
        QCOMPARE(changes.size(), refused ? 3 : 0);
        QCOMPARE(m_compte->reconnexionRequise(), refused);
        QCOMPARE(readFile(sessionPath()), sessionBefore);

        // A successful refresh clears the flag.
        m_backend->script = {};
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QVERIFY(pushNow());
        QVERIFY(!m_compte->reconnexionRequise());
    }

    void cachedTokenLifetime_data()
    {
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
        m_backend->expiresIn = expiresIn.isUndefined() ? std::nullopt : std::optional(expiresIn);
        signIn();
        writeData("{}");
        m_frozenClock = utc(7, 0, 0);
        QVERIFY(pushNow());
        m_frozenClock = m_frozenClock->addSecs(laterSeconds);
        QVERIFY(pushNow());
        QCOMPARE(this->refreshes().size(), refreshes);
    }

    void refreshWithoutNewRefreshTokenLeavesTheFileAlone()
    {
        m_backend->rotateRefreshTokens = false;
        signIn();
        writeData("{}");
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
        const qsizetype requestsBefore = m_backend->requests.size();
        m_compte->deconnecter();
        QVERIFY(!QFile::exists(sessionPath()));
        QVERIFY(!m_compte->reconnexionRequise());
        QVERIFY(!pushNow());
        m_compte->tirer();
        m_compte->planifier();
        settle(500ms);
        QCOMPARE(m_backend->requests.size(), requestsBefore);
        m_compte->deconnecter(); // already signed out: harmless

        // The cached token went with the session: another account refreshes its own.
        m_backend->addUser("b@x", "pw", "u-2");
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-2"), "u-2", "b@x"}));
        QVERIFY(pushNow());
        QCOMPARE(refreshes().size(), 2);
        QVERIFY(m_backend->row("u-2"));
    }

    void signOutDuringARefreshIsNotUndone()
    {
        signIn();
        writeData("{}");
        StandInBackend *backend = m_backend.get();
        m_backend->script = [backend](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (!r.target.endsWith("grant_type=refresh_token"))
                return std::nullopt;
            const QJsonObject body{{"access_token", backend->issueAccessToken("u-1")}, {"expires_in", 3600},
                                   {"refresh_token", backend->issueRefreshToken("u-1")}};
            return BackendResponse{200, QJsonDocument(body).toJson(QJsonDocument::Compact), 200};
        };
        std::optional<bool> result;
        m_compte->pousser([&](bool ok) { result = ok; });
        QTRY_COMPARE(refreshes().size(), 1);
        m_compte->deconnecter(); // while the refresh is on its way
        QTRY_VERIFY(result.has_value());
        // The rotated token is not written back: the account stays signed out.
        QVERIFY(!QFile::exists(sessionPath()));
        QCOMPARE(m_compte->session(), std::nullopt);
    }

    // ---- Google ----

    void googleSignInAddress()
    {
        QUrl opened;
        make({}, [&](const QUrl &url) { opened = url; });
        m_compte->ouvrirConnexionGoogle();
        QCOMPARE(opened.toString(QUrl::FullyEncoded),
                 m_backend->url() + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A8787%2Fauth%2Fgoogle");
    }

    void googleHandOver()
    {
        m_backend->addUser("g@x", "", "g-1", /*withEmail=*/false);
        m_backend->setRow("g-1", obj(j("{'days':{'2026-12-04':{'0700':{'c':'R'}}}}")), "2026-12-06T07:00:00+00:00");
        writeData(j("{'days':{}}"));
        const QString access = m_backend->issueAccessToken("g-1");
        const QString refresh = m_backend->issueRefreshToken("g-1");
        QStringList events;
        connect(m_compte.get(), &CompteSync::quiraCompteChange, this, [&] { events << "notification"; });
        m_compte->terminerGoogle(access, refresh, [&](bool ok) { events << (ok ? "true" : "false"); });
        QTRY_COMPARE(pushes().size(), 1);
        QCOMPARE(events, (QStringList{"true", "notification"}));
        QCOMPARE(m_compte->session(), std::optional(Session{refresh, "g-1", ""}));
        QVERIFY(m_compte->veilleDemarree());

        const BackendRequest lookup = m_backend->requests.first();
        QCOMPARE(lookup.method, "GET");
        QCOMPARE(lookup.target, "/auth/v1/user");
        QCOMPARE(lookup.header("authorization"), "Bearer " + access.toUtf8());
        QCOMPARE(lookup.header("apikey"), kKey);
        QVERIFY(!lookup.headers.contains("content-type"));
        QVERIFY(lookup.body.isEmpty());
        // The handed-over token is used as it is: no refresh for the merge and the push.
        QCOMPARE(refreshes().size(), 0);
        QCOMPARE(obj(readFile(dataPath())).value("days").toObject().keys(), QStringList{"2026-12-04"});
    }

    void googleHandOverFailure()
    {
        QSignalSpy changes(m_compte.get(), &CompteSync::quiraCompteChange);
        std::optional<bool> result;
        m_compte->terminerGoogle("at-forged", "rt-forged", [&](bool ok) { result = ok; });
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, false);
        QCOMPARE(m_compte->session(), std::nullopt);
        QVERIFY(!m_compte->veilleDemarree());
        settle();
        QCOMPARE(changes.size(), 0);
        QCOMPARE(m_backend->requests.size(), 1);
    }

    // ---- Push ----

    void pushRequest()
    {
        signIn();
        const QByteArray local = j("{'categories':[{'id':'x'}],'days':{'2026-12-05':{'0930':{'c':'x','d':'note'}}}}");
        writeData(local);
        QVERIFY(pushNow());
        QCOMPARE(pushes().size(), 1);
        const BackendRequest push = pushes().first();
        QCOMPARE(push.target, "/rest/v1/donnees?on_conflict=user_id&select=updated_at");
        QCOMPARE(push.header("apikey"), kKey);
        QVERIFY(push.header("authorization").startsWith("Bearer at-"));
        QCOMPARE(push.header("content-type"), "application/json");
        QCOMPARE(push.header("prefer"), "resolution=merge-duplicates,return=representation");
        QCOMPARE(push.body, QJsonDocument(obj(push.body)).toJson(QJsonDocument::Compact)); // compact
        const QJsonObject body = obj(push.body);
        QCOMPARE(body.keys(), (QStringList{"contenu", "updated_at", "user_id"}));
        QCOMPARE(body.value("user_id").toString(), "u-1");
        QCOMPARE(body.value("contenu").toObject(), obj(local));
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(body.value("updated_at").toString()).hasMatch());

        const QString version = m_backend->row("u-1")->updatedAt;
        QCOMPARE(m_compte->derniereVersionVue(), std::optional(version));
        QVERIFY(g_log.contains("Quira sync : poussé (version " + version + ")"));
    }

    void pushFailures_data()
    {
        QTest::addColumn<QByteArray>("dataFile"); // null: no file
        QTest::addColumn<int>("status");           // 0: real routes, -1: no answer, -2: a 200 cut mid-answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("logLine");      // empty: none
        QTest::addColumn<bool>("sent");
        QTest::newRow("500") << QByteArray("{}") << 500 << j("{'message':'boom'}") << false << "Quira sync : échec HTTP 500" << true;
        QTest::newRow("300") << QByteArray("{}") << 300 << QByteArray() << false << "Quira sync : échec HTTP 300" << true;
        QTest::newRow("no answer before the time-out") << QByteArray("{}") << -1 << QByteArray() << false << "Quira sync : échec HTTP -1" << true;
        QTest::newRow("200 cut mid-answer") << QByteArray("{}") << -2 << j("[{'updated_at':'2026-12-06T10:00:00.000000+00:00'}]") << false << "" << true;
        QTest::newRow("204 without a body") << QByteArray("{}") << 204 << QByteArray() << true << "" << true;
        QTest::newRow("data file not JSON") << QByteArray("{oops") << 0 << QByteArray() << false << "" << false;
        QTest::newRow("data file an array") << QByteArray("[1,2]") << 0 << QByteArray() << false << "" << false;
        QTest::newRow("no data file") << QByteArray() << 0 << QByteArray() << false << "" << false;
    }
    void pushFailures()
    {
        QFETCH(QByteArray, dataFile);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, logLine);
        QFETCH(bool, sent);
        signIn();
        if (!dataFile.isNull())
            writeData(dataFile);
        if (status != 0) {
            m_backend->script = [=](const BackendRequest &r) -> std::optional<BackendResponse> {
                if (r.method == "POST" && r.path() == "/rest/v1/donnees") {
                    if (status == -2)
                        return BackendResponse{200, body, 0, false, true};
                    return status < 0 ? BackendResponse{0, {}, 0, true} : BackendResponse{status, body};
                }
                return std::nullopt;
            };
        }
        QCOMPARE(pushNow(), ok);
        QCOMPARE(pushes().size(), sent ? 1 : 0);
        if (!logLine.isEmpty())
            QVERIFY2(g_log.contains(logLine), qPrintable(g_log.join(" | ")));
        QCOMPARE(m_compte->derniereVersionVue(), std::nullopt);
    }

    void pushWithoutSession()
    {
        writeData("{}");
        QVERIFY(!pushNow());
        QCOMPARE(m_backend->requests.size(), 0);
    }

    // ---- Pull ----

    void firstPull_data()
    {
        QTest::addColumn<QByteArray>("remoteRow");  // empty: no row
        QTest::addColumn<QDateTime>("fileModified");
        QTest::addColumn<QString>("outcome");       // "pushed", "replaced", "kept"
        const QByteArray row = j("{'contenu':{'days':{'2026-12-06':{'0700':{'c':'R'}}}},'updated_at':'2026-12-06T07:00:00.123456+00:00'}");
        QTest::newRow("no remote row") << QByteArray() << utc(6, 0, 0) << "pushed";
        QTest::newRow("file modified at the remote second") << row << utc(7, 0, 0) << "pushed";
        QTest::newRow("file modified later") << row << utc(9, 0, 0) << "pushed";
        QTest::newRow("file modified a second before") << row << utc(6, 59, 59) << "replaced";
        QTest::newRow("remote date unreadable")
            << j("{'contenu':{'days':{'2026-12-06':{'0700':{'c':'R'}}}},'updated_at':'hier'}") << utc(9, 0, 0) << "replaced";
        QTest::newRow("remote contenu null") << j("{'contenu':null,'updated_at':'2026-12-07T00:00:00Z'}") << utc(6, 0, 0) << "kept";
        QTest::newRow("remote contenu an array") << j("{'contenu':[1],'updated_at':'2026-12-07T00:00:00Z'}") << utc(6, 0, 0) << "kept";
        QTest::newRow("remote contenu a number") << j("{'contenu':3,'updated_at':'2026-12-07T00:00:00Z'}") << utc(6, 0, 0) << "kept";
    }
    void firstPull()
    {
        QFETCH(QByteArray, remoteRow);
        QFETCH(QDateTime, fileModified);
        QFETCH(QString, outcome);
        signIn();
        const QByteArray local = j("{'days':{'2026-12-05':{'0930':{'c':'L'}}}}");
        writeData(local, fileModified);
        if (!remoteRow.isEmpty()) {
            const QJsonObject r = obj(remoteRow);
            m_backend->setRow("u-1", r.value("contenu"), r.value("updated_at").toString());
        }
        m_compte->tirer();
        QTRY_COMPARE(pulls().size(), 1);
        settle(300ms);
        QCOMPARE(pushes().size(), outcome == "pushed" ? 1 : 0);
        if (remoteRow.isEmpty())
            QVERIFY(g_log.contains("Quira tirer : HTTP 200, 2 octets"));
        else
            QVERIFY(g_log.contains(QStringLiteral("Quira tirer : version distante %1, vue nil").arg(obj(remoteRow).value("updated_at").toString())));
        const QString replacedLine = "Quira sync : modifications du tableau de bord en ligne rapatriées";
        if (outcome == "replaced") {
            const QJsonObject remote = obj(remoteRow);
            QCOMPARE(readFile(dataPath()), QJsonDocument(remote.value("contenu").toObject()).toJson(QJsonDocument::Indented));
            QCOMPARE(m_compte->derniereVersionVue(), std::optional(remote.value("updated_at").toString()));
            QVERIFY(g_log.contains(replacedLine));
            // The previous version went into the backups first.
            const QStringList backups = QDir(m_dir->filePath("backups")).entryList(QDir::Files);
            QCOMPARE(backups.size(), 1);
            QCOMPARE(Backups(m_dir->filePath("backups")).read(backups.first()).value_or("?"), local);
        } else {
            QCOMPARE(readFile(dataPath()), local);
            QVERIFY(!g_log.contains(replacedLine));
            if (outcome == "kept")
                QCOMPARE(m_compte->derniereVersionVue(), std::nullopt);
        }
    }

    void aPullThatCannotWriteTriesAgainLater()
    {
        signIn();
        const QByteArray local = j("{'days':{}}");
        writeData(local, utc(6, 0, 0));
        m_backend->setRow("u-1", obj(j("{'days':{'2026-12-06':{}}}")), "2026-12-06T07:00:00Z");
        QFile blocker(m_dir->filePath("backups")); // a file where the backups folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_compte->tirer();
        QTRY_VERIFY(g_log.contains("Quira tirer : écriture du fichier de données impossible, nouvel essai au prochain passage"));
        QCOMPARE(readFile(dataPath()), local);
        QCOMPARE(m_compte->derniereVersionVue(), std::nullopt);

        QVERIFY(QFile::remove(m_dir->filePath("backups")));
        m_compte->tirer();
        QTRY_COMPARE(m_compte->derniereVersionVue(), std::optional<QString>("2026-12-06T07:00:00Z"));
        QCOMPARE(obj(readFile(dataPath())).value("days").toObject().keys(), QStringList{"2026-12-06"});
    }

    void laterPullsFollowTheVersionSeen()
    {
        signIn();
        writeData(j("{'days':{}}"));
        QVERIFY(pushNow());
        const QString pushed = *m_compte->derniereVersionVue();

        // The version just pushed: nothing happens, whatever the dates.
        m_compte->tirer();
        QTRY_COMPARE(pulls().size(), 1);
        settle(300ms);
        QCOMPARE(pushes().size(), 1);
        QVERIFY(g_log.contains(QStringLiteral("Quira tirer : version distante %1, vue %1").arg(pushed)));

        // Another version wins even dated long before the file's last change.
        writeData(j("{'days':{'2026-12-06':{}}}"), QDateTime::currentDateTimeUtc().addDays(1));
        m_backend->setRow("u-1", obj(j("{'days':{'2000-01-01':{}}}")), "2000-01-01T00:00:00Z");
        m_compte->tirer();
        QTRY_COMPARE(m_compte->derniereVersionVue(), std::optional<QString>("2000-01-01T00:00:00Z"));
        QCOMPARE(obj(readFile(dataPath())).value("days").toObject().keys(), QStringList{"2000-01-01"});
        QCOMPARE(pushes().size(), 1);
    }

    void pullWithAnErrorAnswerPushesOnFirstPullOnly()
    {
        signIn();
        writeData("{}");
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method == "GET")
                return BackendResponse{500, j("{'message':'down'}")};
            return std::nullopt;
        };
        m_compte->tirer();
        QTRY_COMPARE(pushes().size(), 1);
        QVERIFY(g_log.contains("Quira tirer : HTTP 500, 18 octets"));
        m_compte->tirer(); // a version is now known: no further push
        QTRY_COMPARE(pulls().size(), 2);
        settle(300ms);
        QCOMPARE(pushes().size(), 1);
    }

    void pullWithoutTokenSaysSo()
    {
        signIn();
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{503, {}};
            return std::nullopt;
        };
        m_compte->tirer();
        QTRY_VERIFY(g_log.contains("Quira tirer : pas de jeton"));
        QCOMPARE(pulls().size(), 0);
    }

    void noPullWhileAPushIsScheduled()
    {
        signIn();
        writeData("{}");
        m_compte->planifier();
        QVERIFY(m_compte->syncEnAttente());
        m_compte->tirer();
        settle(100ms);
        QCOMPARE(m_backend->requests.size(), 0);
        QTRY_COMPARE(pushes().size(), 1);
        QVERIFY(!m_compte->syncEnAttente());
    }

    void aChangeMadeDuringAPullIsNotOverwritten()
    {
        signIn();
        const QByteArray local = j("{'days':{'2026-12-06':{'0700':{'c':'new local answer'}}}}");
        writeData(local, utc(6, 0, 0));
        m_backend->setRow("u-1", obj(j("{'days':{}}")), "2026-12-07T00:00:00Z");
        m_backend->script = [this](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method == "GET" && r.target.contains("updated_at")) {
                m_compte->planifier(); // the score panel writes while the pull is on its way
                return BackendResponse{200, j("[{'contenu':{'days':{}},'updated_at':'2026-12-07T00:00:00Z'}]"), 200};
            }
            return std::nullopt;
        };
        m_compte->tirer();
        QTRY_COMPARE(pulls().size(), 1);
        QTRY_COMPARE(pushes().size(), 1);
        QCOMPARE(readFile(dataPath()), local);
        QCOMPARE(obj(pushes().first().body).value("contenu").toObject(), obj(local));
    }

    void aPushCompletedDuringAPullIsNotUndone()
    {
        signIn();
        const QByteArray local = j("{'days':{'2026-12-06':{'0700':{'c':'pushed meanwhile'}}}}");
        writeData(local, utc(6, 0, 0));
        // The pull's answer is the copy from before the push, and arrives after it.
        m_backend->setRow("u-1", obj(j("{'days':{}}")), "2026-12-07T00:00:00Z");
        bool pushed = false;
        m_backend->script = [this, &pushed](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method == "GET" && r.target.contains("updated_at")) {
                m_compte->pousser([&pushed](bool ok) { pushed = ok; });
                return BackendResponse{200, j("[{'contenu':{'days':{}},'updated_at':'2026-12-07T00:00:00Z'}]"), 300};
            }
            return std::nullopt;
        };
        m_compte->tirer();
        QTRY_VERIFY(pushed);
        QTRY_VERIFY(std::any_of(g_log.begin(), g_log.end(), [](const QString &line) {
            return line.startsWith("Quira tirer : version distante 2026-12-07T00:00:00Z");
        }));
        settle(100ms);
        QCOMPARE(readFile(dataPath()), local);
    }

    // ---- Debounce and periodic pull ----

    void debounce()
    {
        signIn();
        writeData("{}");
        QVERIFY(pushNow()); // the token is cached: pushes below leave at once
        m_backend->requests.clear();

        QElapsedTimer clock;
        clock.start();
        qint64 pushedAt = -1;
        connect(m_backend.get(), &StandInBackend::requestReceived, this, [&] {
            if (pushedAt < 0)
                pushedAt = clock.elapsed();
        });
        m_compte->planifier();
        QTest::qWait(100);
        m_compte->planifier();
        QTRY_COMPARE(pushes().size(), 1);
        QVERIFY2(pushedAt >= 300, qPrintable(QString::number(pushedAt))); // not before the debounce
        settle(500ms);
        QCOMPARE(pushes().size(), 1);

        m_compte->planifier(); // after the push started: a new burst
        QTRY_COMPARE(pushes().size(), 2);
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
        make({300ms, 200ms, 700ms, 1500ms});
        writeData("{}");
        m_compte->demarrerVeille(); // signed out: no timer
        QVERIFY(!m_compte->veilleDemarree());

        signIn();
        for (int i = 0; i < 3; ++i) // start, password sign-in, Google sign-in
            m_compte->demarrerVeille();
        QVERIFY(m_compte->veilleDemarree());
        QCOMPARE(m_compte->findChildren<QTimer *>().size(), 1);
        QTRY_COMPARE(pulls().size(), 1);
        QTRY_COMPARE(pulls().size(), 2);

        m_compte->deconnecter();
        settle(1000ms);
        const qsizetype whileSignedOut = pulls().size();
        settle(800ms);
        QCOMPARE(pulls().size(), whileSignedOut);

        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QTRY_VERIFY(pulls().size() > whileSignedOut);
    }

    // ---- Merge at sign-in ----

    void mergeAtSignIn()
    {
        m_backend->addUser("a@x", "pw", "u-1");
        writeData(j("{'categories':[{'id':'y','name':'local'},{'id':'z'}],"
                    "'days':{'2026-12-05':{'0930':{'c':'A'}},'2026-12-01':{'0700':{'c':'L'}}},"
                    "'meta':{'popups':{'2026-12-05':{'shown':1}}},'mine':true}"));
        m_backend->setRow("u-1", obj(j("{'categories':[{'id':'x'},{'id':'y','name':'remote'}],"
                                       "'days':{'2026-12-05':{'0930':{'c':'B'},'1000':{'c':'C'}},'2026-12-04':{'0800':{'c':'R'}}},"
                                       "'meta':{'popups':{'2026-12-05':{'shown':7},'2026-12-04':{'scored':2}}},'theirs':true}")),
                          "2026-12-06T07:00:00Z");
        std::optional<std::optional<QString>> result;
        m_compte->connecter("a@x", "pw", [&](std::optional<QString> e) { result = e; });
        QTRY_COMPARE(pushes().size(), 1);
        const QJsonObject merged = obj(readFile(dataPath()));
        QCOMPARE(QJsonDocument(merged).toJson(QJsonDocument::Compact),
                 j("{'categories':[{'id':'x'},{'id':'y','name':'remote'},{'id':'z'}],"
                   "'days':{'2026-12-01':{'0700':{'c':'L'}},'2026-12-04':{'0800':{'c':'R'}},'2026-12-05':{'0930':{'c':'A'},'1000':{'c':'C'}}},"
                   "'meta':{'popups':{'2026-12-04':{'scored':2},'2026-12-05':{'shown':1}}},'mine':true}"));
        QCOMPARE(obj(pushes().first().body).value("contenu").toObject(), merged);
        QCOMPARE(QDir(m_dir->filePath("backups")).entryList(QDir::Files).size(), 1);
    }

    void mergeLeavesAnUnreadableFileAlone()
    {
        m_backend->addUser("a@x", "pw", "u-1");
        writeData("not json");
        m_backend->setRow("u-1", obj(j("{'days':{}}")), "2026-12-06T07:00:00Z");
        m_compte->connecter("a@x", "pw", [](std::optional<QString>) {});
        QTRY_COMPARE(m_backend->requestsTo("/rest/v1/donnees?select=contenu").size(), 1);
        settle(300ms);
        QCOMPARE(readFile(dataPath()), QByteArray("not json"));
        QCOMPARE(pushes().size(), 0); // the push found nothing to send
    }

    // ---- Secrets ----

    void noSecretReachesTheLog()
    {
        m_backend->addUser("a@x", "correct-horse-battery", "u-1");
        writeData("{}");
        auto signInWith = [&](const QString &password) {
            std::optional<std::optional<QString>> result;
            m_compte->connecter("a@x", password, [&](std::optional<QString> e) { result = e; });
            QTRY_VERIFY(result.has_value());
        };
        signInWith("wrong-staple-secret");
        signInWith("correct-horse-battery");
        QTRY_COMPARE(pushes().size(), 1);
        m_compte->tirer();
        QTRY_COMPARE(pulls().size(), 1);
        m_backend->addUser("g@x", "", "g-1");
        std::optional<bool> google;
        m_compte->terminerGoogle(m_backend->issueAccessToken("g-1"), m_backend->issueRefreshToken("g-1"), [&](bool ok) { google = ok; });
        QTRY_VERIFY(google.has_value());
        QTRY_COMPARE(pushes().size(), 2);
        m_compte->deconnecter();
        QVERIFY(SessionFile::write(sessionPath(), {"rt-stale-secret", "u-1", "a@x"}));
        QVERIFY(!pushNow());
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.method == "POST" && r.path() == "/rest/v1/donnees")
                return BackendResponse{500, {}};
            return std::nullopt;
        };
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "a@x"}));
        QVERIFY(!pushNow());

        QVERIFY(g_log.size() >= 6);
        for (const QString &line : std::as_const(g_log)) {
            for (const char *secret : {"correct-horse", "wrong-staple", "rt-", "at-", "Bearer", "refresh_token\""})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestCompteSync)
#include "tst_comptesync.moc"
