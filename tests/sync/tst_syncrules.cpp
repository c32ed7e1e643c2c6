// The account sync's rules as pure functions, and the session file.
#include "sync/AuthRules.h"
#include "sync/SessionFile.h"
#include "sync/SyncMerge.h"
#include "sync/SyncRules.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

// JSON written with single quotes, to keep the tables readable.
static QByteArray j(const char *text)
{
    // Replaces every single quote with a double quote, so table text such as {'a':'b'} becomes
    // valid JSON; a literal apostrophe therefore cannot appear in any string written through this
    // helper.
    QByteArray json(text);
    return json.replace('\'', '"');
}

// Yields an empty QJsonObject when the text is not JSON or is a JSON array, so a malformed fixture
// silently becomes {} rather than failing here.
static QJsonObject obj(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

static mode_t modeOf(const QByteArray &path)
{
    struct stat st {};
    // Keeps only the permission, setuid, setgid and sticky bits; a missing file gives 0, which can
    // never equal the 0600 the tests expect.
    return ::stat(path.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each `_data` slot fills a table that QTest runs through the slot of the same name without the
// suffix, once per row.
class TestSyncRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pairs of version strings with whether they name the same instant, down to the microsecond,
    // whatever notation for the zone or separator each uses.
    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("same text") << "2026-12-06T07:00:00.123456+00:00" << "2026-12-06T07:00:00.123456+00:00" << true;
        QTest::newRow("Z and +00:00") << "2026-12-06T07:00:00.123456Z" << "2026-12-06T07:00:00.123456+00:00" << true;
        // Text with no zone is expected to count as UTC, and half a second equals .500000.
        QTest::newRow("space and T, no zone") << "2026-12-06 07:00:00.5" << "2026-12-06T07:00:00.500000Z" << true;
        // 08:00 at +01:00 is 07:00 UTC, so the two strings name the same instant.
        QTest::newRow("another offset") << "2026-12-06T08:00:00.000001+01:00" << "2026-12-06T07:00:00.000001Z" << true;
        // 02:00 at -0500 is 07:00 UTC; the offset has no colon.
        QTest::newRow("negative offset without colon") << "2026-12-06T02:00:00-0500" << "2026-12-06T07:00:00Z" << true;
        QTest::newRow("one microsecond apart") << "2026-12-06T07:00:00.123456Z" << "2026-12-06T07:00:00.123457Z" << false;
        QTest::newRow("unreadable, different text") << "soon" << "later" << false;
        // An impossible month must be rejected rather than rolled over into the next year.
        QTest::newRow("month 13") << "2026-13-06T07:00:00Z" << "2027-01-06T07:00:00Z" << false;
        // A trailing line break makes the text unreadable, so it is not equal to the well-formed
        // form.
        QTest::newRow("a final line break is not a version") << "2026-12-06T07:00:00Z\n" << "2026-12-06T07:00:00+00:00" << false;
    }
    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Checked in both argument orders, so the comparison must be symmetric.
        QCOMPARE(SyncRules::sameVersion(a, b), same);
        QCOMPARE(SyncRules::sameVersion(b, a), same);
    }

    // versionText must always write six fractional digits and a Z, and instant must read that text
    // back to the same microsecond count.
    void versionTextRoundTrips()
    {
        const qint64 micros = 1796540400123456; // 2026-12-06T07:00:00.123456Z
        QCOMPARE(SyncRules::versionText(micros), "2026-12-06T07:00:00.123456Z");
        QCOMPARE(SyncRules::instant(SyncRules::versionText(micros)), micros);
        // Subtracting the 123456 µs fraction and adding 7 leaves .000007, so leading zeros must be
        // padded out to six digits.
        QCOMPARE(SyncRules::versionText(micros - 123456 + 7), "2026-12-06T07:00:00.000007Z");
    }

    // Parsing a table's reply: an empty optional means the body was not a usable answer, an empty
    // inner value means the table has no row for this user.
    void rows_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome"); // -1 not the table's answer, 0 no row, 1 a row
        QTest::addColumn<QString>("version");
        // A version string alone makes a row; contenu is not required.
        QTest::newRow("row") << j("[{'contenu':{'days':{}},'updated_at':'V1'}]") << 1 << "V1";
        QTest::newRow("version alone") << j("[{'updated_at':'V2'}]") << 1 << "V2";
        // With several rows only the first one's version is taken.
        QTest::newRow("first of two") << j("[{'updated_at':'A'},{'updated_at':'B'}]") << 1 << "A";
        QTest::newRow("empty array") << QByteArray("[]") << 0 << "";
        // A version that is not a string invalidates the whole answer instead of yielding a row.
        QTest::newRow("numeric version") << j("[{'contenu':{},'updated_at':5}]") << -1 << "";
        QTest::newRow("object, not array") << j("{'contenu':{},'updated_at':'V'}") << -1 << "";
        QTest::newRow("error body") << j("{'message':'JWT expired'}") << -1 << "";
        // The first element decides the result; a valid object later in the array does not rescue
        // it.
        QTest::newRow("first element not an object") << j("['x',{'updated_at':'V'}]") << -1 << "";
        QTest::newRow("empty body") << QByteArray() << -1 << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << -1 << "";
    }
    void rows()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, version);
        const auto rows = SyncRules::rows(body);
        // outcome is -1, 0 or 1, so outcome >= 0 says whether the answer was usable at all.
        QCOMPARE(rows.has_value(), outcome >= 0);
        if (rows) {
            QCOMPARE(rows->first.has_value(), outcome == 1);
            if (rows->first)
                QCOMPARE(rows->first->version, version);
        }
    }

    // Compact output lists keys in alphabetical order because QJsonObject keeps them sorted; the
    // insert body carries user_id and the update body does not.
    void requestBodies()
    {
        const QJsonObject content = obj(j("{'days':{'2026-12-05':{}}}"));
        QCOMPARE(SyncRules::insertBody("u-1", content, "V"), j("{'contenu':{'days':{'2026-12-05':{}}},'updated_at':'V','user_id':'u-1'}"));
        QCOMPARE(SyncRules::updateBody(content, "V"), j("{'contenu':{'days':{'2026-12-05':{}}},'updated_at':'V'}"));
        // ':' becomes %3A and '+' becomes %2B, so the offset's plus survives in the query instead
        // of being read as a space.
        QCOMPARE(SyncRules::conditionalWriteQuery("u-1", "2026-12-06T07:00:00.1+00:00"),
                 "user_id=eq.u-1&updated_at=eq.2026-12-06T07%3A00%3A00.1%2B00%3A00");
    }

    // Three-way merge of the stored content: the copy both sides last agreed on, this machine's
    // copy and the account's copy, with the expected result and the slash-joined paths of every
    // conflict.
    void merge_data()
    {
        QTest::addColumn<QByteArray>("agreed"); // null: no agreed copy
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<QByteArray>("merged");
        QTest::addColumn<QStringList>("conflicts");
        QTest::addColumn<bool>("accountNewer"); // the account's copy is the newer: it wins what both changed
        const QByteArray a = j("{'days':{'d':{'0930':'A'}}}");
        // Slots are merged one by one, so an addition on each side ends up in the result.
        QTest::newRow("added on each side")
            << a << j("{'days':{'d':{'0930':'A','1000':'L'}}}") << j("{'days':{'d':{'0930':'A'},'e':{'0700':'R'}}}")
            << j("{'days':{'d':{'0930':'A','1000':'L'},'e':{'0700':'R'}}}") << QStringList() << false;
        QTest::newRow("replaced here") << a << j("{'days':{'d':{'0930':'B'}}}") << a << j("{'days':{'d':{'0930':'B'}}}") << QStringList() << false;
        QTest::newRow("replaced there") << a << a << j("{'days':{'d':{'0930':'B'}}}") << j("{'days':{'d':{'0930':'B'}}}") << QStringList() << false;
        QTest::newRow("removed here") << a << j("{'days':{'d':{}}}") << a << j("{'days':{'d':{}}}") << QStringList() << false;
        QTest::newRow("removed there, a day with it") << a << a << j("{'days':{}}") << j("{'days':{}}") << QStringList() << false;
        QTest::newRow("same change on both sides") << a << j("{'days':{'d':{'0930':'B'}}}") << j("{'days':{'d':{'0930':'B'}}}")
                                                   << j("{'days':{'d':{'0930':'B'}}}") << QStringList() << false;
        // 'A' became 'B' here and 'C' there; with Winner::ThisMachine the local 'B' is kept and
        // the slot is reported as a conflict.
        QTest::newRow("conflict: this machine's value wins")
            << a << j("{'days':{'d':{'0930':'B'}}}") << j("{'days':{'d':{'0930':'C'}}}") << j("{'days':{'d':{'0930':'B'}}}")
            << QStringList{"days/d/0930"} << false;
        // A removal counts as a change, so removing here against a replacement there is still a
        // conflict.
        QTest::newRow("conflict: removed here, replaced there")
            << a << j("{'days':{'d':{}}}") << j("{'days':{'d':{'0930':'C'}}}") << j("{'days':{'d':{}}}") << QStringList{"days/d/0930"} << false;
        // With no agreed copy every slot present on only one side is kept; slot 0930 differs
        // between the sides, so it is a conflict and the local 'A' wins.
        QTest::newRow("no agreed copy: both sides kept, this machine's slot wins")
            << QByteArray() << j("{'days':{'d':{'0930':'A'},'x':{'0700':'L'}}}") << j("{'days':{'d':{'0930':'B','1000':'C'},'y':{'0800':'R'}}}")
            << j("{'days':{'d':{'0930':'A','1000':'C'},'x':{'0700':'L'},'y':{'0800':'R'}}}") << QStringList{"days/d/0930"} << false;
        // shown: agreed 1, local 3, account 2, so 1 + (3 - 1) + (2 - 1) = 4; ignored is missing on
        // two sides and 1 on the account's, so 1; meta/v changed only on the account's side, so 2
        // is kept.
        QTest::newRow("counters add what each side added")
            << j("{'meta':{'popups':{'d':{'shown':1,'scored':1}},'v':1}}")
            << j("{'meta':{'popups':{'d':{'shown':3,'scored':1},'e':{'shown':1}},'v':1}}")
            << j("{'meta':{'popups':{'d':{'shown':2,'scored':1,'ignored':1}},'v':2}}")
            << j("{'meta':{'popups':{'d':{'ignored':1,'scored':1,'shown':4},'e':{'shown':1}},'v':2}}") << QStringList() << false;
        // Without an agreed copy a counter takes the larger value: shown max(3, 2) = 3, scored
        // max(missing, 2) = 2.
        QTest::newRow("counters without an agreed copy: the larger")
            << QByteArray() << j("{'meta':{'popups':{'d':{'shown':3}}}}") << j("{'meta':{'popups':{'d':{'shown':2,'scored':2}}}}")
            << j("{'meta':{'popups':{'d':{'scored':2,'shown':3}}}}") << QStringList() << false;
        // A non-numeric counter cannot be added, so the value is merged as a whole and the local
        // 'x' wins the conflict.
        QTest::newRow("counter that is not a count: merged whole")
            << j("{'meta':{'popups':{'d':{'shown':1}}}}") << j("{'meta':{'popups':{'d':{'shown':'x'}}}}")
            << j("{'meta':{'popups':{'d':{'shown':2}}}}") << j("{'meta':{'popups':{'d':{'shown':'x'}}}}")
            << QStringList{"meta/popups/d/shown"} << false;
        // Categories are matched by id, so each one is merged member by member.
        const QByteArray cats = j("{'categories':[{'id':'a','name':'A','color':'#111111'},{'id':'b','name':'B'}]}");
        // Renaming and recolouring touch different members, so both are kept; the new local
        // category comes after the existing ones and the account's new one comes last.
        QTest::newRow("category renamed here, recoloured there, one added on each side")
            << cats << j("{'categories':[{'id':'a','name':'Alpha','color':'#111111'},{'id':'b','name':'B'},{'id':'l'}]}")
            << j("{'categories':[{'id':'r'},{'id':'a','name':'A','color':'#222222'},{'id':'b','name':'B'}]}")
            << j("{'categories':[{'color':'#222222','id':'a','name':'Alpha'},{'id':'b','name':'B'},{'id':'l'},{'id':'r'}]}") << QStringList() << false;
        // The account's removal of b wins because b is unchanged here; reordering alone is not a
        // change that keeps b.
        QTest::newRow("category removed there, reordered here")
            << cats << j("{'categories':[{'id':'b','name':'B'},{'id':'a','name':'A','color':'#111111'}]}")
            << j("{'categories':[{'id':'a','name':'A','color':'#111111'}]}")
            << j("{'categories':[{'color':'#111111','id':'a','name':'A'}]}") << QStringList() << false;
        QTest::newRow("category renamed differently on both sides")
            << cats << j("{'categories':[{'id':'a','name':'L','color':'#111111'},{'id':'b','name':'B'}]}")
            << j("{'categories':[{'id':'a','name':'R','color':'#111111'},{'id':'b','name':'B'}]}")
            << j("{'categories':[{'color':'#111111','id':'a','name':'L'},{'id':'b','name':'B'}]}") << QStringList{"categories/a/name"} << false;
        // Entries without an id, including non-objects, cannot be matched, so the test expects
        // this machine's list kept as it stands and the account's 'x' dropped.
        QTest::newRow("categories without id stay where this machine has them")
            << cats << j("{'categories':[{'name':'no id'},{'id':'a','name':'A','color':'#111111'},7]}")
            << j("{'categories':[{'id':'a','name':'A','color':'#111111'},{'id':'b','name':'B'},'x']}")
            << j("{'categories':[{'name':'no id'},{'color':'#111111','id':'a','name':'A'},7]}") << QStringList() << false;
        // Unknown members are compared whole: goals changed only here, quiet only there, old was
        // removed there, and mine and theirs each exist on one side.
        QTest::newRow("unknown members merged whole, either side's change kept")
            << j("{'goals':{'x':1},'quiet':1,'old':true}") << j("{'goals':{'x':2},'quiet':1,'old':true,'mine':1}")
            << j("{'goals':{'x':1},'quiet':2,'theirs':1}")
            << j("{'goals':{'x':2},'mine':1,'quiet':2,'theirs':1}") << QStringList() << false;
        QTest::newRow("unknown member changed on both sides")
            << j("{'goals':{'x':1}}") << j("{'goals':{'x':2}}") << j("{'goals':{'x':3}}") << j("{'goals':{'x':2}}") << QStringList{"goals"} << false;
        // A malformed day is compared whole against the agreed copy; it is unchanged on the
        // account's side, so the local value stays while day e still merges slot by slot.
        QTest::newRow("malformed day here: the other days still merge")
            << j("{'days':{'d':{'0930':'A'},'e':{}}}") << j("{'days':{'d':'odd','e':{}}}") << j("{'days':{'d':{'0930':'A'},'e':{'0700':'R'}}}")
            << j("{'days':{'d':'odd','e':{'0700':'R'}}}") << QStringList() << false;
        // The days member is unchanged here, so the account's malformed value wins whole, without
        // a conflict.
        QTest::newRow("malformed days there, unchanged here: theirs taken whole")
            << a << a << j("{'days':[1]}") << j("{'days':[1]}") << QStringList() << false;
        // Both sides replaced days with different malformed values, so the conflict is reported at
        // the member level and the local value is kept.
        QTest::newRow("days malformed differently on both sides")
            << a << j("{'days':'x'}") << j("{'days':[1]}") << j("{'days':'x'}") << QStringList{"days"} << false;
        // With no agreed copy the account's category order comes first, its version of the shared
        // id a wins whole, and the local-only l is appended.
        QTest::newRow("no agreed copy: the account's categories first, its version of a shared id")
            << QByteArray() << j("{'categories':[{'id':'a','name':'Default','color':'#111111'},{'id':'l'}]}")
            << j("{'categories':[{'id':'r'},{'id':'a','name':'Renamed','color':'#222222'}]}")
            << j("{'categories':[{'id':'r'},{'color':'#222222','id':'a','name':'Renamed'},{'id':'l'}]}") << QStringList() << false;
        // With Winner::Account the account's 'B' takes the conflicting slot, while the slots found
        // on only one side are still kept from both.
        QTest::newRow("no agreed copy, the account's copy newer: its slot wins")
            << QByteArray() << j("{'days':{'d':{'0930':'A','1000':'L'}}}") << j("{'days':{'d':{'0930':'B','1030':'R'}}}")
            << j("{'days':{'d':{'0930':'B','1000':'L','1030':'R'}}}") << QStringList{"days/d/0930"} << true;
    }

    void merge()
    {
        QFETCH(QByteArray, agreed);
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, remote);
        QFETCH(QByteArray, merged);
        QFETCH(QStringList, conflicts);
        QFETCH(bool, accountNewer);
        // A null QByteArray in the table means there is no agreed copy; an empty but non-null one
        // would instead become an empty object.
        const SyncMerge::Result result = SyncMerge::merge(agreed.isNull() ? std::nullopt : std::optional(obj(agreed)), obj(local),
                                                          obj(remote), accountNewer ? SyncMerge::Winner::Account : SyncMerge::Winner::ThisMachine);
        // Compact JSON sorts keys, which is why the expected texts list members alphabetically.
        QCOMPARE(QJsonDocument(result.document).toJson(QJsonDocument::Compact), merged);
        QStringList where;
        for (const SyncMerge::Conflict &conflict : result.conflicts)
            where.append(conflict.where);
        QCOMPARE(where, conflicts);
        // The losing value of a conflict is the older side's.
        for (const SyncMerge::Conflict &conflict : result.conflicts) {
            // Each conflict must record two different values, and accountKept must match the
            // winner passed in.
            QVERIFY(conflict.remote != conflict.local);
            QCOMPARE(conflict.accountKept, accountNewer);
        }
    }

    // A sign-in reply needs a string refresh token and a string user id; the e-mail falls back to
    // the text typed when the reply's e-mail is missing or not a string.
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
        // "typed@x" is what the user typed; it must appear only in the rows whose reply lacks a
        // usable e-mail.
        const auto session = AuthRules::sessionFromSignIn(body, "typed@x");
        QCOMPARE(session.has_value(), ok);
        if (session) {
            QCOMPARE(*session, (Session{"r", "u", email}));
        }
    }

    // error_description is looked at first and msg second; anything else gives the default passed
    // in.
    void signInFailureMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("error_description") << j("{'error_description':'Invalid login credentials','msg':'m'}") << "Invalid login credentials";
        QTest::newRow("msg only") << j("{'msg':'Email not confirmed'}") << "Email not confirmed";
        // A present but non-string error_description yields the default, without consulting msg.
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

    // validitySeconds is the lifetime kept after a 60-second margin is taken off expires_in; a
    // missing or non-numeric expires_in counts as 3600.
    void refreshedToken_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rotated"); // null: none
        QTest::addColumn<qint64>("validitySeconds");
        // 3600 - 60 = 3540; the string refresh token is returned as the rotated one.
        QTest::newRow("expires_in 3600") << j("{'access_token':'a','expires_in':3600,'refresh_token':'r2'}") << true << "r2" << qint64(3540);
        QTest::newRow("no expires_in") << j("{'access_token':'a'}") << true << QString() << qint64(3540);
        // The text "3600" is not a number, so the default 3600 applies and 3540 is kept.
        QTest::newRow("expires_in as text") << j("{'access_token':'a','expires_in':'3600'}") << true << QString() << qint64(3540);
        // 361 - 60 = 301, which is still more than the 300 seconds tokenUsable requires.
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
        // validity is counted in milliseconds, hence the factor of 1000.
        QCOMPARE(qint64(token->validity.count()), validitySeconds * 1000);
    }

    // A token is usable only with more than 300 seconds left; exactly 300 already counts as spent.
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
        const QDateTime now(QDate(2026, 12, 6), QTime(7, 0), QTimeZone::utc());
        QCOMPARE(AuthRules::tokenUsable(now.addSecs(secondsLeft), now), usable);
        // An invalid expiry time never counts as usable.
        QVERIFY(!AuthRules::tokenUsable(QDateTime(), now));
    }

    // Only 400 and 401 mean the refresh token was refused; no answer (0), success, 403, 429 and
    // server errors must not count as refusal.
    void refreshRefused()
    {
        QVERIFY(AuthRules::refreshRefused(400));
        QVERIFY(AuthRules::refreshRefused(401));
        for (int status : {0, 200, 403, 429, 500})
            QVERIFY(!AuthRules::refreshRefused(status));
    }

    // The session a Google sign-in's code is exchanged for: the answer of a
    // password sign-in, the e-mail empty when the backend gives none.
    void sessionFromCodeExchange()
    {
        // An empty typed e-mail is passed, so a reply without an e-mail gives an empty e-mail.
        const auto full = AuthRules::sessionFromSignIn(j("{'refresh_token':'r','user':{'id':'g1','email':'g@x'}}"), QString());
        QVERIFY(full);
        QCOMPARE(full->userId, "g1");
        QCOMPARE(full->email, "g@x");
        const auto noEmail = AuthRules::sessionFromSignIn(j("{'refresh_token':'r','user':{'id':'g1'}}"), QString());
        QVERIFY(noEmail);
        QCOMPARE(noEmail->email, "");
        // An error reply carries no refresh token or user, so no session results.
        QVERIFY(!AuthRules::sessionFromSignIn(j("{'code':400,'error_code':'bad_code_verifier','msg':'code challenge does not match previously saved code verifier'}"), QString()));
        QVERIFY(!AuthRules::sessionFromSignIn(j("{'refresh_token':'r','user':{'id':1}}"), QString()));
    }

    // RFC 7636, appendix B.
    void pkceChallenge()
    {
        // The challenge must be the base64url-encoded SHA-256 of the verifier, with no padding.
        QCOMPARE(AuthRules::pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    }

    // The redirect address is encoded in full, while the challenge is inserted as it stands.
    void googleSignInAddress()
    {
        QCOMPARE(AuthRules::googleSignInAddress("https://b.example", 8787, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
                 "https://b.example/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A8787%2Fauth%2Fgoogle"
                 "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
        // Every byte other than ASCII letters and digits is encoded, including - _ . ~, and é
        // becomes its two UTF-8 bytes.
        QCOMPARE(AuthRules::percentEncodeAlphanumericOnly("a-b_c.d~é"), "a%2Db%5Fc%2Ed%7E%C3%A9");
    }

    // A stored session needs all three members as strings; extra members are ignored and an empty
    // e-mail is accepted.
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

    // Covers reading before the file exists, a write that must create the missing folder, a read
    // back, and removal.
    void sessionFileRoundTrip()
    {
        QTemporaryDir tmp;
        // The folder sub does not exist yet, so the write has to create it.
        const QString path = tmp.filePath("sub/session.json");
        QCOMPARE(SessionFile::read(path), std::nullopt);
        // The quote in the token and the é in the e-mail check JSON escaping and UTF-8 through a
        // full round trip.
        const Session s{"r\"1", "u-1", "é@x"};
        QVERIFY(SessionFile::write(path, s));
        QCOMPARE(SessionFile::read(path), std::optional(s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The file must be written as compact JSON.
        QVERIFY(!text.contains('\n') && !text.contains(' '));
        // keys() comes back sorted, so this checks that exactly the three members are stored.
        QCOMPARE(QJsonDocument::fromJson(text).object().keys(), (QStringList{"email", "refreshToken", "userId"}));
        SessionFile::remove(path);
        QVERIFY(!QFile::exists(path));
        // Removing a missing file must not fail or leave anything behind.
        SessionFile::remove(path); // already gone: harmless
        // Hidden is included so that a leftover temporary file would show up here.
        QCOMPARE(QDir(tmp.filePath("sub")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The session file must be 0600 whatever the process umask is, including when the umask takes
    // away the owner's write bit.
    void sessionFileIsPrivateFromItsFirstByte_data()
    {
        QTest::addColumn<int>("umaskValue");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        // 0277 masks out owner write, so a mode taken only from the umask could not give 0600.
        QTest::newRow("umask 277 (takes owner write)") << 0277;
    }
    void sessionFileIsPrivateFromItsFirstByte()
    {
        QFETCH(int, umaskValue);
        QTemporaryDir tmp;
        // umask is process-wide; the previous value is kept so it can be put back.
        const mode_t previous = ::umask(static_cast<mode_t>(umaskValue));
        // QVERIFY and QCOMPARE return early on failure, so the guard is what restores the umask on
        // every path out.
        auto restore = qScopeGuard([previous] { ::umask(previous); });

        // A file left world-readable by someone else is replaced by a private one.
        const QString path = tmp.filePath("session.json");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{}");
        old.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // The existing file was set to 0644; after the write it must be 0600 and hold the new
        // session.
        QVERIFY(SessionFile::write(path, {"r", "u", "e"}));
        QCOMPARE(modeOf(QFile::encodeName(path)), mode_t(0600));
        QCOMPARE(SessionFile::read(path), std::optional(Session{"r", "u", "e"}));
    }

    // A failed write must return false and leave no temporary file beside the target.
    void sessionFileWriteFailureLeavesNothingBehind()
    {
        // A folder in the file's place makes the final rename fail, even for root.
        QTemporaryDir tmp;
        const QString path = tmp.filePath("session.json");
        // A folder that is not empty sits where the file should go, so renaming a file onto that
        // path cannot succeed.
        QVERIFY(QDir().mkpath(path + "/occupied"));
        QVERIFY(!SessionFile::write(path, {"r", "u", "e"}));
        // Only the blocking folder may remain in the directory.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"session.json"});
        // Reading a path that is a folder gives no session.
        QCOMPARE(SessionFile::read(path), std::nullopt);
    }
};

// Runs the tests with a QCoreApplication, without a GUI; the .moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSyncRules)
#include "tst_syncrules.moc"
