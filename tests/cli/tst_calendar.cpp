// The calendar feed as a calendar reads it: built from real documents and
// parsed back by Debian's iCalendar parser, across both changes of the clocks.
#include "report/CalendarFeed.h"
#include "FeedCheck.h"

#include <QJsonArray>
#include <QTimeZone>

namespace {

const QTimeZone paris("Europe/Paris");
const QDateTime stamp(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC);

QJsonObject categories()
{
    return {{"categories", QJsonArray{QJsonObject{{"id", "sleep"}, {"name", "Sleep"}, {"type", "V"}},
                                      QJsonObject{{"id", "reading"}, {"name", "Reading"}, {"type", "V"}},
                                      QJsonObject{{"id", "mine"}, {"name", "Side, project; \\ mine"}, {"type", "P"}}}}};
}

QJsonObject withDays(const QJsonObject &days)
{
    QJsonObject document = categories();
    document.insert("days", days);
    return document;
}

// The half hours of `category` from `first` to `last` (slot keys, in counting order).
QJsonObject run(QJsonObject day, const QString &category, const QString &first, const QString &last)
{
    QTime t = QTime::fromString(first, "HHmm");
    for (;;) {
        day.insert(t.toString("HHmm"), QJsonObject{{"c", category}});
        if (t.toString("HHmm") == last)
            return day;
        t = t.addSecs(1800);
    }
}

QJsonArray eventsOf(const QJsonObject &document)
{
    const QByteArray ics = CalendarFeed::ics(document, paris, false, stamp);
    [&] { QVERIFY2(linesWithinLimit(ics), ics.constData()); }();
    const QJsonObject parsed = parsedFeed(ics);
    [&] {
        QVERIFY2(!parsed.isEmpty(), ics.constData());
        QCOMPARE(parsed["timezones"].toInt(), 1);
        QVERIFY2(parsed["timezoneAgrees"].toBool(), "the feed's VTIMEZONE differs from the zone database");
    }();
    return parsed["events"].toArray();
}

}

