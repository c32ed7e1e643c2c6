/*
 * Table-driven Qt tests pin down the rules behind the half-hour panel: which half hour and
 * counting day it asks about across clock changes, how long the timer waits, where the panel's
 * parts and the panel itself go, colour parsing and contrast, quiet hours and pauses, the missed
 * half hours offered, the first-launch record, and category keys and arrow moves. Each rule has a
 * _data slot that builds rows and a test slot that fetches one row and compares the result; QTest
 * runs the pair once per row. initTestCase first sets TZ for the whole process, and every row
 * naming Foo/Bar depends on that setting.
 */
#include "scoring/HalfHourSlot.h"
#include "scoring/HexColor.h"
#include "scoring/PanelGeometry.h"
#include "scoring/MissedHalfHours.h"
#include "scoring/PanelKeys.h"
#include "scoring/QuietHours.h"
#include "platform/Preferences.h"

#include <QScopeGuard>

#include <QJsonObject>

#include <QTest>

// The rules of the half-hour scoring as tables: which slot a panel asks
// about, when the next panel is due, where the panel's parts go, and the
// colour of a category.
class TestScoring : public QObject
{
    Q_OBJECT

    static QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

private Q_SLOTS:
    // QTest calls this before any test slot, so the TZ value set here holds for every row of every
    // table that names Foo/Bar.
    void initTestCase()
    {
        // A system zone Qt does not know: the C library takes it for UTC, and
        // so must the rows that name it. The other rows name their zone.
        qputenv("TZ", "Foo/Bar");
        // Guards the premise of the Foo/Bar rows: if Qt could resolve the system zone, those rows
        // would no longer exercise the C library's local time.
        QVERIFY(!QTimeZone::systemTimeZone().isValid());
    }

