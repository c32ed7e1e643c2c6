// The rules that both the app and the dashboard page apply, checked here
// against the same tables of cases that tests/web/logic/rules.test.mjs reads,
// so that the two sides cannot drift apart.
#include "platform/Language.h"
#include "report/PeriodReport.h"
#include "scoring/HalfHourSlot.h"
#include "scoring/QuietHours.h"
#include "store/DocumentChanges.h"
#include "ChangeListCases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QJsonDocument readCases(const QString &name)
{
    // Invalid or missing JSON gives a null document, whose lookups come back empty; the isEmpty
    // checks in the _data functions catch that.
    return QJsonDocument::fromJson(readFile(QStringLiteral(QUIRA_SOURCE_DIR "/tests/rules/") + name));
}

}

class TestRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displayName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("french");
        QTest::addColumn<QString>("english");
        // Each case holds an id, a stored name and the expected French and English display names.
        const QJsonArray cases = readCases(QStringLiteral("display-names.json")).array();
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &c : cases) {
            const QJsonObject o = c.toObject();
            QTest::newRow(qPrintable(o["case"].toString()))
                << o["id"].toString() << o["name"].toString() << o["fr"].toString() << o["en"].toString();
        }
    }
    void displayName()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, french);
        QFETCH(QString, english);
        // The boolean selects the language: true must give the French name, false the English one.
        QCOMPARE(nomCategorie(id, name, true), french);
        QCOMPARE(nomCategorie(id, name, false), english);
        QCOMPARE(catNoms().size(), 19); // every built-in id of resources/categories.json
    }

    // The counting day of a moment is the date of the half hour it falls in.
    void countingDay_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("day");
        const QJsonObject table = readCases(QStringLiteral("counting-day.json")).object();
        // The zone is named by the table, and each case's local time is read as a wall-clock time
        // in that zone.
        const QTimeZone zone(table["zone"].toString().toUtf8());
        QVERIFY(zone.isValid());
        for (const QJsonValue &c : table["cases"].toArray()) {
            const QJsonObject o = c.toObject();
            const QDateTime local = QDateTime::fromString(o["local"].toString(), Qt::ISODate);
            // Only the date and time of the parsed value are kept and placed in the table's zone,
            // so any offset written in the case text is ignored.
            QTest::newRow(qPrintable(o["case"].toString()))
                << QDateTime(local.date(), local.time(), zone) << o["day"].toString();
        }
    }
    void countingDay()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, day);
        QVERIFY(moment.isValid());
        // pendingSlotAt is asked half an hour after the moment, and the date of the slot it
        // returns must equal the case's day.
        QCOMPARE(pendingSlotAt(moment.addSecs(30 * 60), moment.timeZone(), QLocale::c()).date, day);
    }

    // Whether a half hour is quiet, as the panel and the page's totals read it.
    void quietHalfHour_data()
    {
        QTest::addColumn<QJsonObject>("quiet");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("expected");
        const QJsonArray cases = readCases(QStringLiteral("quiet-hours.json")).object()["cases"].toArray();
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &c : cases) {
            const QJsonObject o = c.toObject();
            QTest::newRow(qPrintable(o["case"].toString()))
                << o["quiet"].toObject() << o["day"].toString() << o["slot"].toString() << o["expected"].toBool();
        }
    }
    void quietHalfHour()
    {
        QFETCH(QJsonObject, quiet);
        QFETCH(QString, day);
        QFETCH(QString, slot);
        QFETCH(bool, expected);
        const std::optional<QuietHours> hours = QuietHours::fromJson(quiet);
        // Quiet settings that fail to parse count as not quiet. The slot is written as HHmm, e.g.
        // "2330".
        QCOMPARE(hours.has_value() && hours->covers(QDate::fromString(day, Qt::ISODate), QTime::fromString(slot, QStringLiteral("HHmm"))),
                 expected);
    }

    // The dashboard's figures and its export's lines for a range of days.
    void report_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QJsonObject>("figures");
        QTest::addColumn<QJsonArray>("csv");
        const QJsonObject table = readCases(QStringLiteral("report.json")).object();
        for (const QJsonValue &c : table["cases"].toArray()) {
            const QJsonObject o = c.toObject();
            QTest::newRow(qPrintable(o["case"].toString()))
                << QDate::fromString(o["from"].toString(), Qt::ISODate) << QDate::fromString(o["to"].toString(), Qt::ISODate)
                << o["figures"].toObject() << o["csv"].toArray();
        }
    }
    void report()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QJsonObject, figures);
        QFETCH(QJsonArray, csv);
        // Rows carry only the range; the document and the zone are read again from the same table
        // for every row.
        const QJsonObject table = readCases(QStringLiteral("report.json")).object();
        const QJsonObject document = table["document"].toObject();
        const PeriodReport::Figures f = PeriodReport::figures(document, from, to, false);
        QJsonObject perCategory;
        for (const PeriodReport::CategoryTotal &c : f.categories)
            perCategory.insert(c.id, c.halfHours);
        // The figures are gathered under the table's key names, with categories mapping each id to
        // its half hours, so the whole set compares in one step.
        const QJsonObject computed{{"counting", f.counting}, {"lost", f.lost}, {"neutral", f.neutral}, {"answered", f.answered}, {"shown", f.shown},
                                   {"scored", f.scored}, {"ignored", f.ignored}, {"categories", perCategory}};
        QCOMPARE(computed, figures);
        const QTimeZone zone(table["zone"].toString().toUtf8());
        QStringList lines = QString::fromUtf8(PeriodReport::csv(document, from, to, false, zone)).split(QStringLiteral("\r\n"));
        // Every line ends with CRLF, so the split leaves an empty last piece. It must be there,
        // which proves the final line break, and it is dropped before the lines are compared.
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(QJsonArray::fromStringList(lines), csv);
    }

    // The change lists of PATCH /data.json, as the app applies them (the
    // backend's SQL function runs the same table in tst_postgres).
    void changeList_data() { addChangeListRows(QStringLiteral(QUIRA_SOURCE_DIR "/tests/rules/change-lists.json")); }
    void changeList()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonValue, changes);
        QFETCH(QJsonObject, after);
        QFETCH(QString, error);
        const auto parsed = DocumentChanges::parse(changes);
        // A list that fails to parse must fail with exactly the case's error, and apply is then
        // not reached.
        if (const QString *problem = std::get_if<QString>(&parsed)) {
            QCOMPARE(*problem, error);
            return;
        }
        QJsonObject document = before;
        const DocumentChanges::Applied applied = DocumentChanges::apply(document, std::get<QList<DocumentChanges::Change>>(parsed));
        QCOMPARE(applied.error, error);
        // On an error the document must equal before: a rejected list changes nothing, as the SQL
        // function must also guarantee in tst_postgres.
        QCOMPARE(document, error.isEmpty() ? after : before);
    }
};

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
