#include "AppDelegate.h"
#include "Globals.h"
#include "HalfHourSlot.h"
#include "PanelGeometry.h"
#include "PanneauScore.h"
#include "SleepWatcher.h"
#include "StatusItem.h"
#include "WallClockTimer.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

// The score panel's behaviour through the application object, on the
// offscreen platform with shortened delays: every way a panel ends moves the
// counters once, and only an answer writes an entry.
class TestPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    Globals m_globals;
    std::unique_ptr<AppDelegate> m_delegate;

    void makeDelegate(ScoringDurations durations)
    {
        m_delegate = std::make_unique<AppDelegate>(m_globals, durations);
        m_delegate->store().ensureDataFile(m_globals.legacyDataPath);
        m_delegate->statusItem = new StatusItem(m_delegate.get());
    }

    QJsonObject document() const
    {
        QFile file(m_globals.dataFileURL);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    int counter(const QString &name) const
    {
        const QJsonObject popups = document().value("meta").toObject().value("popups").toObject();
        return popups.value(m_delegate->pendingDate).toObject().value(name).toInt();
    }
    QJsonValue entry() const
    {
        return document().value("days").toObject().value(m_delegate->pendingDate).toObject().value(m_delegate->pendingSlot);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The launch looks for a tray on the session bus: never start one here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("XDG_RUNTIME_DIR", m_dir->filePath("run").toUtf8());
        QDir().mkpath(m_dir->filePath("run"));
        QFile::setPermissions(m_dir->filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUIRA_DIR", m_dir->filePath("data"));
        m_globals = Globals::fromEnvironment(env, QDir::currentPath());
    }
    void cleanup()
    {
        m_delegate.reset();
        m_dir.reset();
    }

    void answer_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonValue>("note");
        QTest::newRow("without a note") << "" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("with a note") << "  relu la PR  " << QJsonValue("relu la PR");
    }
    void answer()
    {
        QFETCH(QString, typed);
        QFETCH(QJsonValue, note);
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 150ms});
        m_delegate->presentScorePanel();
        QPointer<PanneauScore> panel = m_delegate->panel;
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(panel->categoryButtons().size(), m_delegate->cats.size());

        QTest::keyClicks(m_delegate->noteField, typed);
        QTest::mouseClick(panel->categoryButtons().at(2), Qt::LeftButton);

        const QJsonObject stored = entry().toObject();
        QCOMPARE(stored["c"].toString(), m_delegate->cats.at(2).value("id"));
        QCOMPARE(stored["d"], note);
        QCOMPARE(counter("scored"), 1);
        QCOMPARE(counter("ignored"), 0);
        QVERIFY(!m_delegate->panel);
        QVERIFY(!m_delegate->noteField);
        QTRY_VERIFY(!panel); // the window itself is gone, not only hidden
        QCOMPARE(m_delegate->statusItem->title(), QString("✓"));
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate->statusItem->title(), QString("◑"), 2000);
        QCOMPARE(counter("scored"), 1);
    }

    void skip()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        m_delegate->presentScorePanel();
        QVERIFY(m_delegate->panel);
        QTest::mouseClick(m_delegate->panel->skipButton(), Qt::LeftButton);
        QVERIFY(!m_delegate->panel);
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(counter("ignored"), 1);
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
        QTest::qWait(100);
        QCOMPARE(m_delegate->statusItem->title(), QString("◑"));
    }

    void automaticClose()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 200ms, .checkMark = 50ms});
        m_delegate->presentScorePanel();
        QVERIFY(m_delegate->panel);
        QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->panel, 3000);
        QCOMPARE(counter("ignored"), 1);
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
        QTest::qWait(300);
        QCOMPARE(counter("ignored"), 1);
    }

    void replacedPanelIsIgnoredOnce()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 1000ms, .checkMark = 50ms});
        m_delegate->presentScorePanel();
        QPointer<PanneauScore> first = m_delegate->panel;
        QTest::qWait(500);
        m_delegate->scoreNow();
        QVERIFY(m_delegate->panel && m_delegate->panel != first);
        QTRY_VERIFY(!first);
        QCOMPARE(counter("shown"), 2);
        QCOMPARE(counter("ignored"), 1);
        // Past the first panel's own close: it never runs.
        QTest::qWait(750);
        QCOMPARE(counter("ignored"), 1);
        QVERIFY(m_delegate->panel);
        // The second panel closes itself in its turn.
        QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->panel, 3000);
        QCOMPARE(counter("ignored"), 2);
        QCOMPARE(counter("shown"), 2);
    }

    void aTagWithoutCategoryDoesNothing()
    {
        makeDelegate({});
        m_delegate->presentScorePanel();
        m_delegate->catClicked(int(m_delegate->cats.size()));
        m_delegate->catClicked(-1);
        QVERIFY(m_delegate->panel);
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
    }

    void panelWindow()
    {
        makeDelegate({});
        m_delegate->presentScorePanel();
        PanneauScore *panel = m_delegate->panel;
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->size(), QSize(400, panelHeight(int(m_delegate->cats.size()))));
        QCOMPARE(panel->pos(), panelPosition(QGuiApplication::primaryScreen()->availableGeometry()));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus));
        QVERIFY(!(panel->windowFlags() & Qt::X11BypassWindowManagerHint));
        QCOMPARE(m_delegate->noteField->placeholderText(), QString("Une note ? (optionnel)"));
        QCOMPARE(panel->skipButton()->text(), QString("Ignorer"));
        QCOMPARE(panel->categoryButtons().at(0)->accessibleName(), QString("Travail (Délivrabilité)"));
        QCOMPARE(panel->categoryButtons().at(0)->geometry(), QRect(16, 58, 180, 26));
        // No keyboard answers: Return in the note field submits nothing.
        QTest::keyClick(m_delegate->noteField, Qt::Key_Return);
        QTest::keyClick(m_delegate->noteField, Qt::Key_Escape);
        QVERIFY(m_delegate->panel);
        QCOMPARE(counter("ignored"), 0);
        // A click into the note field gives it the keyboard (the offscreen
        // platform activates every window it shows, so only the focus shows here).
        m_delegate->noteField->clearFocus();
        QTest::mouseClick(m_delegate->noteField, Qt::LeftButton);
        QTRY_VERIFY(m_delegate->noteField->hasFocus());
    }

    void launch()
    {
        makeDelegate({.firstPanel = 50ms, .autoClose = 60s, .checkMark = 50ms});
        delete m_delegate->statusItem; // the launch makes its own
        m_delegate->statusItem = nullptr;
        m_delegate->applicationDidFinishLaunching();
        QVERIFY(m_delegate->statusItem);
        QCOMPARE(m_delegate->statusItem->title(), QString("◑"));
        QVERIFY(m_delegate->activiteAntiNap);

        // The half-hour timer aims at 0.2 s past the next :00 or :30.
        QVERIFY(m_delegate->tickTimer().isArmed());
        const QDateTime deadline = m_delegate->tickTimer().deadline().toLocalTime();
        QCOMPARE(deadline.time().minute() % 30, 0);
        QCOMPARE(deadline.time().second(), 0);
        QCOMPARE(deadline.time().msec(), 200);
        const qint64 ahead = QDateTime::currentDateTime().msecsTo(deadline);
        QVERIFY(ahead > 0 && ahead <= 1800200);

        // The first panel, for the half hour that has just ended.
        QVERIFY(!m_delegate->panel);
        QTRY_VERIFY(m_delegate->panel);
        const HalfHourSlot expected = pendingSlotAt(QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale::system());
        QCOMPARE(m_delegate->pendingSlot, expected.slot);
        QCOMPARE(m_delegate->pendingDate, expected.date);
        QCOMPARE(counter("shown"), 1);
    }

    // A half hour that ends while the computer sleeps gets its panel when it
    // wakes (or when the resume's clock change arrives first): one, for the
    // half hour just ended, however many ended.
    void boundaryPassedAsleep_data()
    {
        QTest::addColumn<bool>("wake");           // the wake signal, else the clock change
        QTest::addColumn<QTime>("awake");         // asleep since 10:20
        QTest::addColumn<QString>("slot");        // of the panel shown; empty: none
        QTest::addColumn<QTime>("nextTick");
        for (const bool wake : {true, false}) {
            const char *by = wake ? "wake" : "clock change";
            QTest::addRow("%s after one boundary", by) << wake << QTime(10, 47) << "1000" << QTime(11, 0, 0, 200);
            QTest::addRow("%s after several boundaries", by) << wake << QTime(13, 5) << "1230" << QTime(13, 30, 0, 200);
            QTest::addRow("%s at the firing moment", by) << wake << QTime(10, 30, 0, 200) << "1000" << QTime(11, 0, 0, 200);
            QTest::addRow("%s before the boundary", by) << wake << QTime(10, 29, 59) << "" << QTime(10, 30, 0, 200);
        }
    }
    void boundaryPassedAsleep()
    {
        QFETCH(bool, wake);
        QFETCH(QTime, awake);
        QFETCH(QString, slot);
        QFETCH(QTime, nextTick);
        // Days ahead of the real clock: the real timer never fires here.
        const QDate day = QDate::currentDate().addDays(3);
        QDateTime now(day, QTime(10, 20));
        makeDelegate({.firstPanel = 1h, .autoClose = 1h, .checkMark = 50ms});
        delete m_delegate->statusItem; // the launch makes its own
        m_delegate->statusItem = nullptr;
        m_delegate->currentTime = [&now] { return now; };
        m_delegate->applicationDidFinishLaunching();
        QCOMPARE(m_delegate->tickTimer().deadline(), QDateTime(day, QTime(10, 30, 0, 200)));

        now = QDateTime(day, awake);
        auto *sleepWatcher = m_delegate->findChild<SleepWatcher *>();
        QVERIFY(sleepWatcher);
        // What the system reports on resume, in either order.
        auto &timer = const_cast<WallClockTimer &>(m_delegate->tickTimer());
        auto resume = [&](bool woke) {
            if (woke)
                Q_EMIT sleepWatcher->woke();
            else
                Q_EMIT timer.clockChanged();
        };
        resume(wake);
        QVERIFY(m_delegate->tickTimer().isArmed());
        QCOMPARE(m_delegate->tickTimer().deadline(), QDateTime(day, nextTick));
        if (slot.isEmpty()) {
            QVERIFY(!m_delegate->panel);
            QVERIFY(m_delegate->pendingSlot.isEmpty());
            return;
        }
        QVERIFY(m_delegate->panel);
        QCOMPARE(m_delegate->pendingSlot, slot);
        QCOMPARE(m_delegate->pendingDate, day.toString("yyyy-MM-dd"));
        QCOMPARE(counter("shown"), 1);

        // The other report of the same resume finds the timer aimed ahead.
        resume(!wake);
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(counter("ignored"), 0);
        QCOMPARE(m_delegate->tickTimer().deadline(), QDateTime(day, nextTick));
    }

    void wallClockTimer()
    {
        WallClockTimer timer;
        QSignalSpy fired(&timer, &WallClockTimer::fired);
        timer.arm(QDateTime::currentDateTime().addMSecs(100));
        QVERIFY(timer.isArmed());
        QVERIFY(fired.wait(2000));
        QCOMPARE(fired.size(), 1);
        QVERIFY(!timer.isArmed());
        QVERIFY(!timer.deadline().isValid()); // a moment that fired is not pending

        // Re-arming replaces; cancelling stops.
        timer.arm(QDateTime::currentDateTime().addMSecs(100));
        timer.arm(QDateTime::currentDateTime().addMSecs(150));
        QVERIFY(fired.wait(2000));
        QTest::qWait(200);
        QCOMPARE(fired.size(), 2);
        timer.arm(QDateTime::currentDateTime().addMSecs(100));
        timer.cancel();
        QVERIFY(!timer.deadline().isValid());
        QTest::qWait(300);
        QCOMPARE(fired.size(), 2);

        // A moment already past fires at once.
        timer.arm(QDateTime::currentDateTime().addSecs(-5));
        QVERIFY(fired.wait(2000));
    }
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
