// The command line's own rules, without a process: which half hour --at and
// --date name (across both changes of the clocks), and which category a
// name means.
#include "cli/AnsweredHalfHour.h"
#include "cli/CategoryLookup.h"
#include "server/Router.h"
#include "store/DataStore.h"
#include "TestFiles.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(QDateTime)

class TestCliRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the current moment, the --at and --date texts, and the counting day and slot
    // expected. The rows show that a counting day runs from 07:00 to 07:00 the next morning: at
    // 07:10 the half hour that just ended, 06:30, still belongs to the day before.
    void halfHour_data()
    {
        const QTimeZone paris("Europe/Paris");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("day");   // empty: refused
        QTest::addColumn<QString>("slot");
        // Every moment is Paris wall-clock time, so the rows can place "now" on either side of the
        // spring and autumn clock changes.
        const auto moment = [&](int month, int day, int h, int m) { return QDateTime(QDate(2026, month, day), QTime(h, m), paris); };
        // With no --at, the half hour that last ended is chosen: at 10:05 that is 09:30, which
        // started at 09:30 and ended at 10:00.
        QTest::newRow("the half hour just ended") << moment(3, 12, 10, 5) << "" << "" << "2026-03-12" << "0930";
        QTest::newRow("just after midnight") << moment(3, 13, 0, 10) << "" << "" << "2026-03-12" << "2330";
        QTest::newRow("just after 07:00: the night before") << moment(3, 13, 7, 10) << "" << "" << "2026-03-12" << "0630";
        QTest::newRow("a time rounds down to its half hour") << moment(3, 12, 10, 5) << "09:59" << "" << "2026-03-12" << "0930";
        QTest::newRow("the half hour under way") << moment(3, 12, 10, 5) << "10:00" << "" << "2026-03-12" << "1000";
        // An --at time that has not begun today falls back one counting day, so 11:00 asked at
        // 10:05 means 11:00 the day before.
        QTest::newRow("later today has not begun: yesterday's") << moment(3, 12, 10, 5) << "11:00" << "" << "2026-03-11" << "1100";
        // 01:30 is before 07:00, so it lies in the night of the previous counting day even though
        // it is on today's calendar.
        QTest::newRow("last night, after midnight") << moment(3, 12, 10, 5) << "01:30" << "" << "2026-03-11" << "0130";
        QTest::newRow("last evening, seen after midnight") << moment(3, 13, 0, 40) << "23:00" << "" << "2026-03-12" << "2300";
        // With --date, times before 07:00 fall on the next calendar morning. 06:30 is therefore
        // the last slot of that counting day, and it is refused when that morning is still ahead
        // (the next row).
        QTest::newRow("a counting day and its morning") << moment(3, 12, 10, 5) << "06:30" << "2026-03-10" << "2026-03-10" << "0630";
        QTest::newRow("the next morning has not begun") << moment(3, 12, 10, 5) << "06:30" << "2026-03-12" << "" << "";
        // A wall time skipped in spring still names a slot, and the data still holds it as "0200".
        QTest::newRow("skipped by the clocks") << moment(3, 29, 4, 0) << "02:00" << "" << "2026-03-28" << "0200";
        // A time that occurs twice in autumn is accepted rather than refused as ambiguous.
        QTest::newRow("the hour that comes twice") << moment(10, 25, 2, 40) << "02:30" << "" << "2026-10-24" << "0230";
        QTest::newRow("a date without a time") << moment(3, 12, 10, 5) << "" << "2026-03-10" << "" << "";
        QTest::newRow("not a time") << moment(3, 12, 10, 5) << "9h30" << "" << "" << "";
        QTest::newRow("not a day") << moment(3, 12, 10, 5) << "09:30" << "12/03/2026" << "" << "";
    }
    void halfHour()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, at);
        QFETCH(QString, date);
        QFETCH(QString, day);
        QFETCH(QString, slot);
        // choose returns either a problem text or a Choice, and takes the zone from "now" so that
        // rounding happens in Paris time.
        const auto chosen = AnsweredHalfHour::choose(now, now.timeZone(), at, date);
        // A row with an empty day only checks that a refusal comes back; the wording of the
        // message is not compared.
        if (day.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(chosen));
            return;
        }
        // When a choice was expected but a refusal came back, the refusal's own text becomes the
        // failure message.
        if (const QString *problem = std::get_if<QString>(&chosen))
            QFAIL(qPrintable(*problem));
        QCOMPARE(std::get<AnsweredHalfHour::Choice>(chosen).date, day);
        QCOMPARE(std::get<AnsweredHalfHour::Choice>(chosen).slot, slot);
    }

    void category_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("id"); // empty: refused
        // Ids, stored names and translated names match without regard to case, as "DEEP WORK" and
        // the lower-case French name show.
        QTest::newRow("id") << "trav-deliv" << "trav-deliv";
        QTest::newRow("French name, any case") << "travail (délivrabilité)" << "trav-deliv";
        QTest::newRow("English name of a French id") << "DEEP WORK" << "trav-deliv";
        QTest::newRow("a name the user gave") << "Garden" << "jardin";
        // "reading" is one category's id and, ignoring case, the same text as its name; the exact
        // id is what the lookup settles on.
        QTest::newRow("an id before a name") << "reading" << "reading";
        // "Lecture" names two categories, so the lookup refuses it instead of choosing one of
        // them.
        QTest::newRow("a shared name") << "Lecture" << "";
        QTest::newRow("nothing like it") << "knitting" << "";
    }
    void category()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, id);
        // "reading" is an id here, and "Lecture" both its French name and lecture's.
        const QList<PeriodReport::ListedCategory> cats{{"trav-deliv", "Travail (Délivrabilité)", "V", false},
                                                       {"jardin", "Garden", "V", true},
                                                       {"reading", "Reading", "V", false},
                                                       {"lecture", "Lecture", "V", false}};
        const auto found = CategoryLookup::find(cats, wanted);
        if (id.isEmpty())
            QVERIFY(std::holds_alternative<QString>(found));
        else
            QCOMPARE(std::get<PeriodReport::ListedCategory>(found).id, id);
    }

    // POST /answer stores what the command line sends, and refuses, writing
    // nothing, what it cannot store.
    void answerRoute_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("note");
        // Surrounding spaces in the note are trimmed before storing, so " run " is stored as
        // "run".
        QTest::newRow("stored") << QByteArray(R"({"date": "2026-03-02", "slot": "0930", "category": "sport", "note": " run "})")
                                << QByteArray("200 OK") << "run";
        // Without a "note" field, the category is overwritten and the note already stored for that
        // slot ("kept") stays.
        QTest::newRow("no note keeps the stored one")
            << QByteArray(R"({"date": "2026-03-02", "slot": "0900", "category": "sport"})") << QByteArray("200 OK") << "kept";
        QTest::newRow("not a slot") << QByteArray(R"({"date": "2026-03-02", "slot": "0915", "category": "sport"})")
                                    << QByteArray("400 Bad Request") << "";
        // Syntactically valid but not a real calendar day.
        QTest::newRow("not a day") << QByteArray(R"({"date": "2026-02-30", "slot": "0900", "category": "sport"})")
                                   << QByteArray("400 Bad Request") << "";
        QTest::newRow("unknown category") << QByteArray(R"({"date": "2026-03-02", "slot": "0900", "category": "golf"})")
                                          << QByteArray("400 Bad Request") << "";
        QTest::newRow("note not a text") << QByteArray(R"({"date": "2026-03-02", "slot": "0900", "category": "sport", "note": 5})")
                                         << QByteArray("400 Bad Request") << "";
        QTest::newRow("not JSON") << QByteArray("date=2026-03-02") << QByteArray("400 Bad Request") << "";
    }
    void answerRoute()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, status);
        QFETCH(QString, note);
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        // Each row gets a fresh file seeded with one answer at 0900. Its bytes are kept so the
        // test can prove that a refusal left the file untouched.
        DataStore store(path, defaultCategories(true));
        QVERIFY(store.ensureDataFile({}));
        QVERIFY(store.writeEntry("2026-03-02", "0900", "manger", QString("kept")));
        const QByteArray before = readFile(path);
        Router router(store, {});
        int pushes = 0;
        QStringList answered;
        // The hooks count schedule pushes and record answered slots; a refused request must
        // trigger neither.
        router.accountHooks().planifier = [&] { ++pushes; };
        router.accountHooks().answered = [&](const QString &date, const QString &slot) { answered << date + " " + slot; };

        // The route answers at once.
        const auto post = [&router](const QByteArray &sentBody) {
            HttpMessage::Response answer;
            router.respond("POST", "/answer", {}, sentBody, [&answer](const HttpMessage::Response &r) { answer = r; });
            return answer;
        };
        // A body that is not JSON parses to an empty object and is sent unchanged. Any other body
        // gets the router's own data file added, so only the row's own fault can cause a refusal.
        QJsonObject sent = QJsonDocument::fromJson(body).object();
        if (!sent.isEmpty())
            sent.insert("dataFile", path);
        const HttpMessage::Response response = post(sent.isEmpty() ? body : QJsonDocument(sent).toJson());
        QCOMPARE(response.status, status);
        if (status != "200 OK") {
            QCOMPARE(readFile(path), before);
            QCOMPARE(pushes, 0);
            QVERIFY(answered.isEmpty());
            return;
        }
        // The entry is read from the store's in-memory document, which the route is expected to
        // have updated.
        const QJsonObject entry = store.document()["days"][sent["date"].toString()][sent["slot"].toString()].toObject();
        QCOMPARE(entry, (QJsonObject{{"c", "sport"}, {"d", note}}));
        QCOMPARE(pushes, 1);
        QCOMPARE(answered, QStringList{sent["date"].toString() + " " + sent["slot"].toString()});

        // Another data file than the router's: 409, for the asker writes its own.
        sent.insert("dataFile", dir.filePath("elsewhere/data.json"));
        // Reusing the body that just succeeded, now naming another file, shows that the 409 comes
        // from the path alone.
        QCOMPARE(post(QJsonDocument(sent).toJson()).status, QByteArray("409 Conflict"));
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestCliRules)
#include "tst_cli_rules.moc"