    // Each row gives a UTC moment and a zone, and expects the counting day, the slot key (the half
    // hour's local start as HHmm) and a label joined by an en dash. The slot is the half hour that
    // ended at the latest boundary at or before now; timer firings come 200 ms after a boundary.
    void pendingSlot_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("label");
        // Paris is UTC+1 in winter (CET), UTC+2 in summer (CEST).
        QTest::newRow("firing at 10:00") << utc("2026-01-15T09:00:00.200Z") << "Europe/Paris" << "2026-01-15" << "0930" << "09:30 – 10:00";
        // 06:00Z is 07:00 in Paris; the half hour 06:30–07:00 still belongs to the counting day
        // that began at 07:00 the day before, so the date is the 14th.
        QTest::newRow("firing at 07:00: yesterday's last slot") << utc("2026-01-15T06:00:00.200Z") << "Europe/Paris" << "2026-01-14" << "0630" << "06:30 – 07:00";
        QTest::newRow("firing at 07:30: today's first slot") << utc("2026-01-15T06:30:00.200Z") << "Europe/Paris" << "2026-01-15" << "0700" << "07:00 – 07:30";
        // 23:00Z is 00:00 on 1 March in Paris; the half hour asked about started at 23:30 on 28
        // February, and it carries that date.
        QTest::newRow("firing at 00:00 on 1 March") << utc("2026-02-28T23:00:00.200Z") << "Europe/Paris" << "2026-02-28" << "2330" << "23:30 – 00:00";
        // 00:30 local is past midnight but before 07:00, so slot 0000 still counts toward 28
        // February.
        QTest::newRow("firing at 00:30 on 1 March") << utc("2026-02-28T23:30:00.200Z") << "Europe/Paris" << "2026-02-28" << "0000" << "00:00 – 00:30";
        // In 2024 the day before 1 March is 29 February, and that is the date returned.
        QTest::newRow("1 March of a leap year") << utc("2024-02-29T23:00:00.200Z") << "Europe/Paris" << "2024-02-29" << "2330" << "23:30 – 00:00";
        // Asked outside the timer, 10:45 still gives the last completed half hour, 10:00–10:30,
        // not the one in progress.
        QTest::newRow("on demand at 10:45") << utc("2026-01-15T09:45:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        QTest::newRow("on demand at 10:31") << utc("2026-01-15T09:31:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        // A boundary reached exactly counts as passed: 10:30:00.000 yields 1000, while one
        // millisecond earlier yields 0930.
        QTest::newRow("on demand at 10:30 exactly") << utc("2026-01-15T09:30:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        QTest::newRow("on demand at 10:29:59.999") << utc("2026-01-15T09:29:59.999Z") << "Europe/Paris" << "2026-01-15" << "0930" << "09:30 – 10:00";
        QTest::newRow("summer time: firing at 10:00 CEST") << utc("2026-07-01T08:00:00.200Z") << "Europe/Paris" << "2026-07-01" << "0930" << "09:30 – 10:00";
        // Spring forward, 29 March 2026: 02:00 CET becomes 03:00 CEST.
        QTest::newRow("spring forward: first firing after the jump") << utc("2026-03-29T01:00:00.200Z") << "Europe/Paris" << "2026-03-28" << "0130" << "01:30 – 03:00";
        // 01:30Z is 03:30 CEST, so the half hour is 03:00–03:30; it is before 07:00, so the date
        // stays the 28th.
        QTest::newRow("spring forward: 03:30 CEST") << utc("2026-03-29T01:30:00.200Z") << "Europe/Paris" << "2026-03-28" << "0300" << "03:00 – 03:30";
        QTest::newRow("spring forward: 07:30 CEST") << utc("2026-03-29T05:30:00.200Z") << "Europe/Paris" << "2026-03-29" << "0700" << "07:00 – 07:30";
        // Fall back, 25 October 2026: 03:00 CEST becomes 02:00 CET, and the
        // hour from 02:00 to 03:00 comes twice.
        QTest::newRow("fall back: 02:30 CEST") << utc("2026-10-25T00:30:00.200Z") << "Europe/Paris" << "2026-10-24" << "0200" << "02:00 – 02:30";
        // 01:00Z is 02:00 CET; the half hour before it began at 00:30Z, which is 02:30 CEST, so
        // the label runs from 02:30 to 02:00 and the key is 0230.
        QTest::newRow("fall back: 02:00 CET, after the jump") << utc("2026-10-25T01:00:00.200Z") << "Europe/Paris" << "2026-10-24" << "0230" << "02:30 – 02:00";
        // In the repeated hour the key comes back: 01:30Z is 02:30 CET, and the slot is 0200 on
        // the same counting day, as in the 02:30 CEST row.
        QTest::newRow("fall back: 02:30 CET") << utc("2026-10-25T01:30:00.200Z") << "Europe/Paris" << "2026-10-24" << "0200" << "02:00 – 02:30";
        QTest::newRow("fall back: 03:00 CET") << utc("2026-10-25T02:00:00.200Z") << "Europe/Paris" << "2026-10-24" << "0230" << "02:30 – 03:00";
        QTest::newRow("fall back: 07:30 CET") << utc("2026-10-25T06:30:00.200Z") << "Europe/Paris" << "2026-10-25" << "0700" << "07:00 – 07:30";
        // Kolkata is UTC+5:30, so 04:30Z is 10:00 local and the half hour asked about is
        // 09:30–10:00.
        QTest::newRow("half-hour offset zone") << utc("2026-01-15T04:30:00.200Z") << "Asia/Kolkata" << "2026-01-15" << "0930" << "09:30 – 10:00";
        // QTimeZone("Foo/Bar") is invalid, and the expected times are the UTC ones: 09:00Z gives
        // slot 0830 because TZ makes the C library read the zone as UTC.
        QTest::newRow("zone unknown to Qt: the C library's local time") << utc("2026-01-15T09:00:00.200Z") << "Foo/Bar" << "2026-01-15" << "0830" << "08:30 – 09:00";
        // Read as UTC, 06:45Z is before 07:00, so slot 0600 is dated the previous day.
        QTest::newRow("zone unknown to Qt, before 07:00") << utc("2026-01-15T06:45:00.000Z") << "Foo/Bar" << "2026-01-14" << "0600" << "06:00 – 06:30";
    }
    void pendingSlot()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, zone);
        QFETCH(QString, date);
        QFETCH(QString, slot);
        QFETCH(QString, label);
        // The French locale gives labels in 24-hour time joined by an en dash.
        const HalfHourSlot s = pendingSlotAt(now, QTimeZone(zone.toLatin1()), QLocale(QLocale::French, QLocale::France));
        QCOMPARE(s.date, date);
        QCOMPARE(s.slot, slot);
        QCOMPARE(s.label, label);
    }

    // Each row expects the milliseconds to the next half-hour boundary plus 200 ms. A boundary
    // equal to now is not the next one: at exactly 10:30 the wait is 1800000 + 200 = 1800200.
    void tickDelay_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("10:29:59.900") << utc("2026-01-15T09:29:59.900Z") << "Europe/Paris" << qint64(300);
        QTest::newRow("exactly 10:30") << utc("2026-01-15T09:30:00.000Z") << "Europe/Paris" << qint64(1800200);
        QTest::newRow("exactly 10:00") << utc("2026-01-15T09:00:00.000Z") << "Europe/Paris" << qint64(1800200);
        // At 10:00:00.200 the next firing is 10:30:00.200, exactly 1800000 ms away.
        QTest::newRow("just after a firing") << utc("2026-01-15T09:00:00.200Z") << "Europe/Paris" << qint64(1800000);
        QTest::newRow("10:15") << utc("2026-01-15T09:15:00.000Z") << "Europe/Paris" << qint64(900200);
        // One second to the boundary plus the 200 ms margin gives 1200.
        QTest::newRow("23:59:59 before midnight") << utc("2026-01-15T22:59:59.000Z") << "Europe/Paris" << qint64(1200);
        // 00:59:59Z is 01:59:59 CET, and the next local boundary, 03:00 CEST, is 01:00Z, one
        // second later; the jump adds no hour to the wait.
        QTest::newRow("spring forward: 01:59:59 CET, next is 03:00 CEST") << utc("2026-03-29T00:59:59.000Z") << "Europe/Paris" << qint64(1200);
        // The repeated hour does not lengthen the wait either: 02:00 CET is 01:00Z, one second
        // after 00:59:59Z.
        QTest::newRow("fall back: 02:59:59 CEST, next is 02:00 CET") << utc("2026-10-25T00:59:59.000Z") << "Europe/Paris" << qint64(1200);
        // 04:59:59.900Z is 10:29:59.900 in Kolkata: 100 ms to 10:30, plus 200, gives 300.
        QTest::newRow("half-hour offset zone") << utc("2026-01-15T04:59:59.900Z") << "Asia/Kolkata" << qint64(300);
        QTest::newRow("zone unknown to Qt: the C library's local time") << utc("2026-01-15T09:29:59.900Z") << "Foo/Bar" << qint64(300);
        QTest::newRow("zone unknown to Qt, 10:15") << utc("2026-01-15T09:15:00.000Z") << "Foo/Bar" << qint64(900200);
    }
    void tickDelay()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, zone);
        QFETCH(qint64, msecs);
        QCOMPARE(msecsUntilNextTick(now, QTimeZone(zone.toLatin1())), msecs);
    }

    // Buttons are 180 by 26 in two columns at x 16 and 204, with rows 32 apart and the lowest row
    // at y 72, measured up from the bottom-left corner.
    void geometry_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<QRect>>("buttons"); // from the bottom-left corner
        const QSize b(180, 26);
        // One row gives the base height 156, and each further row adds 32, so six rows give 156 +
        // 5 × 32 = 316.
        QTest::newRow("1 category") << 1 << 1 << 156 << QList<QRect>{{QPoint(16, 72), b}};
        QTest::newRow("2 categories") << 2 << 1 << 156 << QList<QRect>{{QPoint(16, 72), b}, {QPoint(204, 72), b}};
        QList<QRect> eleven;
        // Buttons fill left then right, top row first: button i is in column i % 2, and row i / 2
        // lies 32 lower per step from y 232, so button 10 ends at y 72.
        for (int i = 0; i < 11; ++i)
            eleven.append(QRect(QPoint(i % 2 ? 204 : 16, 232 - 32 * (i / 2)), b));
        QTest::newRow("11 categories") << 11 << 6 << 316 << eleven;
        QList<QRect> twelve = eleven;
        // The twelfth button fills the right cell of the last row at (204, 72), with the same row
        // count and height.
        twelve.append(QRect(QPoint(204, 72), b));
        QTest::newRow("12 categories") << 12 << 6 << 316 << twelve;
    }
    void geometry()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(int, height);
        QFETCH(QList<QRect>, buttons);
        // Two columns, rounded up: 11 and 12 categories both need 6 rows.
        QCOMPARE(panelRows(count), rows);
        const PanelFrames f = panelFramesBottomLeft(count);
        QCOMPARE(f.width, 400);
        QCOMPARE(f.height, height);
        QCOMPARE(f.buttons, buttons);
        QCOMPARE(f.buttons.last().y(), 72); // the last row always sits at 72
        // The title and time range are placed down from the top, so their y follows the height;
        // the note field and skip button sit at fixed offsets from the bottom.
        QCOMPARE(f.title, QRect(18, height - 34, 364, 18));
        QCOMPARE(f.timeRange, QRect(18, height - 52, 364, 14));
        QCOMPARE(f.noteField, QRect(16, 36, 368, 24));
        QCOMPARE(f.skipButton, QRect(308, 7, 76, 22));

        // Qt measures from the top-left: y_qt = H − y − h.
        const PanelFrames q = toTopLeft(f);
        // The title flips to 16 for any height, since H − (H − 34) − 18 = 16; the time range
        // likewise flips to 38.
        QCOMPARE(q.title, QRect(18, 16, 364, 18));
        QCOMPARE(q.timeRange, QRect(18, 38, 364, 14));
        // For 6 rows the top row at 232 flips to 316 − 232 − 26 = 58, and for one row 156 − 72 −
        // 26 = 58 as well.
        QCOMPARE(q.buttons.first(), QRect(16, 58, 180, 26));
        // The last row at 72 flips to H − 72 − 26 = H − 98.
        QCOMPARE(q.buttons.last().y(), height - 98);
        QCOMPARE(q.noteField, QRect(16, height - 60, 368, 24));
        QCOMPARE(q.skipButton, QRect(308, height - 29, 76, 22));
        // Every flipped button must lie inside the 400 by H panel.
        for (const QRect &r : q.buttons)
            QVERIFY(QRect(0, 0, 400, height).contains(r));
    }

    // The offer of the half hours missed and "same as before" each take one
    // more line between the buttons and the note field, overlapping nothing.
    void extraLines_data()
    {
        QTest::addColumn<bool>("missed");
        QTest::addColumn<bool>("before");
        QTest::addColumn<int>("height");
        // Each extra line adds 26 px to the 11-category height of 316, and both together add 52.
        QTest::newRow("same as before") << false << true << 316 + 26;
        QTest::newRow("missed") << true << false << 316 + 26;
        QTest::newRow("both") << true << true << 316 + 52;
    }
    void extraLines()
    {
        QFETCH(bool, missed);
        QFETCH(bool, before);
        QFETCH(int, height);
        // panelHeight and panelFramesBottomLeft take the same two flags and must agree on the
        // height.
        QCOMPARE(panelHeight(11, missed, before), height);
        const PanelFrames f = toTopLeft(panelFramesBottomLeft(11, missed, before));
        QCOMPARE(f.height, height);
        // The frames of the extra lines are added only when their flag is set, so absent lines are
        // not checked for overlap.
        QList<QRect> frames = f.buttons;
        frames << f.title << f.timeRange << f.noteField << f.skipButton;
        if (missed)
            frames << f.missedOffer;
        if (before)
            frames << f.sameAsBefore;
        // Every frame must fit inside the panel and overlap no other frame in any pair i < j; a
        // failure message names the two indices.
        for (int i = 0; i < frames.size(); ++i) {
            QVERIFY(QRect(0, 0, 400, height).contains(frames.at(i)));
            for (int j = i + 1; j < frames.size(); ++j)
                QVERIFY2(!frames.at(i).intersects(frames.at(j)), qPrintable(QString("%1 and %2").arg(i).arg(j)));
        }
    }

    // The panel sits 12 px in from the right edge of the available area and 8 px below its top;
    // for full HD, 1920 − 400 − 12 = 1508.
    void position_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("full HD, panel at the bottom") << QRect(0, 0, 1920, 1040) << QPoint(1508, 8);
        // A 27 px top bar moves the area down: y is 27 + 8 = 35, and x is 1366 − 400 − 12 = 954.
        QTest::newRow("top bar 27 px") << QRect(0, 27, 1366, 741) << QPoint(954, 35);
        // A monitor's x offset carries through: 1920 + 1280 − 400 − 12 = 2788.
        QTest::newRow("second monitor on the right") << QRect(1920, 0, 1280, 1024) << QPoint(2788, 8);
    }
    void position()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        QCOMPARE(panelPosition(available), topLeft);
    }

    // Text is read as six hex digits after any '#' is stripped from both ends; other text gives
    // the colour from systemBlue().
    void hexColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        const QColor blue = systemBlue();
        QTest::newRow("#2a78d6") << "#2a78d6" << QColor(42, 120, 214);
        QTest::newRow("no #") << "2a78d6" << QColor(42, 120, 214);
        // Runs of '#' are stripped at both ends, but a '#' between the digits is not, so that row
        // falls back.
        QTest::newRow("several # both ends") << "###2a78d6##" << QColor(42, 120, 214);
        QTest::newRow("capitals") << "#2A78D6" << QColor(42, 120, 214);
        QTest::newRow("grey") << "#888888" << QColor(136, 136, 136);
        // A leading plus sign counts among the six characters, so '+2a78d' reads as 0x02a78d; a
        // minus sign, or a plus between digits, falls back to blue.
        QTest::newRow("plus sign and five digits") << "+2a78d" << QColor(0x02, 0xa7, 0x8d);
        // A three-digit short form is not expanded and falls back like any other length.
        QTest::newRow("three digits") << "#abc" << blue;
        QTest::newRow("five digits") << "#2a78d" << blue;
        QTest::newRow("one non-hex character") << "#2a78dg" << blue;
        QTest::newRow("# inside") << "#2a#8d6" << blue;
        // Whitespace is not trimmed, so a leading space makes the text unreadable.
        QTest::newRow("leading space") << " 2a78d6" << blue;
        QTest::newRow("minus sign") << "-2a78d" << blue;
        QTest::newRow("plus alone in the middle") << "2a+78d" << blue;
        QTest::newRow("empty") << "" << blue;
    }
    void hexColor()
    {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(::hexColor(text), colour);
        // Every result, the fallback included, is fully opaque.
        QCOMPARE(::hexColor(text).alpha(), 255);
    }

    // Reading and Sleep all but vanish on the panel's buttons and get an
    // outline; no default colour needs one on the light dashboard.
    void dotOutline_data()
    {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("outlined");
        const QColor button(66, 66, 68), white(Qt::white), darkDashboard(0x15, 0x1a, 0x24);
        QTest::newRow("Reading on the panel") << "#104281" << button << true;
        QTest::newRow("Sleep on the panel") << "#4a3aa7" << button << true;
        QTest::newRow("Deep work on the panel") << "#2a78d6" << button << false;
        QTest::newRow("Meals on the panel") << "#008300" << button << false;
        QTest::newRow("Movies on the light dashboard") << "#86b6ef" << white << false;
        QTest::newRow("Driving on the light dashboard") << "#eda100" << white << false;
        // The outline depends on the background: a pale colour needs one against white, just as
        // dark colours do against the panel button.
        QTest::newRow("pale yellow on the light dashboard") << "#fff8c0" << white << true;
        QTest::newRow("Reading on the dark dashboard") << "#104281" << darkDashboard << true;
    }
    void dotOutline()
    {
        QFETCH(QString, colour);
        QFETCH(QColor, background);
        QFETCH(bool, outlined);
        // The rows fix on which side of dotNeedsOutline's threshold each case falls, not the
        // threshold itself.
        QCOMPARE(dotNeedsOutline(::hexColor(colour), background), outlined);
    }
    // The ratio is the same in both argument orders, and it runs from 1 for identical colours to
    // 21 for black against white.
    void contrast()
    {
        QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(contrastRatio(Qt::white, Qt::black), 21.0);
        QCOMPARE(contrastRatio(QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)), 1.0);
    }

    // Times are HH:mm, and a half hour is quiet when its start lies in [from, to), wrapping past
    // midnight when to is earlier. With weekends true, any half hour of a Saturday or Sunday
    // counting day is also quiet.
    void quietHours_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("day");   // the counting day
        QTest::addColumn<QString>("start"); // the half hour's start
        QTest::addColumn<bool>("quiet");
        const QJsonValue night = QJsonObject{{"from", "23:00"}, {"to", "07:00"}};
        const QJsonValue nightAndWeekends = QJsonObject{{"from", "23:00"}, {"to", "07:00"}, {"weekends", true}};
        const QJsonValue lunch = QJsonObject{{"from", "12:00"}, {"to", "13:30"}, {"weekends", false}};
        // 2026-01-15 is a Thursday, 2026-01-17 a Saturday.
        QTest::newRow("22:30, before the night") << night << "2026-01-15" << "22:30" << false;
        // The start of the range is included, so 23:00 is quiet.
        QTest::newRow("23:00, the night begins") << night << "2026-01-15" << "23:00" << true;
        QTest::newRow("00:00, past midnight") << night << "2026-01-15" << "00:00" << true;
        QTest::newRow("06:30, the night's last") << night << "2026-01-15" << "06:30" << true;
        // The end is excluded, so 07:00 is not quiet.
        QTest::newRow("07:00, the day begins") << night << "2026-01-16" << "07:00" << false;
        QTest::newRow("lunch: 11:30") << lunch << "2026-01-15" << "11:30" << false;
        QTest::newRow("lunch: 12:00") << lunch << "2026-01-15" << "12:00" << true;
        QTest::newRow("lunch: 13:00") << lunch << "2026-01-15" << "13:00" << true;
        // 13:30 equals to, so it is outside the lunch range.
        QTest::newRow("lunch: 13:30") << lunch << "2026-01-15" << "13:30" << false;
        // Without the weekends key, Saturday is quiet only within the daily range.
        QTest::newRow("weekends off: Saturday noon") << night << "2026-01-17" << "12:00" << false;
        QTest::newRow("weekends: Saturday noon") << nightAndWeekends << "2026-01-17" << "12:00" << true;
        QTest::newRow("weekends: Sunday's night, counted on Sunday") << nightAndWeekends << "2026-01-18" << "05:00" << true;
        QTest::newRow("weekends: Monday 07:00") << nightAndWeekends << "2026-01-19" << "07:00" << false;
        // From equal to to gives no daily range; 03:00 on counting day Friday falls on a calendar
        // Saturday, yet it is not quiet, because the counting day decides the weekend.
        QTest::newRow("weekends: Friday's night, counted on Friday") << QJsonValue(QJsonObject{{"from", "00:00"}, {"to", "00:00"}, {"weekends", true}}) << "2026-01-16" << "03:00" << false;
        QTest::newRow("equal times: no daily quiet hours") << QJsonValue(QJsonObject{{"from", "09:00"}, {"to", "09:00"}}) << "2026-01-15" << "09:00" << false;
        // Absent or malformed values must never make a half hour quiet.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "2026-01-15" << "23:30" << false;
        QTest::newRow("not an object") << QJsonValue("23:00-07:00") << "2026-01-15" << "23:30" << false;
        QTest::newRow("a time that is not one") << QJsonValue(QJsonObject{{"from", "25:00"}, {"to", "07:00"}}) << "2026-01-15" << "23:30" << false;
        QTest::newRow("weekends not a boolean") << QJsonValue(QJsonObject{{"from", "23:00"}, {"to", "07:00"}, {"weekends", "yes"}}) << "2026-01-15" << "23:30" << false;
    }
    void quietHours()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, day);
        QFETCH(QString, start);
        QFETCH(bool, quiet);
        const std::optional<QuietHours> hours = QuietHours::fromJson(stored);
        // An empty optional counts as not quiet, so the malformed rows pass whether fromJson
        // rejects them or returns hours that cover nothing.
        const bool covered = hours && hours->covers(QDate::fromString(day, Qt::ISODate), QTime::fromString(start, "HH:mm"));
        QCOMPARE(covered, quiet);
    }

    // The pause and the quiet hours decide whether a due panel comes, and
    // when the next one does; Paris time, 15 January 2026 is a Thursday.
    void panelsAway_data()
    {
        // next is the first firing after now, 200 ms past a boundary, that asks about a half hour
        // outside the night and comes after the pause has ended.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("pausedUntil");
        QTest::addColumn<bool>("away");
        QTest::addColumn<QDateTime>("next");
        const QDateTime none;
        // At 23:00 local the panel asks about 22:30, outside the night, so it comes. Each later
        // firing until 07:30 asks about a night half hour, so next is 06:30:00.200Z.
        QTest::newRow("23:00: asks about 22:30") << utc("2026-01-15T22:00:00.200Z") << none << false << utc("2026-01-16T06:30:00.200Z");
        QTest::newRow("23:30: quiet") << utc("2026-01-15T22:30:00.200Z") << none << true << utc("2026-01-16T06:30:00.200Z");
        QTest::newRow("00:00 across midnight: quiet") << utc("2026-01-15T23:00:00.200Z") << none << true << utc("2026-01-16T06:30:00.200Z");
        // At 07:00 the half hour asked about, 06:30, is still in the night, so the panel stays
        // away even though the night is over.
        QTest::newRow("07:00: asks about 06:30, quiet") << utc("2026-01-16T06:00:00.200Z") << none << true << utc("2026-01-16T06:30:00.200Z");
        QTest::newRow("07:30: asks about 07:00") << utc("2026-01-16T06:30:00.200Z") << none << false << utc("2026-01-16T07:00:00.200Z");
        // The pause ends at 11:10 local, so the 11:30 firing (10:30:00.200Z) is the first after
        // it.
        QTest::newRow("paused until 11:10") << utc("2026-01-16T10:00:00.200Z") << utc("2026-01-16T10:10:00Z") << true << utc("2026-01-16T10:30:00.200Z");
        QTest::newRow("the pause has ended") << utc("2026-01-16T10:30:00.200Z") << utc("2026-01-16T10:10:00Z") << false << utc("2026-01-16T11:00:00.200Z");
        // A pause to 08:10 local skips the 08:00 firing as well as the night, which leaves 08:30
        // (07:30:00.200Z).
        QTest::newRow("paused past the night") << utc("2026-01-15T20:00:00.200Z") << utc("2026-01-16T07:10:00Z") << true << utc("2026-01-16T07:30:00.200Z");
    }
    void panelsAway()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, pausedUntil);
        QFETCH(bool, away);
        QFETCH(QDateTime, next);
        const QTimeZone paris("Europe/Paris");
        const std::optional<QuietHours> night = QuietHours::fromJson(QJsonObject{{"from", "23:00"}, {"to", "07:00"}});
        // QLocale::c() is enough here, since no label is compared.
        QCOMPARE(panelStaysAway(pendingSlotAt(now, paris, QLocale::c()), now, night, pausedUntil), away);
        QCOMPARE(nextQuestion(now, paris, night, pausedUntil), next);
    }

    // OneHour adds an hour whatever the date; UntilMorning ends at the next 07:00 local time
    // strictly after now.
    void pauseEnd_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("end");
        const QString paris = QStringLiteral("Europe/Paris");
        QTest::newRow("for 1 hour") << utc("2026-01-15T13:10:00Z") << int(PauseChoice::OneHour) << paris << utc("2026-01-15T14:10:00Z");
        QTest::newRow("for 1 hour across midnight") << utc("2026-01-15T22:45:00Z") << int(PauseChoice::OneHour) << paris << utc("2026-01-15T23:45:00Z");
        QTest::newRow("until tomorrow morning, in the evening") << utc("2026-01-15T20:00:00Z") << int(PauseChoice::UntilMorning) << paris << utc("2026-01-16T06:00:00Z");
        QTest::newRow("until tomorrow morning, after midnight") << utc("2026-01-16T01:00:00Z") << int(PauseChoice::UntilMorning) << paris << utc("2026-01-16T06:00:00Z");
        // At exactly 07:00 local that same morning does not count, so the pause runs to 07:00 the
        // next day.
        QTest::newRow("until tomorrow morning, at 07:00") << utc("2026-01-16T06:00:00Z") << int(PauseChoice::UntilMorning) << paris << utc("2026-01-17T06:00:00Z");
        // Paris is UTC+2 in summer, so 07:00 local is 05:00Z.
        QTest::newRow("until tomorrow morning, summer time") << utc("2026-07-01T20:00:00Z") << int(PauseChoice::UntilMorning) << paris << utc("2026-07-02T05:00:00Z");
        // TZ=Foo/Bar, which the C library takes for UTC.
        QTest::newRow("until tomorrow morning, zone unknown to Qt") << utc("2026-01-15T20:00:00Z") << int(PauseChoice::UntilMorning) << "Foo/Bar" << utc("2026-01-16T07:00:00Z");
    }
    void pauseEnd()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, choice);
        QFETCH(QString, zone);
        QFETCH(QDateTime, end);
        // The zone name is encoded with toUtf8 here and toLatin1 elsewhere; the names are ASCII,
        // so both give the same bytes.
        const QDateTime got = ::pauseEnd(PauseChoice(choice), now, QTimeZone(zone.toUtf8()));
        QVERIFY(got.isValid());
        QCOMPARE(got.toUTC(), end);
    }

    // The stored keys are answers for counting day 15 January 2026. The expected list is the
    // unanswered half holds before slot, in time order, back to the latest answer or to 07:00; the
    // walk stops at a quiet half hour and drops any half hour that ended at or before firstLaunch.
    void missedHalfHours_data()
    {
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("quiet");         // "lunch" (12:00 – 13:00) or "nights" (23:00 – 07:00)
        QTest::addColumn<QDateTime>("firstLaunch"); // invalid: no bound
        QTest::addColumn<QStringList>("missed");
        const QDateTime none;
        // The latest answer, 1000, bounds the walk, and 0900 before it plays no part.
        QTest::newRow("back to the last answer") << QStringList{"0900", "1000"} << "1200" << "lunch" << none << QStringList{"1030", "1100", "1130"};
        QTest::newRow("the half hour before is answered") << QStringList{"1000"} << "1030" << "lunch" << none << QStringList{};
        QTest::newRow("the day's first half hour") << QStringList{} << "0700" << "lunch" << none << QStringList{};
        QTest::newRow("back to 07:00") << QStringList{} << "0830" << "lunch" << none << QStringList{"0700", "0730", "0800"};
        // The counting day runs past midnight, so 2330 and 0000 are missed before the 00:30 slot.
        QTest::newRow("across midnight") << QStringList{"2300"} << "0030" << "lunch" << none << QStringList{"2330", "0000"};
        QTest::newRow("the day's last half hour") << QStringList{"0500"} << "0630" << "lunch" << none << QStringList{"0530", "0600"};
        // Walking back from 14:00, 1330 and 1300 are missed; 1230 is in the lunch range, so the
        // walk stops and 1030 to 1130 are not offered.
        QTest::newRow("stops at a quiet half hour") << QStringList{"1000"} << "1400" << "lunch" << none << QStringList{"1300", "1330"};
        // A slot key that does not parse gives an empty list.
        QTest::newRow("not a slot") << QStringList{} << "99xx" << "lunch" << none << QStringList{};
        // Counting day 2026-01-15 runs to 2026-01-16 07:00; Paris is UTC+1 in winter.
        QTest::newRow("installed at 02:40, asked at once") << QStringList{} << "0200" << "lunch" << utc("2026-01-16T01:40:00Z") << QStringList{};
        // The app was installed at 02:40 local: 02:30–03:00 ends after that and is offered, while
        // 02:00–02:30 ended before it.
        QTest::newRow("installed at 02:40, asked at 03:35") << QStringList{} << "0300" << "lunch" << utc("2026-01-16T01:40:00Z") << QStringList{"0230"};
        // With night quiet hours 0230 is quiet, so nothing is offered.
        QTest::newRow("installed at 02:40, quiet nights") << QStringList{} << "0300" << "nights" << utc("2026-01-16T01:40:00Z") << QStringList{};
        // 09:30–10:00 ended before the 10:10 install, so the list starts at 1000.
        QTest::newRow("installed at 10:10") << QStringList{} << "1130" << "lunch" << utc("2026-01-15T09:10:00Z") << QStringList{"1000", "1030", "1100"};
        // A half hour that ends exactly at the install is dropped: 0830 ends at 09:00, the moment
        // of the install.
        QTest::newRow("installed on the half hour") << QStringList{} << "1000" << "lunch" << utc("2026-01-15T08:00:00Z") << QStringList{"0900", "0930"};
        // One millisecond earlier the install falls inside 0830, so 0830 is offered.
        QTest::newRow("installed just before it") << QStringList{} << "1000" << "lunch" << utc("2026-01-15T07:59:59.999Z") << QStringList{"0830", "0900", "0930"};
        // The later bound wins: the 0900 answer comes after the 08:10 install.
        QTest::newRow("installed before an answer") << QStringList{"0900"} << "1030" << "lunch" << utc("2026-01-15T07:10:00Z") << QStringList{"0930", "1000"};
        QTest::newRow("installed the day before") << QStringList{} << "0830" << "lunch" << utc("2026-01-14T12:00:00Z") << QStringList{"0700", "0730", "0800"};
        // 05:00Z is 06:00 local on the 15th, before the counting day starts at 07:00, so it bounds
        // nothing.
        QTest::newRow("installed on the calendar day, before 07:00") << QStringList{} << "0830" << "lunch" << utc("2026-01-15T05:00:00Z") << QStringList{"0700", "0730", "0800"};
        // 09:00 local on the 16th is after the whole counting day of the 15th, which ended at
        // 07:00.
        QTest::newRow("installed a day later") << QStringList{} << "1200" << "lunch" << utc("2026-01-16T08:00:00Z") << QStringList{};
        QTest::newRow("quiet nights, installed the day before") << QStringList{} << "0300" << "nights" << utc("2026-01-14T12:00:00Z") << QStringList{};
        QTest::newRow("quiet nights, morning") << QStringList{} << "0830" << "nights" << utc("2026-01-14T12:00:00Z") << QStringList{"0700", "0730", "0800"};
    }
    void missedHalfHours()
    {
        QFETCH(QStringList, answered);
        QFETCH(QString, slot);
        QFETCH(QString, quiet);
        QFETCH(QDateTime, firstLaunch);
        QFETCH(QStringList, missed);
        QJsonObject day;
        // Only which keys exist matters here, so each answer gets the same small object.
        for (const QString &key : answered)
            day.insert(key, QJsonObject{{"c", "x"}});
        const std::optional<QuietHours> hours = QuietHours::fromJson(quiet == "lunch" ? QJsonObject{{"from", "12:00"}, {"to", "13:00"}}
                                                                                     : QJsonObject{{"from", "23:00"}, {"to", "07:00"}});
        QVERIFY(hours);
        // The zone turns firstLaunch into local time, to set it against the half hours of the
        // counting day.
        QCOMPARE(missedBefore(day, QDate(2026, 1, 15), slot, hours, firstLaunch, QTimeZone("Europe/Paris")), missed);
    }

    // The first launch on this machine: recorded once, and never ahead of now.
    void firstLaunch_data()
    {
        // firstLaunchFrom reads an ISO moment and returns the earlier of it and now; an empty or
        // unreadable record gives now.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("first");
        const QDateTime now = utc("2026-01-15T09:10:00Z");
        QTest::newRow("no record: this start") << "" << now << now;
        QTest::newRow("an earlier start") << "2025-06-01T08:00:00.000Z" << now << utc("2025-06-01T08:00:00Z");
        QTest::newRow("the same moment") << "2026-01-15T09:10:00.000Z" << now << now;
        // A record later than now is replaced by now.
        QTest::newRow("ahead of now: a clock set back since") << "2027-01-01T00:00:00.000Z" << now << now;
        QTest::newRow("not a moment") << "hier" << now << now;
    }
    void firstLaunch()
    {
        QFETCH(QString, record);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, first);
        QCOMPARE(firstLaunchFrom(record, now), first);
    }
    void firstLaunchRecordedOnce()
    {
        // The key is emptied so the test starts with no record, and the guard empties it again on
        // every exit, including the early return of a failing QCOMPARE.
        Preferences::setValue("quira-first-launch", QString());
        const auto clear = qScopeGuard([] { Preferences::setValue("quira-first-launch", QString()); });
        const QDateTime first = utc("2026-01-15T01:40:00Z");
        // With no record, the moment given is stored and returned.
        QCOMPARE(recordFirstLaunch(first), first);
        // A later start does not overwrite the record.
        QCOMPARE(recordFirstLaunch(first.addDays(3)), first);
        // The record is stored in ISO 8601 form, in UTC with milliseconds.
        QCOMPARE(Preferences::value("quira-first-launch"), QString("2026-01-15T01:40:00.000Z"));
        // The clock set back before the record: the earlier moment stands from then on.
        QCOMPARE(recordFirstLaunch(first.addDays(-1)), first.addDays(-1));
        // Once moved earlier, the record stays there when the original moment is given again.
        QCOMPARE(recordFirstLaunch(first), first.addDays(-1));
    }
    // The range runs from the first half hour's start to the last one's end, 16:00 + 30 min =
    // 16:30, followed by the count; the bool switches to the French text.
    void missedOfferText()
    {
        const QStringList five{"1400", "1430", "1500", "1530", "1600"};
        QCOMPARE(missedOffer(five, false, QLocale::c()), QString("also 14:00 – 16:30, 5 unanswered"));
        QCOMPARE(missedOffer(five, true, QLocale::c()), QString("aussi 14:00 – 16:30, 5 sans réponse"));
        // One half hour ending at midnight shows 00:00 as its end.
        QCOMPARE(missedOffer({"2330"}, false, QLocale::c()), QString("also 23:30 – 00:00, 1 unanswered"));
        QCOMPARE(missedOffer({}, false, QLocale::c()), QString());
    }

    // Keys run 1 to 9, then 0, then a to z, 36 in all; any other index has no key.
    void keys_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::newRow("first") << 0 << "1";
        QTest::newRow("ninth") << 8 << "9";
        QTest::newRow("tenth") << 9 << "0";
        QTest::newRow("eleventh") << 10 << "a";
        QTest::newRow("thirty-sixth") << 35 << "z";
        QTest::newRow("thirty-seventh: none") << 36 << "";
        QTest::newRow("negative: none") << -1 << "";
    }
    void keys()
    {
        QFETCH(int, index);
        QFETCH(QString, key);
        QCOMPARE(categoryKey(index), key);
        QStringList all;
        for (int i = 0; i < 36; ++i)
            all << categoryKey(i);
        // Only indices that have a key are looked up again. Case is ignored, and -1 comes back
        // when the key is not in the list given; here that list holds only the keys before index.
        if (!key.isEmpty()) {
            QCOMPARE(categoryForKey(key, all), index);
            QCOMPARE(categoryForKey(key.toUpper(), all), index);
            QCOMPARE(categoryForKey(key, all.mid(0, index)), -1); // no such category
        }
    }

    // A category keeps its key while it exists; new ones take the first free
    // key; a key kept twice, or not a key at all, is handed out again.
    void stableKeys_data()
    {
        // ids is the current category order, kept holds the keys saved earlier, and assigned is
        // the map expected from assignKeys.
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("kept");      // "id=key,id=key"
        QTest::addColumn<QString>("assigned");
        QTest::newRow("first time: in order") << QStringList{"a", "b", "c"} << "" << "a=1,b=2,c=3";
        QTest::newRow("one archived (listed last) keeps its key")
            << QStringList{"a", "c", "b"} << "a=1,b=2,c=3" << "a=1,b=2,c=3";
        QTest::newRow("one deleted frees its key for a new one")
            << QStringList{"a", "c", "n"} << "a=1,b=2,c=3" << "a=1,c=3,n=2";
        QTest::newRow("a new one takes the next free key")
            << QStringList{"a", "b", "c", "n"} << "a=1,b=2,c=3" << "a=1,b=2,c=3,n=4";
        QTest::newRow("moved in the list, same keys")
            << QStringList{"c", "a", "b"} << "a=1,b=2,c=3" << "a=1,b=2,c=3";
        // Of two ids that both hold key 1, the first in ids keeps it and the other takes the first
        // free key, 2.
        QTest::newRow("a key kept twice goes to the first")
            << QStringList{"a", "b"} << "a=1,b=1" << "a=1,b=2";
        // '+' is not one of the 36 keys, so a takes the first key nobody kept: 2, since b keeps 1.
        QTest::newRow("not a key") << QStringList{"a", "b"} << "a=+,b=1" << "a=2,b=1";
    }
    void stableKeys()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, kept);
        QFETCH(QString, assigned);
        // Splits "id=key,id=key" into a hash; an empty string gives an empty hash.
        const auto parse = [](const QString &text) {
            QHash<QString, QString> map;
            for (const QString &pair : text.split(',', Qt::SkipEmptyParts))
                map.insert(pair.section('=', 0, 0), pair.section('=', 1));
            return map;
        };
        QCOMPARE(assignKeys(ids, parse(kept)), parse(assigned));
    }

    // With 40 categories and 36 keys, c0 to c35 take 1 to z in order, and the last four get no
    // entry at all.
    void keysRunOut()
    {
        QStringList ids;
        for (int i = 0; i < 40; ++i)
            ids << QString("c%1").arg(i);
        const QHash<QString, QString> keys = assignKeys(ids, {});
        QCOMPARE(keys.size(), 36);
        QCOMPARE(keys.value("c35"), QString("z"));
        QVERIFY(!keys.contains("c36"));
    }

    // Button i sits at row i / 2 and column i % 2. An arrow that would leave the grid or land on a
    // missing cell leaves the selection where it is.
    void arrows_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("right") << 0 << 11 << int(Qt::Key_Right) << 1;
        // Right from the right column goes to the first button of the next row.
        QTest::newRow("right to the next row") << 1 << 11 << int(Qt::Key_Right) << 2;
        QTest::newRow("left at the first") << 0 << 11 << int(Qt::Key_Left) << 0;
        QTest::newRow("down") << 1 << 11 << int(Qt::Key_Down) << 3;
        // With 11 buttons the last row holds only index 10, so there is no cell below 9 and the
        // selection stays.
        QTest::newRow("down into the empty cell") << 9 << 11 << int(Qt::Key_Down) << 9;
        QTest::newRow("up from the top row") << 1 << 11 << int(Qt::Key_Up) << 1;
        // Up moves back two indices, one row.
        QTest::newRow("up") << 10 << 11 << int(Qt::Key_Up) << 8;
        QTest::newRow("right at the last") << 10 << 11 << int(Qt::Key_Right) << 10;
        // Keys other than the four arrows change nothing.
        QTest::newRow("another key") << 4 << 11 << int(Qt::Key_Tab) << 4;
    }
    void arrows()
    {
        QFETCH(int, from);
        QFETCH(int, count);
        QFETCH(int, key);
        QFETCH(int, to);
        QCOMPARE(buttonAfterArrow(from, count, key), to);
    }
};

// Creates a core application with no GUI and runs each private slot, each with its data table.
QTEST_GUILESS_MAIN(TestScoring)
#include "tst_scoring.moc"
