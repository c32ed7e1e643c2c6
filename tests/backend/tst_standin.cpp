// The stand-in's change-list function against the table of cases that the
// app's engine and the backend's SQL function run too, over HTTP as the app
// calls it; and its answers for a version check, a retry and a backend
// without the function.
#include "StandInBackend.h"
#include "ChangeListCases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

// Drives an in-process StandInBackend over real HTTP, the way the app calls it. initTestCase
// starts it listening, adds one user and takes that user's access token, which every later call
// sends. Before each test function, init switches the change-list functions back on. changeList
// runs every row of the shared case table through apply_changes. The other two functions check
// version conflicts, retries, changes_since, and a backend with the functions switched off.
static const QByteArray kKey = "stand-in-publishable-key";

class TestStandIn : public QObject
{
    Q_OBJECT

    StandInBackend m_backend{kKey};
    QNetworkAccessManager m_network;
    QString m_token;

    // Calls one of the backend's functions; the status and the body.
    std::pair<int, QJsonValue> call(const QString &function, const QJsonObject &arguments)
    {
        QNetworkRequest request(QUrl(m_backend.url() + "/rest/v1/rpc/" + function));
        request.setRawHeader("apikey", kKey);
        request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = m_network.post(request, QJsonDocument(arguments).toJson(QJsonDocument::Compact));
        // On a five-second timeout the status is 0 and the value empty, so the test's comparisons
        // fail instead of hanging.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return {0, {}};
        // deleteLater only takes effect once the event loop runs again, so reading the body and
        // attributes below is still valid.
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        // A body of exactly "null" becomes a JSON null; any other body is read as an object, and
        // one that is not an object comes back as an empty object.
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                body == "null" ? QJsonValue(QJsonValue::Null) : QJsonValue(QJsonDocument::fromJson(body).object())};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_backend.listen());
        m_backend.addUser("a@x", "pw", "u-1");
        m_token = m_backend.issueAccessToken("u-1");
    }
    // Resetting here keeps withoutTheFunction's switch-off from reaching the tests that run after
    // it.
    void init() { m_backend.changeLog = true; }

    void changeList_data() { addChangeListRows(QStringLiteral(QUIRA_SOURCE_DIR "/tests/rules/change-lists.json")); }
    void changeList()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonValue, changes);
        QFETCH(QJsonObject, after);
        QFETCH(QString, error);
        // The row's version uses "+00:00" while expected_version below uses "Z" for the same
        // instant; rows without an error expect the change to apply, so the two must count as
        // equal.
        m_backend.setRow("u-1", before, "2026-12-06T07:00:00.000001+00:00");
        // The counter gives each row a fresh change_id (c1, c2, …), so no row is mistaken for a
        // retry of an earlier one.
        static int n = 0;
        const auto [status, answer] = call("apply_changes", {{"expected_version", "2026-12-06T07:00:00.000001Z"},
                                                             {"change_id", QStringLiteral("c%1").arg(++n)},
                                                             {"changes", changes}});
        // A rejected row must leave the stored content exactly as it was before the call.
        if (!error.isEmpty()) {
            QCOMPARE(status, 400);
            QCOMPARE(answer["code"].toString(), "22023");
            QCOMPARE(answer["message"].toString(), error);
            QCOMPARE(m_backend.row("u-1")->contenu.toObject(), before);
        } else {
            QCOMPARE(status, 200);
            QCOMPARE(answer["applied"], QJsonValue(true));
            QCOMPARE(m_backend.row("u-1")->contenu.toObject(), after);
        }
    }

    void versionCheckRetryAndChangesSince()
    {
        m_backend.setRow("u-1", QJsonObject(), "2026-12-06T07:00:00.000001+00:00");
        const QJsonArray set{QJsonObject{{"op", "setting"}, {"key", "n"}, {"value", 1}}};
        const auto [s1, first] = call("apply_changes", {{"expected_version", "2026-12-06T07:00:00.000001+00:00"}, {"change_id", "x1"}, {"changes", set}});
        QCOMPARE(first["applied"], QJsonValue(true));
        const QString v1 = first["updated_at"].toString();
        // Same expected version but a new change_id: the row has moved on to v1, so nothing is
        // applied and v1 is reported.
        const auto [s2, stale] = call("apply_changes", {{"expected_version", "2026-12-06T07:00:00.000001+00:00"}, {"change_id", "x2"}, {"changes", set}});
        QCOMPARE(stale, QJsonValue(QJsonObject{{"updated_at", v1}, {"applied", false}}));
        // Reusing x1 replays the first outcome, v1 and applied, flagged as repeated.
        const auto [s3, again] = call("apply_changes", {{"expected_version", "2026-12-06T07:00:00.000001+00:00"}, {"change_id", "x1"}, {"changes", set}});
        QCOMPARE(again, QJsonValue(QJsonObject{{"updated_at", v1}, {"applied", true}, {"repeated", true}}));
        QCOMPARE(call("changes_since", {{"since", "2026-12-06T07:00:00.000001+00:00"}}).second,
                 QJsonValue(QJsonObject{{"updated_at", v1}, {"changes", QJsonArray{set}}}));
        QCOMPARE(call("changes_since", {{"since", v1}}).second, QJsonValue(QJsonObject{{"updated_at", v1}, {"changes", QJsonArray()}}));
        // A whole-row write that bypasses apply_changes, so it adds nothing to the change log.
        m_backend.editRow("u-1", [](QJsonObject &c) { c["n"] = 2; });
        // A retry after others wrote: the version it made back then.
        const auto [s4, later] = call("apply_changes", {{"expected_version", "2026-12-06T07:00:00.000001+00:00"}, {"change_id", "x1"}, {"changes", set}});
        QCOMPARE(later["updated_at"].toString(), v1);
        // A whole-row write came after v1.
        QCOMPARE(call("changes_since", {{"since", v1}}).second["contenu"], QJsonValue(QJsonObject{{"n", 2}}));
    }

    void withoutTheFunction()
    {
        m_backend.changeLog = false;
        const auto [status, answer] = call("changes_since", {{"since", "2026-12-06T07:00:00Z"}});
        // With the functions off, the backend answers as if the function did not exist.
        QCOMPARE(status, 404);
        QCOMPARE(answer["code"].toString(), "PGRST202");
    }
};

QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_standin.moc"
