#include "HalfHourSlot.h"
#include "HexColor.h"
#include "PanelGeometry.h"
#include "PanelKeys.h"

#include <QTest>

// The rules of the half-hour scoring as tables: which slot a panel asks
// about, when the next panel is due, where the panel's parts go, and the
// colour of a category.
class TestScoring : public QObject
{
    Q_OBJECT

    static QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

private Q_SLOTS:
    void pendingSlot_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("label");
        // Paris is UTC+1 in winter (CET), UTC+2 in summer (CEST).
        QTest::newRow("firing at 10:00") << utc("2026-01-15T09:00:00.200Z") << "Europe/Paris" << "2026-01-15" << "0930" << "09:30 – 10:00";
        QTest::newRow("firing at 07:00: yesterday's last slot") << utc("2026-01-15T06:00:00.200Z") << "Europe/Paris" << "2026-01-14" << "0630" << "06:30 – 07:00";
        QTest::newRow("firing at 07:30: today's first slot") << utc("2026-01-15T06:30:00.200Z") << "Europe/Paris" << "2026-01-15" << "0700" << "07:00 – 07:30";
        QTest::newRow("firing at 00:00 on 1 March") << utc("2026-02-28T23:00:00.200Z") << "Europe/Paris" << "2026-02-28" << "2330" << "23:30 – 00:00";
        QTest::newRow("firing at 00:30 on 1 March") << utc("2026-02-28T23:30:00.200Z") << "Europe/Paris" << "2026-02-28" << "0000" << "00:00 – 00:30";
        QTest::newRow("1 March of a leap year") << utc("2024-02-29T23:00:00.200Z") << "Europe/Paris" << "2024-02-29" << "2330" << "23:30 – 00:00";
        QTest::newRow("on demand at 10:45") << utc("2026-01-15T09:45:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        QTest::newRow("on demand at 10:31") << utc("2026-01-15T09:31:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        QTest::newRow("on demand at 10:30 exactly") << utc("2026-01-15T09:30:00.000Z") << "Europe/Paris" << "2026-01-15" << "1000" << "10:00 – 10:30";
        QTest::newRow("on demand at 10:29:59.999") << utc("2026-01-15T09:29:59.999Z") << "Europe/Paris" << "2026-01-15" << "0930" << "09:30 – 10:00";
        QTest::newRow("summer time: firing at 10:00 CEST") << utc("2026-07-01T08:00:00.200Z") << "Europe/Paris" << "2026-07-01" << "0930" << "09:30 – 10:00";
        // Spring forward, 29 March 2026: 02:00 CET becomes 03:00 CEST.
        QTest::newRow("spring forward: first firing after the jump") << utc("2026-03-29T01:00:00.200Z") << "Europe/Paris" << "2026-03-28" << "0130" << "01:30 – 03:00";
        QTest::newRow("spring forward: 03:30 CEST") << utc("2026-03-29T01:30:00.200Z") << "Europe/Paris" << "2026-03-28" << "0300" << "03:00 – 03:30";
        QTest::newRow("spring forward: 07:30 CEST") << utc("2026-03-29T05:30:00.200Z") << "Europe/Paris" << "2026-03-29" << "0700" << "07:00 – 07:30";
        // Fall back, 25 October 2026: 03:00 CEST becomes 02:00 CET, and the
        // hour from 02:00 to 03:00 comes twice.
        QTest::newRow("fall back: 02:30 CEST") << utc("2026-10-25T00:30:00.200Z") << "Europe/Paris" << "2026-10-24" << "0200" << "02:00 – 02:30";
        QTest::newRow("fall back: 02:00 CET, after the jump") << utc("2026-10-25T01:00:00.200Z") << "Europe/Paris" << "2026-10-24" << "0230" << "02:30 – 02:00";
        QTest::newRow("fall back: 02:30 CET") << utc("2026-10-25T01:30:00.200Z") << "Europe/Paris" << "2026-10-24" << "0200" << "02:00 – 02:30";
        QTest::newRow("fall back: 03:00 CET") << utc("2026-10-25T02:00:00.200Z") << "Europe/Paris" << "2026-10-24" << "0230" << "02:30 – 03:00";
        QTest::newRow("fall back: 07:30 CET") << utc("2026-10-25T06:30:00.200Z") << "Europe/Paris" << "2026-10-25" << "0700" << "07:00 – 07:30";
        QTest::newRow("half-hour offset zone") << utc("2026-01-15T04:30:00.200Z") << "Asia/Kolkata" << "2026-01-15" << "0930" << "09:30 – 10:00";
    }
    void pendingSlot()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, zone);
        QFETCH(QString, date);
        QFETCH(QString, slot);
        QFETCH(QString, label);
        const HalfHourSlot s = pendingSlotAt(now, QTimeZone(zone.toLatin1()), QLocale(QLocale::French, QLocale::France));
        QCOMPARE(s.date, date);
        QCOMPARE(s.slot, slot);
        QCOMPARE(s.label, label);
    }

    void tickDelay_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("10:29:59.900") << utc("2026-01-15T09:29:59.900Z") << "Europe/Paris" << qint64(300);
        QTest::newRow("exactly 10:30") << utc("2026-01-15T09:30:00.000Z") << "Europe/Paris" << qint64(1800200);
        QTest::newRow("exactly 10:00") << utc("2026-01-15T09:00:00.000Z") << "Europe/Paris" << qint64(1800200);
        QTest::newRow("just after a firing") << utc("2026-01-15T09:00:00.200Z") << "Europe/Paris" << qint64(1800000);
        QTest::newRow("10:15") << utc("2026-01-15T09:15:00.000Z") << "Europe/Paris" << qint64(900200);
        QTest::newRow("23:59:59 before midnight") << utc("2026-01-15T22:59:59.000Z") << "Europe/Paris" << qint64(1200);
        QTest::newRow("spring forward: 01:59:59 CET, next is 03:00 CEST") << utc("2026-03-29T00:59:59.000Z") << "Europe/Paris" << qint64(1200);
        QTest::newRow("fall back: 02:59:59 CEST, next is 02:00 CET") << utc("2026-10-25T00:59:59.000Z") << "Europe/Paris" << qint64(1200);
        QTest::newRow("half-hour offset zone") << utc("2026-01-15T04:59:59.900Z") << "Asia/Kolkata" << qint64(300);
    }
    void tickDelay()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, zone);
        QFETCH(qint64, msecs);
        QCOMPARE(msecsUntilNextTick(now, QTimeZone(zone.toLatin1())), msecs);
    }

    void geometry_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<QRect>>("buttons"); // from the bottom-left corner
        const QSize b(180, 26);
        QTest::newRow("1 category") << 1 << 1 << 156 << QList<QRect>{{QPoint(16, 72), b}};
        QTest::newRow("2 categories") << 2 << 1 << 156 << QList<QRect>{{QPoint(16, 72), b}, {QPoint(204, 72), b}};
        QList<QRect> eleven;
        for (int i = 0; i < 11; ++i)
            eleven.append(QRect(QPoint(i % 2 ? 204 : 16, 232 - 32 * (i / 2)), b));
        QTest::newRow("11 categories") << 11 << 6 << 316 << eleven;
        QList<QRect> twelve = eleven;
        twelve.append(QRect(QPoint(204, 72), b));
        QTest::newRow("12 categories") << 12 << 6 << 316 << twelve;
    }
    void geometry()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(int, height);
        QFETCH(QList<QRect>, buttons);
        QCOMPARE(panelRows(count), rows);
        const PanelFrames f = panelFramesBottomLeft(count);
        QCOMPARE(f.width, 400);
        QCOMPARE(f.height, height);
        QCOMPARE(f.buttons, buttons);
        QCOMPARE(f.buttons.last().y(), 72); // the last row always sits at 72
        QCOMPARE(f.title, QRect(18, height - 34, 364, 18));
        QCOMPARE(f.timeRange, QRect(18, height - 52, 364, 14));
        QCOMPARE(f.noteField, QRect(16, 36, 368, 24));
        QCOMPARE(f.skipButton, QRect(308, 7, 76, 22));

        // Qt measures from the top-left: y_qt = H − y − h.
        const PanelFrames q = toTopLeft(f);
        QCOMPARE(q.title, QRect(18, 16, 364, 18));
        QCOMPARE(q.timeRange, QRect(18, 38, 364, 14));
        QCOMPARE(q.buttons.first(), QRect(16, 58, 180, 26));
        QCOMPARE(q.buttons.last().y(), height - 98);
        QCOMPARE(q.noteField, QRect(16, height - 60, 368, 24));
        QCOMPARE(q.skipButton, QRect(308, height - 29, 76, 22));
        for (const QRect &r : q.buttons)
            QVERIFY(QRect(0, 0, 400, height).contains(r));
    }

    void position_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("full HD, panel at the bottom") << QRect(0, 0, 1920, 1040) << QPoint(1508, 8);
        QTest::newRow("top bar 27 px") << QRect(0, 27, 1366, 741) << QPoint(954, 35);
        QTest::newRow("second monitor on the right") << QRect(1920, 0, 1280, 1024) << QPoint(2788, 8);
    }
    void position()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        QCOMPARE(panelPosition(available), topLeft);
    }

    void hexColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        const QColor blue = systemBlue();
        QTest::newRow("#2a78d6") << "#2a78d6" << QColor(42, 120, 214);
        QTest::newRow("no #") << "2a78d6" << QColor(42, 120, 214);
        QTest::newRow("several # both ends") << "###2a78d6##" << QColor(42, 120, 214);
        QTest::newRow("capitals") << "#2A78D6" << QColor(42, 120, 214);
        QTest::newRow("grey") << "#888888" << QColor(136, 136, 136);
        QTest::newRow("plus sign and five digits") << "+2a78d" << QColor(0x02, 0xa7, 0x8d);
        QTest::newRow("three digits") << "#abc" << blue;
        QTest::newRow("five digits") << "#2a78d" << blue;
        QTest::newRow("one non-hex character") << "#2a78dg" << blue;
        QTest::newRow("# inside") << "#2a#8d6" << blue;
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
        QCOMPARE(::hexColor(text).alpha(), 255);
    }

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
        if (!key.isEmpty()) {
            QCOMPARE(categoryForKey(key, 36), index);
            QCOMPARE(categoryForKey(key.toUpper(), 36), index);
            QCOMPARE(categoryForKey(key, index), -1); // no such category
        }
    }

    void arrows_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("right") << 0 << 11 << int(Qt::Key_Right) << 1;
        QTest::newRow("right to the next row") << 1 << 11 << int(Qt::Key_Right) << 2;
        QTest::newRow("left at the first") << 0 << 11 << int(Qt::Key_Left) << 0;
        QTest::newRow("down") << 1 << 11 << int(Qt::Key_Down) << 3;
        QTest::newRow("down into the empty cell") << 9 << 11 << int(Qt::Key_Down) << 9;
        QTest::newRow("up from the top row") << 1 << 11 << int(Qt::Key_Up) << 1;
        QTest::newRow("up") << 10 << 11 << int(Qt::Key_Up) << 8;
        QTest::newRow("right at the last") << 10 << 11 << int(Qt::Key_Right) << 10;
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

QTEST_GUILESS_MAIN(TestScoring)
#include "tst_scoring.moc"
