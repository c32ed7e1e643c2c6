// The account sync's rules as pure functions, and the session file.
#include "AuthRules.h"
#include "SessionFile.h"
#include "SyncRules.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

using SyncRules::PullDecision;
Q_DECLARE_METATYPE(PullDecision)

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

static QDateTime utc(const char *text)
{
    QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

static mode_t modeOf(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class TestSyncRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dateDistante_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QDateTime>("date"); // invalid: no date
        QTest::newRow("micro seconds and offset") << "2026-12-06T07:00:00.123456+00:00" << utc("2026-12-06T07:00:00");
        QTest::newRow("Z") << "2026-12-06T07:00:00Z" << utc("2026-12-06T07:00:00");
        QTest::newRow("exactly 19") << "2026-12-06T23:59:59" << utc("2026-12-06T23:59:59");
        QTest::newRow("offset ignored, read as UTC") << "2026-12-06T07:00:00+02:00" << utc("2026-12-06T07:00:00");
        QTest::newRow("space instead of T") << "2026-12-06 07:00:00" << QDateTime();
        QTest::newRow("date only") << "2026-12-06" << QDateTime();
        QTest::newRow("no seconds") << "2026-12-06T07:00Z" << QDateTime();
        QTest::newRow("one-digit month") << "2026-1-06T07:00:00Z" << QDateTime();
        QTest::newRow("month 13") << "2026-13-06T07:00:00" << QDateTime();
        QTest::newRow("hour 24") << "2026-12-06T24:00:00" << QDateTime();
        QTest::newRow("February 30") << "2026-02-30T07:00:00" << QDateTime();
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٦-12-06T07:00:00") << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("garbage") << "yesterday at noon, roughly" << QDateTime();
    }
    void dateDistante()
    {
        QFETCH(QString, version);
        QFETCH(QDateTime, date);
        const std::optional<QDateTime> parsed = SyncRules::dateDistante(version);
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed) {
            QCOMPARE(*parsed, date);
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }

    void decide_data()
    {
        QTest::addColumn<QString>("seen"); // null: nothing seen yet
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QDateTime>("fileModified");
        QTest::addColumn<PullDecision>("decision");
        const QString remote = "2026-12-06T07:00:00.123456+00:00";
        QTest::newRow("seen, same version") << remote << remote << utc("2020-01-01T00:00:00") << PullDecision::Nothing;
        QTest::newRow("seen, other version, older date") << "2026-12-06T08:00:00Z" << remote << utc("2030-01-01T00:00:00") << PullDecision::ReplaceLocal;
        QTest::newRow("seen, version differs only in case") << remote.toUpper().replace("T", "t") << remote << utc("2030-01-01T00:00:00") << PullDecision::ReplaceLocal;
        QTest::newRow("first pull, file at the same second") << QString() << remote << utc("2026-12-06T07:00:00") << PullDecision::PushLocal;
        QTest::newRow("first pull, file later") << QString() << remote << utc("2026-12-06T07:00:01") << PullDecision::PushLocal;
        QTest::newRow("first pull, file a second earlier") << QString() << remote << utc("2026-12-06T06:59:59") << PullDecision::ReplaceLocal;
        QTest::newRow("first pull, remote date unreadable") << QString() << "soon" << utc("2030-01-01T00:00:00") << PullDecision::ReplaceLocal;
        QTest::newRow("first pull, file in local time zone")
            << QString() << remote << QDateTime(QDate(2026, 12, 6), QTime(9, 0), QTimeZone("Europe/Paris")) << PullDecision::PushLocal;
    }
    void decide()
    {
        QFETCH(QString, seen);
        QFETCH(QString, remote);
        QFETCH(QDateTime, fileModified);
        QFETCH(PullDecision, decision);
        const std::optional<QString> vue = seen.isNull() ? std::nullopt : std::optional(seen);
        QCOMPARE(SyncRules::decide(vue, remote, fileModified), decision);
    }

    void pulledRow_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("version");
        QTest::newRow("row") << j("[{'contenu':{'days':{}},'updated_at':'V1'}]") << true << "V1";
        QTest::newRow("null contenu is a row") << j("[{'contenu':null,'updated_at':'V2'}]") << true << "V2";
        QTest::newRow("first of two") << j("[{'contenu':1,'updated_at':'A'},{'contenu':2,'updated_at':'B'}]") << true << "A";
        QTest::newRow("empty array") << QByteArray("[]") << false << "";
        QTest::newRow("no contenu") << j("[{'updated_at':'V'}]") << false << "";
        QTest::newRow("numeric version") << j("[{'contenu':{},'updated_at':5}]") << false << "";
        QTest::newRow("object, not array") << j("{'contenu':{},'updated_at':'V'}") << false << "";
        QTest::newRow("error body") << j("{'message':'JWT expired'}") << false << "";
        QTest::newRow("first element not an object") << j("['x',{'contenu':{},'updated_at':'V'}]") << false << "";
        QTest::newRow("empty body") << QByteArray() << false << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << "";
    }
    void pulledRow()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, usable);
        QFETCH(QString, version);
        const auto row = SyncRules::pulledRow(body);
        QCOMPARE(row.has_value(), usable);
        if (row)
            QCOMPARE(row->version, version);
    }

    void pushedVersionAndMergeSource()
    {
        QCOMPARE(SyncRules::pushedVersion(j("[{'updated_at':'V'}]")), std::optional<QString>("V"));
        QCOMPARE(SyncRules::pushedVersion(j("[]")), std::nullopt);
        QCOMPARE(SyncRules::pushedVersion(j("{'updated_at':'V'}")), std::nullopt);
        QCOMPARE(SyncRules::mergeSource(j("[{'contenu':{'a':1}}]")), std::optional(obj(j("{'a':1}"))));
        QCOMPARE(SyncRules::mergeSource(j("[{'contenu':[1]}]")), std::nullopt);
        QCOMPARE(SyncRules::mergeSource(j("[{'contenu':null}]")), std::nullopt);
        QCOMPARE(SyncRules::mergeSource(j("[]")), std::nullopt);
    }

    void pushBody()
    {
        const QByteArray body = SyncRules::pushBody("u-1", obj(j("{'days':{'2026-12-05':{}}}")),
                                                    QDateTime(QDate(2026, 12, 6), QTime(8, 30, 5, 250), QTimeZone("Europe/Paris")));
        QCOMPARE(body, j("{'contenu':{'days':{'2026-12-05':{}}},'updated_at':'2026-12-06T07:30:05Z','user_id':'u-1'}"));
    }

    void merge_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<QByteArray>("merged");
        QTest::newRow("days: local slot wins, remote slot and dates added")
            << j("{'days':{'2026-12-05':{'0930':{'c':'A'}},'2026-12-03':{'0800':{'c':'L'}}}}")
            << j("{'days':{'2026-12-05':{'0930':{'c':'B'},'1000':{'c':'C'}},'2026-12-04':{'0700':{'c':'R'}}}}")
            << j("{'days':{'2026-12-03':{'0800':{'c':'L'}},'2026-12-04':{'0700':{'c':'R'}},'2026-12-05':{'0930':{'c':'A'},'1000':{'c':'C'}}},'meta':{'popups':{}}}");
        QTest::newRow("categories: remote order, then new local ids")
            << j("{'categories':[{'id':'y','name':'local y'},{'id':'z'},{'name':'no id'}]}")
            << j("{'categories':[{'id':'x'},{'id':'y','name':'remote y'}]}")
            << j("{'categories':[{'id':'x'},{'id':'y','name':'remote y'},{'id':'z'}],'days':{},'meta':{'popups':{}}}");
        QTest::newRow("categories: empty result keeps the local member")
            << j("{'categories':[{'name':'no id'}]}") << j("{'categories':[]}")
            << j("{'categories':[{'name':'no id'}],'days':{},'meta':{'popups':{}}}");
        QTest::newRow("categories: non-object elements skipped, not the whole list")
            << j("{'categories':[{'id':'a'},7]}") << j("{'categories':['x',{'id':'b'}]}")
            << j("{'categories':[{'id':'b'},{'id':'a'}],'days':{},'meta':{'popups':{}}}");
        QTest::newRow("popups: local kept unsummed, remote days added, other meta kept")
            << j("{'meta':{'popups':{'2026-12-05':{'shown':1}},'note':'m'}}")
            << j("{'meta':{'popups':{'2026-12-05':{'shown':9},'2026-12-04':{'scored':2}}}}")
            << j("{'days':{},'meta':{'note':'m','popups':{'2026-12-04':{'scored':2},'2026-12-05':{'shown':1}}}}");
        QTest::newRow("other members: local kept, remote-only not copied")
            << j("{'extra':[1,2],'days':{}}") << j("{'onlyRemote':true,'days':{}}")
            << j("{'days':{},'extra':[1,2],'meta':{'popups':{}}}");
        QTest::newRow("malformed local day kept unless the remote has that day")
            << j("{'days':{'2026-12-01':'odd','2026-12-02':'odd'}}")
            << j("{'days':{'2026-12-02':{'0700':{'c':'R'}},'2026-12-03':'odd too'}}")
            << j("{'days':{'2026-12-01':'odd','2026-12-02':{'0700':{'c':'R'}}},'meta':{'popups':{}}}");
        QTest::newRow("days not an object on either side")
            << j("{'days':[1],'meta':'x'}") << j("{'days':'x','meta':{'popups':[1]}}")
            << j("{'days':{},'meta':{'popups':{}}}");
    }
    void merge()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, remote);
        QFETCH(QByteArray, merged);
        const QJsonObject result = SyncRules::merge(obj(local), obj(remote));
        QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), merged);
    }

    void sessionFromSignIn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("email");
        QTest::newRow("user e-mail") << j("{'refresh_token':'r','user':{'id':'u','email':'real@x'}}") << true << "real@x";
        QTest::newRow("no user e-mail: as typed") << j("{'refresh_token':'r','user':{'id':'u'}}") << true << "typed@x";
        QTest::newRow("non-string e-mail: as typed") << j("{'refresh_token':'r','user':{'id':'u','email':3}}") << true << "typed@x";
        QTest::newRow("no refresh token") << j("{'user':{'id':'u'}}") << false << "";
        QTest::newRow("numeric id") << j("{'refresh_token':'r','user':{'id':7}}") << false << "";
        QTest::newRow("no user") << j("{'refresh_token':'r'}") << false << "";
        QTest::newRow("array") << j("[{'refresh_token':'r','user':{'id':'u'}}]") << false << "";
        QTest::newRow("empty") << QByteArray() << false << "";
    }
    void sessionFromSignIn()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, email);
        const auto session = AuthRules::sessionFromSignIn(body, "typed@x");
        QCOMPARE(session.has_value(), ok);
        if (session) {
            QCOMPARE(*session, (Session{"r", "u", email}));
        }
    }

    void signInFailureMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("error_description") << j("{'error_description':'Invalid login credentials','msg':'m'}") << "Invalid login credentials";
        QTest::newRow("msg only") << j("{'msg':'Email not confirmed'}") << "Email not confirmed";
        QTest::newRow("non-string error_description hides msg") << j("{'error_description':null,'msg':'m'}") << "DEFAULT";
        QTest::newRow("numeric msg") << j("{'msg':42}") << "DEFAULT";
        QTest::newRow("neither") << j("{'error':'invalid_grant'}") << "DEFAULT";
        QTest::newRow("empty body") << QByteArray() << "DEFAULT";
        QTest::newRow("array") << j("['msg']") << "DEFAULT";
    }
    void signInFailureMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(AuthRules::signInFailureMessage(body, "DEFAULT"), message);
    }

    void refreshedToken_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rotated"); // null: none
        QTest::addColumn<qint64>("validitySeconds");
        QTest::newRow("expires_in 3600") << j("{'access_token':'a','expires_in':3600,'refresh_token':'r2'}") << true << "r2" << qint64(3540);
        QTest::newRow("no expires_in") << j("{'access_token':'a'}") << true << QString() << qint64(3540);
        QTest::newRow("expires_in as text") << j("{'access_token':'a','expires_in':'3600'}") << true << QString() << qint64(3540);
        QTest::newRow("expires_in 361") << j("{'access_token':'a','expires_in':361}") << true << QString() << qint64(301);
        QTest::newRow("non-string refresh token ignored") << j("{'access_token':'a','refresh_token':5}") << true << QString() << qint64(3540);
        QTest::newRow("no access token") << j("{'refresh_token':'r2'}") << false << QString() << qint64(0);
        QTest::newRow("error body") << j("{'error':'invalid_grant'}") << false << QString() << qint64(0);
    }
    void refreshedToken()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, rotated);
        QFETCH(qint64, validitySeconds);
        const auto token = AuthRules::refreshedToken(body);
        QCOMPARE(token.has_value(), ok);
        if (!token)
            return;
        QCOMPARE(token->accessToken, "a");
        QCOMPARE(token->refreshToken, rotated.isNull() ? std::nullopt : std::optional(rotated));
        QCOMPARE(qint64(token->validity.count()), validitySeconds * 1000);
    }

    void tokenUsable_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("usable");
        QTest::newRow("301 s") << 301 << true;
        QTest::newRow("300 s") << 300 << false;
        QTest::newRow("expired") << -5 << false;
    }
    void tokenUsable()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, usable);
        const QDateTime now = utc("2026-12-06T07:00:00");
        QCOMPARE(AuthRules::tokenUsable(now.addSecs(secondsLeft), now), usable);
        QVERIFY(!AuthRules::tokenUsable(QDateTime(), now));
    }

    void refreshRefused()
    {
        QVERIFY(AuthRules::refreshRefused(400));
        QVERIFY(AuthRules::refreshRefused(401));
        for (int status : {0, 200, 403, 429, 500})
            QVERIFY(!AuthRules::refreshRefused(status));
    }

    void userFromLookup()
    {
        const auto full = AuthRules::userFromLookup(j("{'id':'g1','email':'g@x'}"));
        QVERIFY(full);
        QCOMPARE(full->id, "g1");
        QCOMPARE(full->email, "g@x");
        const auto noEmail = AuthRules::userFromLookup(j("{'id':'g1'}"));
        QVERIFY(noEmail);
        QCOMPARE(noEmail->email, "");
        QVERIFY(!AuthRules::userFromLookup(j("{'msg':'invalid JWT'}")));
        QVERIFY(!AuthRules::userFromLookup(j("{'id':1}")));
    }

    void googleSignInAddress()
    {
        QCOMPARE(AuthRules::googleSignInAddress("https://b.example", 8787),
                 "https://b.example/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A8787%2Fauth%2Fgoogle");
        QCOMPARE(AuthRules::percentEncodeAlphanumericOnly("a-b_c.d~é"), "a%2Db%5Fc%2Ed%7E%C3%A9");
    }

    void sessionDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("three members") << j("{'refreshToken':'r','userId':'u','email':'e'}") << true;
        QTest::newRow("extra member") << j("{'refreshToken':'r','userId':'u','email':'e','x':1}") << true;
        QTest::newRow("empty e-mail") << j("{'refreshToken':'r','userId':'u','email':''}") << true;
        QTest::newRow("no email") << j("{'refreshToken':'r','userId':'u'}") << false;
        QTest::newRow("numeric user id") << j("{'refreshToken':'r','userId':1,'email':'e'}") << false;
        QTest::newRow("array") << j("[]") << false;
        QTest::newRow("not JSON") << QByteArray("refreshToken=r") << false;
    }
    void sessionDecode()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QCOMPARE(SessionFile::decode(text).has_value(), ok);
    }

    void sessionFileRoundTrip()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("sub/session.json");
        QCOMPARE(SessionFile::read(path), std::nullopt);
        const Session s{"r\"1", "u-1", "é@x"};
        QVERIFY(SessionFile::write(path, s));
        QCOMPARE(SessionFile::read(path), std::optional(s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(!text.contains('\n') && !text.contains(' '));
        QCOMPARE(QJsonDocument::fromJson(text).object().keys(), (QStringList{"email", "refreshToken", "userId"}));
        SessionFile::remove(path);
        QVERIFY(!QFile::exists(path));
        SessionFile::remove(path); // already gone: harmless
        QCOMPARE(QDir(tmp.filePath("sub")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void sessionFileIsPrivateFromItsFirstByte_data()
    {
        QTest::addColumn<int>("umaskValue");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        QTest::newRow("umask 277 (takes owner write)") << 0277;
    }
    void sessionFileIsPrivateFromItsFirstByte()
    {
        QFETCH(int, umaskValue);
        QTemporaryDir tmp;
        const mode_t previous = ::umask(static_cast<mode_t>(umaskValue));
        auto restore = qScopeGuard([previous] { ::umask(previous); });

        // The temporary file is 0600 when it comes into being, before a byte is written.
        QByteArray name = QFile::encodeName(tmp.filePath("session.json.XXXXXX"));
        const int fd = SessionFile::createPrivate(name);
        QVERIFY(fd >= 0);
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_size, off_t(0));
        ::close(fd);

        // A file left world-readable by someone else is replaced by a private one.
        const QString path = tmp.filePath("session.json");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{}");
        old.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        QVERIFY(SessionFile::write(path, {"r", "u", "e"}));
        QCOMPARE(modeOf(QFile::encodeName(path)), mode_t(0600));
        QCOMPARE(SessionFile::read(path), std::optional(Session{"r", "u", "e"}));
    }

    void sessionFileWriteFailureLeavesNothingBehind()
    {
        // A folder in the file's place makes the final rename fail, even for root.
        QTemporaryDir tmp;
        const QString path = tmp.filePath("session.json");
        QVERIFY(QDir().mkpath(path + "/occupied"));
        QVERIFY(!SessionFile::write(path, {"r", "u", "e"}));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"session.json"});
        QCOMPARE(SessionFile::read(path), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSyncRules)
#include "tst_syncrules.moc"