class TestCalendar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(paris.isValid());
        QVERIFY2(QFile::exists("/usr/bin/python3"), "python3-icalendar is missing: run scripts/install-deps");
    }

    // A night of sleep across each change of the clocks is one event whose
    // real start and end come out right in UTC.
    void acrossClockChanges_data()
    {
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Clocks go forward at 02:00 on 29 March: 23:00 CET to 07:00 CEST.
        QTest::newRow("spring") << "2026-03-28" << "2300" << "0630" << "2026-03-28T22:00:00Z" << "2026-03-29T05:00:00Z";
        // Clocks go back at 03:00 on 25 October: 23:30 CEST to 07:00 CET.
        QTest::newRow("autumn") << "2026-10-24" << "2330" << "0630" << "2026-10-24T21:30:00Z" << "2026-10-25T06:00:00Z";
        QTest::newRow("winter") << "2026-01-15" << "2230" << "0600" << "2026-01-15T21:30:00Z" << "2026-01-16T05:30:00Z";
        QTest::newRow("summer") << "2026-07-15" << "0900" << "1130" << "2026-07-15T07:00:00Z" << "2026-07-15T10:00:00Z";
    }
    void acrossClockChanges()
    {
        QFETCH(QString, day);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QJsonArray events = eventsOf(withDays({{day, run({}, "sleep", first, last)}}));
        QCOMPARE(events.size(), 1);
        const QJsonObject event = events.first().toObject();
        QCOMPARE(event["start"].toString(), start);
        QCOMPARE(event["end"].toString(), end);
        QCOMPARE(event["tzid"].toString(), QString("Europe/Paris"));
        QCOMPARE(event["uid"].toString(), day + "-" + first + "-sleep@quira");
        QCOMPARE(event["summary"].toString(), QString("Sleep"));
        QCOMPARE(event["categories"].toArray(), QJsonArray{"Sleep"});
    }

    // Runs of one category join across the counting day's end at 07:00, and
    // split where the category changes or a half hour is unanswered.
    void joinsRuns()
    {
        QJsonObject first = run({}, "sleep", "2300", "0630");
        QJsonObject second = run({}, "sleep", "0700", "0800");
        second = run(second, "reading", "0830", "0900");
        second = run(second, "reading", "1000", "1000");
        const QJsonArray events = eventsOf(withDays({{"2026-02-10", first}, {"2026-02-11", second}}));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].toObject()["start"].toString(), QString("2026-02-10T22:00:00Z"));
        QCOMPARE(events[0].toObject()["end"].toString(), QString("2026-02-11T07:30:00Z"));
        QCOMPARE(events[1].toObject()["uid"].toString(), QString("2026-02-11-0830-reading@quira"));
        QCOMPARE(events[1].toObject()["end"].toString(), QString("2026-02-11T08:30:00Z"));
        QCOMPARE(events[2].toObject()["start"].toString(), QString("2026-02-11T09:00:00Z"));
    }

    // Notes reach the description whole: commas, semicolons, backslashes,
    // line breaks, and a long accented note folded between whole characters.
    void notesAndNames()
    {
        const QString accented = QString(120, QChar(0x00E9));
        QJsonObject day = run({}, "mine", "0900", "1000");
        day.insert("0900", QJsonObject{{"c", "mine"}, {"d", "plan, draft; \\ check"}});
        day.insert("1000", QJsonObject{{"c", "mine"}, {"d", "line one\nline two"}});
        day.insert("1400", QJsonObject{{"c", "reading"}, {"d", accented}});
        const QJsonArray events = eventsOf(withDays({{"2026-04-02", day}}));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].toObject()["description"].toString(), QString("09:00 plan, draft; \\ check\n10:00 line one\nline two"));
        QCOMPARE(events[0].toObject()["summary"].toString(), QString("Side, project; \\ mine"));
        // python3-icalendar 4.0 splits CATEGORIES at every comma, escaped or
        // not: the escaped text itself is checked instead.
        QVERIFY(CalendarFeed::ics(withDays({{"2026-04-02", day}}), paris, false, stamp)
                    .contains("\r\nCATEGORIES:Side\\, project\\; \\\\ mine\r\n"));
        QCOMPARE(events[1].toObject()["description"].toString(), accented);
    }

    // The UID names the run's first half hour and its category: the next
    // answer at its end, or a later feed, leaves it as it was.
    void stableIdentifiers()
    {
        QJsonObject day = run({}, "reading", "0900", "0930");
        const QByteArray before = CalendarFeed::ics(withDays({{"2026-05-05", day}}), paris, false, stamp);
        day = run(day, "reading", "1000", "1000");
        const QByteArray after = CalendarFeed::ics(withDays({{"2026-05-05", day}}), paris, false, stamp.addDays(1));
        const QJsonArray a = parsedFeed(before)["events"].toArray(), b = parsedFeed(after)["events"].toArray();
        QCOMPARE(a.size(), 1);
        QCOMPARE(b.size(), 1);
        QCOMPARE(b[0].toObject()["uid"], a[0].toObject()["uid"]);
        QCOMPARE(b[0].toObject()["end"].toString(), QString("2026-05-05T08:30:00Z"));
    }

    // A zone that never changes still gets its one observance; a document
    // with no answers is an empty calendar that parses.
    void fixedZoneAndEmptyFeed()
    {
        const QTimeZone utc("UTC");
        const QByteArray fixed = CalendarFeed::ics(withDays({{"2026-03-28", run({}, "sleep", "2300", "2330")}}), utc, false, stamp);
        QVERIFY(fixed.contains("TZOFFSETFROM:+0000\r\n"));
        const QJsonObject parsed = parsedFeed(fixed);
        QCOMPARE(parsed["events"].toArray().size(), 1);
        QCOMPARE(parsed["events"].toArray()[0].toObject()[u"start"].toString(), QString("2026-03-28T23:00:00Z"));
        QVERIFY(parsed["timezoneAgrees"].toBool());
        QCOMPARE(parsedFeed(CalendarFeed::ics(QJsonObject{}, paris, true, stamp))["events"].toArray().size(), 0);
    }

    void folding_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("75 octets stay whole") << QString(75, 'a');
        QTest::newRow("76 octets fold") << QString(76, 'a');
        QTest::newRow("two-octet characters") << QString(100, QChar(0x00E9));
        QTest::newRow("four-octet characters") << QString::fromUtf8("x") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(40);
    }
    void folding()
    {
        QFETCH(QString, line);
        const QByteArray folded = CalendarFeed::contentLine(line);
        QVERIFY(linesWithinLimit(folded));
        // Unfolded (CRLF and the one space after it removed), it is the line again.
        QCOMPARE(QString::fromUtf8(folded.chopped(2).replace("\r\n ", "")), line);
    }
};

QTEST_GUILESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
