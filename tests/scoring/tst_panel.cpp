#include "app/AppDelegate.h"
#include "app/Globals.h"
#include "scoring/HalfHourSlot.h"
#include "scoring/PanelGeometry.h"
#include "scoring/PanneauScore.h"
#include "platform/Preferences.h"
#include "platform/SleepWatcher.h"
#include "menu/StatusItem.h"
#include "platform/WallClockTimer.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

    // The wall clock the application object reads.
    std::function<QDateTime()> m_clock;

    // An application object with its status item, short of a launch (`launch`
    // makes its own).
    void makeDelegate(ScoringDurations durations, bool launch = false)
    {
        AppSettings settings;
        settings.durations = durations;
        settings.clock = [this] { return m_clock(); };
        m_delegate = std::make_unique<AppDelegate>(m_globals, std::move(settings));
        // The day's first half hour: nothing before it to offer.
        m_clock = [] { return QDateTime(QDate(2026, 1, 15), QTime(7, 35)); };
        if (launch)
            return;
        m_delegate->store().ensureDataFile(m_globals.legacyDataPath);
        tray().createStatusItem();
    }

    PanelController &panels() const { return m_delegate->panels(); }
    ScoringSchedule &schedule() const { return m_delegate->schedule(); }
    TrayController &tray() const { return m_delegate->tray(); }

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
        return popups.value(panels().pendingDate()).toObject().value(name).toInt();
    }
    QJsonValue entry() const
    {
        return document().value("days").toObject().value(panels().pendingDate()).toObject().value(panels().pendingSlot());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The launch looks for a tray on the session bus: never start one here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        // The launch's question about starting at login is tested with the menu.
        Preferences::setValue("quira-login-asked", "asked");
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
        Preferences::setValue("quira-pause", QString());
        Preferences::setValue("quira-panel-keys", QString());
        Preferences::setValue("quira-first-launch", QString());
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
        panels().presentScorePanel();
        QPointer<PanneauScore> panel = panels().panel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(panel->categoryButtons().size(), panels().cats().size());

        QTest::mouseClick(panels().noteField(), Qt::LeftButton);
        QTest::keyClicks(panels().noteField(), typed);
        QTest::mouseClick(panel->categoryButtons().at(2), Qt::LeftButton);

        const QJsonObject stored = entry().toObject();
        QCOMPARE(stored["c"].toString(), panels().cats().at(2).id);
        QCOMPARE(stored["d"], note);
        QCOMPARE(counter("scored"), 1);
        QCOMPARE(counter("ignored"), 0);
        QVERIFY(!panels().panel());
        QVERIFY(!panels().noteField());
        QTRY_VERIFY(!panel); // the window itself is gone, not only hidden
        QCOMPARE(tray().statusItem()->title(), QString("✓"));
        QTRY_COMPARE_WITH_TIMEOUT(tray().statusItem()->title(), QString("◑"), 2000);
        QCOMPARE(counter("scored"), 1);
    }

    void skip()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        panels().presentScorePanel();
        QVERIFY(panels().panel());
        QTest::mouseClick(panels().panel()->skipButton(), Qt::LeftButton);
        QVERIFY(!panels().panel());
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(counter("ignored"), 1);
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
        QTest::qWait(100);
        QCOMPARE(tray().statusItem()->title(), QString("◑"));
    }

    void automaticClose()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 200ms, .checkMark = 50ms});
        panels().presentScorePanel();
        QVERIFY(panels().panel());
        QTRY_VERIFY_WITH_TIMEOUT(!panels().panel(), 3000);
        QCOMPARE(counter("ignored"), 1);
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
        QTest::qWait(300);
        QCOMPARE(counter("ignored"), 1);
    }

    void replacedPanelIsIgnoredOnce()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 1000ms, .checkMark = 50ms});
        panels().presentScorePanel();
        QPointer<PanneauScore> first = panels().panel();
        QTest::qWait(500);
        panels().scoreNow();
        QVERIFY(panels().panel() && panels().panel() != first);
        QTRY_VERIFY(!first);
        QCOMPARE(counter("shown"), 2);
        QCOMPARE(counter("ignored"), 1);
        // Past the first panel's own close: it never runs.
        QTest::qWait(750);
        QCOMPARE(counter("ignored"), 1);
        QVERIFY(panels().panel());
        // The second panel closes itself in its turn.
        QTRY_VERIFY_WITH_TIMEOUT(!panels().panel(), 3000);
        QCOMPARE(counter("ignored"), 2);
        QCOMPARE(counter("shown"), 2);
    }

    void aTagWithoutCategoryDoesNothing()
    {
        makeDelegate({});
        panels().presentScorePanel();
        panels().catClicked(int(panels().cats().size()));
        panels().catClicked(-1);
        QVERIFY(panels().panel());
        QCOMPARE(counter("scored"), 0);
        QVERIFY(entry().isUndefined());
    }

    void panelWindow()
    {
        makeDelegate({});
        panels().presentScorePanel();
        PanneauScore *panel = panels().panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->size(), QSize(400, panelHeight(int(panels().cats().size()))));
        QCOMPARE(panel->pos(), panelPosition(QGuiApplication::primaryScreen()->availableGeometry()));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus));
        QVERIFY(!(panel->windowFlags() & Qt::X11BypassWindowManagerHint));
        QCOMPARE(panels().noteField()->placeholderText(), QString("Une note ? (optionnel)"));
        QCOMPARE(panel->skipButton()->text(), QString("Ignorer"));
        QCOMPARE(panel->categoryButtons().at(0)->accessibleName(), QString("Travail (Délivrabilité)"));
        QCOMPARE(panel->categoryButtons().at(0)->geometry(), QRect(16, 58, 180, 26));
        // A click into the note field gives it the keyboard (the offscreen
        // platform activates every window it shows, so only the focus shows here).
        panels().noteField()->clearFocus();
        QTest::mouseClick(panels().noteField(), Qt::LeftButton);
        QTRY_VERIFY(panels().noteField()->hasFocus());
        // Every button has a name for screen readers, and its key.
        for (QPushButton *button : panel->categoryButtons())
            QVERIFY(!button->accessibleName().isEmpty());
        QCOMPARE(panel->categoryButtons().at(0)->accessibleDescription(), QString("Touche 1"));
        QCOMPARE(panel->categoryButtons().at(9)->accessibleDescription(), QString("Touche 0"));
        QCOMPARE(panel->categoryButtons().at(10)->accessibleDescription(), QString("Touche a"));
        QCOMPARE(panel->categoryButtons().at(10)->findChild<QLabel *>("key")->text(), QString("a"));
        QCOMPARE(panel->skipButton()->accessibleName(), QString("Ignorer"));
        // Of the default colours, Sleep and Reading alone need an outline on the buttons.
        QStringList outlined;
        for (QPushButton *button : panel->categoryButtons())
            if (button->findChild<QLabel *>("dot")->property("outlined").toBool())
                outlined << button->accessibleName();
        QCOMPARE(outlined, QStringList({"Sommeil", "Lecture"}));
        QCOMPARE(panels().noteField()->accessibleName(), QString("Une note ? (optionnel)"));
    }

    // Keys as the window receives them, once the panel has the keyboard: a
    // key per category, Tab and the arrows between buttons, Enter on the
    // focused button, Escape to skip; in the note field, digits are typing
    // and Enter answers with the category last focused.
    void keyboard_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("answered"); // the category's index, or -1 for a skip
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("footnote");
        QTest::newRow("3") << "3" << 2 << "" << "";
        QTest::newRow("0 is the tenth") << "0" << 9 << "" << "";
        QTest::newRow("a is the eleventh") << "a" << 10 << "" << "";
        QTest::newRow("A as well") << "A" << 10 << "" << "";
        QTest::newRow("Enter on the first button") << "Enter" << 0 << "" << "";
        QTest::newRow("Tab, Enter") << "Tab Enter" << 1 << "" << "";
        QTest::newRow("Right, Down, Enter") << "Right Down Enter" << 3 << "" << "";
        QTest::newRow("Left and Up stay at the edge") << "Left Up Enter" << 0 << "" << "";
        QTest::newRow("Down past the last row stays") << "Down Down Down Down Down Down Enter" << 10 << "" << "";
        QTest::newRow("Space on the focused button") << "Down Space" << 2 << "" << "";
        QTest::newRow("Escape skips") << "Escape" << -1 << "" << "";
        QTest::newRow("Escape skips from the note field") << "note:12 Escape" << -1 << "" << "Entrée : Travail (Délivrabilité)";
        QTest::newRow("note: digits type, Enter answers the last focused") << "Down Down note:12 Enter" << 4 << "12" << "Entrée : Doomscrolling";
        QTest::newRow("note: Shift+Tab back from the note field") << "note:x Backtab Enter" << 10 << "x" << "Entrée : Travail (Délivrabilité)";
    }
    void keyboard()
    {
        QFETCH(QString, keys);
        QFETCH(int, answered);
        QFETCH(QString, note);
        QFETCH(QString, footnote);
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        panels().presentScorePanel();
        QPointer<PanneauScore> panel = panels().panel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QVERIFY(panel->takesKeys());
        QTRY_VERIFY(panel->categoryButtons().at(0)->hasFocus());

        static const QHash<QString, Qt::Key> named{{"Enter", Qt::Key_Return}, {"Tab", Qt::Key_Tab},
            {"Backtab", Qt::Key_Backtab}, {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},
            {"Down", Qt::Key_Down}, {"Escape", Qt::Key_Escape}, {"Space", Qt::Key_Space}};
        QString shownFootnote;
        for (const QString &key : keys.split(' ')) {
            QVERIFY2(panel, "the panel closed before the last key");
            if (key.startsWith("note:")) {
                QTest::mouseClick(panels().noteField(), Qt::LeftButton);
                QVERIFY(panels().noteField()->hasFocus());
                QTest::keyClicks(panels().noteField(), key.mid(5));
                shownFootnote = panel->footnote()->text();
            } else if (named.contains(key)) {
                QTest::keyClick(panel->windowHandle(), named.value(key));
            } else {
                QTest::keyClick(panel->windowHandle(), key.at(0).toLatin1());
            }
        }
        QVERIFY(!panels().panel());
        QCOMPARE(shownFootnote, footnote);
        if (answered < 0) {
            QVERIFY(entry().isUndefined());
            QCOMPARE(counter("ignored"), 1);
            return;
        }
        QCOMPARE(entry().toObject().value("c").toString(), panels().cats().at(answered).id);
        QCOMPARE(entry().toObject().value("d").toString(), note);
        QCOMPARE(counter("scored"), 1);
    }

    // The half hour before has an answer: one marked button answers with its
    // category (never its note), and so does Enter, from the buttons or from
    // the note field, where digits stay text.
    void sameAsBefore_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("note");
        QTest::newRow("one click") << "click" << "";
        QTest::newRow("Enter once the panel has the keyboard") << "Enter" << "";
        QTest::newRow("Enter in the note field, digits typed") << "note:lu 12 pages" << "lu 12 pages";
    }
    void sameAsBefore()
    {
        QFETCH(QString, action);
        QFETCH(QString, note);
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        m_clock = [] { return QDateTime(QDate(2026, 1, 15), QTime(10, 5)); };
        const QList<Category> cats = m_delegate->store().loadCats();
        QVERIFY(m_delegate->store().writeEntry("2026-01-15", "0900", cats.at(5).id, QString("avant")));
        panels().presentScorePanel();
        QPointer<PanneauScore> panel = panels().panel();
        QCOMPARE(panels().pendingSlot(), QString("0930"));
        QPushButton *same = panel->sameAsBefore();
        QVERIFY(same);
        QCOMPARE(same->accessibleName(), QString("Comme avant : Conduire"));
        QCOMPARE(panel->height(), panelHeight(int(cats.size()), false, true));
        QCOMPARE(panel->enterCategory(), 5);
        QVERIFY(panels().noteField()->text().isEmpty()); // the note stays with its half hour

        if (action == "click") {
            QTest::mouseClick(same, Qt::LeftButton);
        } else if (action == "Enter") {
            QVERIFY(QTest::qWaitForWindowActive(panel));
            QTRY_VERIFY(panel->categoryButtons().at(5)->hasFocus());
            QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
        } else {
            QTest::mouseClick(panels().noteField(), Qt::LeftButton);
            QTest::keyClicks(panels().noteField(), action.mid(5));
            QCOMPARE(panels().noteField()->text(), note);
            QTRY_COMPARE(panel->footnote()->text(), QString("Entrée : Conduire"));
            QTest::keyClick(panels().noteField(), Qt::Key_Return);
        }
        QVERIFY(!panels().panel());
        const QJsonObject stored = entry().toObject();
        QCOMPARE(stored.value("c").toString(), cats.at(5).id);
        QCOMPARE(stored.value("d"), note.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(note));
        QCOMPARE(counter("scored"), 1);
    }

    // Nothing to answer with yet: Enter in the note field goes to the buttons
    // and answers nothing; "1" there is text.
    void noteFieldWithoutMarkedCategory()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        panels().presentScorePanel();
        PanneauScore *panel = panels().panel();
        QVERIFY(!panel->sameAsBefore());
        QTest::mouseClick(panels().noteField(), Qt::LeftButton);
        QTest::keyClicks(panels().noteField(), "1");
        QTRY_COMPARE(panel->footnote()->text(), QString("Entrée ou Tab : vers les catégories"));
        QTest::keyClick(panels().noteField(), Qt::Key_Return);
        QVERIFY(panels().panel());
        QCOMPARE(panels().noteField()->text(), QString("1"));
        QTRY_VERIFY(panel->categoryButtons().at(0)->hasFocus());
        QVERIFY(entry().isUndefined());
    }

    // Keys stay with their categories: archiving one on the dashboard, or
    // restarting, moves no other key; a new category takes the next free one.
    void stableKeys()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        const auto keysShown = [this] {
            QStringList keys;
            for (QPushButton *button : panels().panel()->categoryButtons()) {
                const QLabel *key = button->findChild<QLabel *>("key");
                keys << button->accessibleName() + '=' + (key ? key->text() : QString());
            }
            return keys;
        };
        panels().presentScorePanel();
        QCOMPARE(keysShown().at(2), QString("Sommeil=3"));
        QCOMPARE(keysShown().at(3), QString("Sans but YouTube=4"));

        // Archive "Sommeil", add a category at the front.
        QJsonObject doc = document();
        QJsonArray cats = doc.value("categories").toArray();
        QJsonObject sleep = cats.at(2).toObject();
        sleep.insert("archived", true);
        cats.replace(2, sleep);
        cats.prepend(QJsonObject{{"id", "new"}, {"name", "Nouvelle"}, {"color", "#123456"}, {"type", "V"}});
        doc.insert("categories", cats);
        QFile file(m_globals.dataFileURL);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(doc).toJson());
        file.close();

        // A restart: a new application object on the same preferences.
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        panels().presentScorePanel();
        const QStringList keys = keysShown();
        QCOMPARE(keys.first(), QString("Nouvelle=b")); // 1 to 0 and a are taken
        QCOMPARE(keys.at(1), QString("Travail (Délivrabilité)=1"));
        QCOMPARE(keys.at(3), QString("Sans but YouTube=4"));
        QCOMPARE(keys.last(), QString("Impératif biologique=a"));
        QVERIFY(QTest::qWaitForWindowActive(panels().panel()));
        QTest::keyClick(panels().panel()->windowHandle(), '4');
        QVERIFY(!panels().panel());
        QCOMPARE(entry().toObject().value("c").toString(), QString("youtube"));
    }

    // A long name is cut with an ellipsis; the whole name is the tooltip and
    // what screen readers say.
    void longNames()
    {
        makeDelegate({});
        QJsonObject doc = document();
        QJsonArray cats = doc.value("categories").toArray();
        cats.prepend(QJsonObject{{"id", "acme"}, {"name", "Client work – Acme redesign of the checkout"}, {"color", "#2a78d6"}, {"type", "V"}});
        doc.insert("categories", cats);
        QFile file(m_globals.dataFileURL);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(doc).toJson());
        file.close();
        panels().presentScorePanel();
        QPushButton *acme = panels().panel()->categoryButtons().first();
        const QString whole = "Client work – Acme redesign of the checkout";
        const QLabel *title = acme->findChild<QLabel *>("title");
        QVERIFY(title->text().endsWith(QChar(0x2026)));
        QVERIFY(whole.startsWith(title->text().chopped(1)));
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
        QCOMPARE(acme->toolTip(), whole);
        QCOMPARE(acme->accessibleName(), whole);
        // A name that fits is whole, without a tooltip.
        QPushButton *meeting = panels().panel()->categoryButtons().at(2);
        QCOMPARE(meeting->findChild<QLabel *>("title")->text(), QString("Travail (réunion)"));
        QVERIFY(meeting->toolTip().isEmpty());
    }

    // A half hour that already has an answer: the panel shows it, one click
    // confirms or changes it, and the panel counts nothing either way.
    void answerAlreadyGiven_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("stored"); // the category stored after, by index
        QTest::newRow("confirmed with one click") << "click 3" << 3;
        QTest::newRow("confirmed with Enter") << "Enter" << 3;
        QTest::newRow("changed") << "click 5" << 5;
        QTest::newRow("skipped") << "skip" << 3;
        QTest::newRow("reopened from the menu") << "menu" << 3;
        QTest::newRow("closed by itself") << "wait" << 3;
    }
    void answerAlreadyGiven()
    {
        QFETCH(QString, action);
        QFETCH(int, stored);
        makeDelegate({.firstPanel = 10ms, .autoClose = 300ms, .checkMark = 50ms});
        m_clock = [] { return QDateTime(QDate(2026, 1, 15), QTime(10, 5)); };
        const QList<Category> cats = m_delegate->store().loadCats();
        QVERIFY(m_delegate->store().writeEntry("2026-01-15", "0930", cats.at(3).id, QString("revue")));

        panels().presentScorePanel();
        QPointer<PanneauScore> panel = panels().panel();
        QCOMPARE(panels().pendingSlot(), QString("0930"));
        for (int i = 0; i < cats.size(); ++i)
            QCOMPARE(panel->categoryButtons().at(i)->property("answered").toBool(), i == 3);
        QVERIFY(panel->categoryButtons().at(3)->accessibleDescription().startsWith("Réponse actuelle"));
        QCOMPARE(panels().noteField()->text(), QString("revue"));
        QCOMPARE(panel->enterCategory(), 3);

        if (action.startsWith("click")) {
            QTest::mouseClick(panel->categoryButtons().at(action.mid(6).toInt()), Qt::LeftButton);
        } else if (action == "Enter") {
            QVERIFY(QTest::qWaitForWindowActive(panel));
            QTRY_VERIFY(panel->categoryButtons().at(3)->hasFocus()); // the keyboard starts on the answer
            QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
        } else if (action == "skip") {
            QTest::mouseClick(panel->skipButton(), Qt::LeftButton);
        } else if (action == "menu") {
            panels().scoreNow(); // replaces the open panel by one for the same half hour
            QVERIFY(panels().panel() && panels().panel() != panel);
            QTest::mouseClick(panels().panel()->skipButton(), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!panels().panel(), 3000);
        QCOMPARE(entry().toObject(), (QJsonObject{{"c", cats.at(stored).id}, {"d", "revue"}}));
        QVERIFY(!document().contains("meta"));
    }

    // Half hours left unanswered just before the pending one, in the same
    // counting day: offered in one choice, off by default, never over an answer.
    void missedHalfHours_data()
    {
        QTest::addColumn<QDateTime>("shownAt");
        QTest::addColumn<QDateTime>("answeredAt");
        QTest::addColumn<QStringList>("before");   // "date/slot" answered before the panel
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("meanwhile"); // answered while the panel is open
        QTest::addColumn<QStringList>("filled");   // the slots holding the panel's answer after
        const QDateTime at1405(QDate(2026, 1, 15), QTime(14, 5));
        QTest::newRow("accepted") << at1405 << at1405 << QStringList{"2026-01-15/1200"} << "aussi 12:30 – 13:30, 2 sans réponse"
                                  << true << QStringList{} << QStringList{"2026-01-15/1230", "2026-01-15/1300", "2026-01-15/1330"};
        QTest::newRow("left off") << at1405 << at1405 << QStringList{"2026-01-15/1200"} << "aussi 12:30 – 13:30, 2 sans réponse"
                                  << false << QStringList{} << QStringList{"2026-01-15/1330"};
        QTest::newRow("an answer given meanwhile stays") << at1405 << at1405 << QStringList{"2026-01-15/1200"}
                                  << "aussi 12:30 – 13:30, 2 sans réponse" << true << QStringList{"2026-01-15/1230"}
                                  << QStringList{"2026-01-15/1300", "2026-01-15/1330"};
        QTest::newRow("nothing missed") << at1405 << at1405 << QStringList{"2026-01-15/1300"} << "" << true << QStringList{}
                                        << QStringList{"2026-01-15/1330"};
        QTest::newRow("07:35: yesterday's night is another day") << QDateTime(QDate(2026, 1, 16), QTime(7, 35))
                                        << QDateTime(QDate(2026, 1, 16), QTime(7, 35)) << QStringList{"2026-01-15/2200"} << ""
                                        << true << QStringList{} << QStringList{"2026-01-16/0700"};
        QTest::newRow("a day change in between") << QDateTime(QDate(2026, 1, 16), QTime(6, 50))
                                        << QDateTime(QDate(2026, 1, 16), QTime(7, 10)) << QStringList{"2026-01-15/0500"}
                                        << "aussi 05:30 – 06:00, 1 sans réponse" << true << QStringList{}
                                        << QStringList{"2026-01-15/0530", "2026-01-15/0600"};
    }
    void missedHalfHours()
    {
        QFETCH(QDateTime, shownAt);
        QFETCH(QDateTime, answeredAt);
        QFETCH(QStringList, before);
        QFETCH(QString, offer);
        QFETCH(bool, accept);
        QFETCH(QStringList, meanwhile);
        QFETCH(QStringList, filled);
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        for (const QString &at : before)
            QVERIFY(m_delegate->store().writeEntry(at.section('/', 0, 0), at.section('/', 1), "other", QString("avant")));
        QDateTime now = shownAt;
        m_clock = [&now] { return now; };
        panels().presentScorePanel();
        PanneauScore *panel = panels().panel();
        const int count = int(panels().cats().size());
        if (offer.isEmpty()) {
            QVERIFY(!panel->missedOffer());
            QCOMPARE(panel->height(), panelHeight(count)); // as tall as ever
        } else {
            QVERIFY(panel->missedOffer());
            QCOMPARE(panel->missedOffer()->text(), offer);
            QVERIFY(!panel->missedOffer()->isChecked());
            QCOMPARE(panel->height(), panelHeight(count, true));
            if (accept)
                QTest::mouseClick(panel->missedOffer(), Qt::LeftButton, {}, QPoint(8, 10));
            QCOMPARE(panel->missedOffer()->isChecked(), accept);
        }
        for (const QString &at : meanwhile)
            QVERIFY(m_delegate->store().writeEntry(at.section('/', 0, 0), at.section('/', 1), "other", QString("avant")));
        now = answeredAt;
        QTest::mouseClick(panels().noteField(), Qt::LeftButton);
        QTest::keyClicks(panels().noteField(), "revue");
        QTest::mouseClick(panel->categoryButtons().at(2), Qt::LeftButton);

        // Every slot holds its earlier answer, or the panel's where listed.
        const QJsonObject days = document().value("days").toObject();
        QStringList holding;
        for (auto day = days.begin(); day != days.end(); ++day) {
            const QJsonObject slots = day.value().toObject();
            for (auto slot = slots.begin(); slot != slots.end(); ++slot) {
                const QString at = day.key() + '/' + slot.key();
                const QJsonObject stored = slot.value().toObject();
                if (stored == QJsonObject{{"c", panels().cats().at(2).id}, {"d", "revue"}})
                    holding << at;
                else
                    QCOMPARE(stored, (QJsonObject{{"c", "other"}, {"d", "avant"}}));
            }
        }
        std::sort(holding.begin(), holding.end(), [](const QString &a, const QString &b) {
            // counting-day order: 07:00 first
            const auto rank = [](const QString &k) { return k.left(11) + QString::number((k.mid(11).toInt() + 2400 - 700) % 2400).rightJustified(4, '0'); };
            return rank(a) < rank(b);
        });
        QCOMPARE(holding, filled);
        QCOMPARE(counter("scored"), 1); // one panel, one answer
    }

    // The very first run (no data file before) says where the dashboard is, on
    // its first panel only, and offers no missed half hours. Nor does the first
    // start on this machine with a data file already (from before the first
    // launch was recorded, or from the account): nothing says Quira ran here
    // before it.
    void firstRun_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("launchedBefore"); // a first launch recorded yesterday
        QTest::newRow("no data file before") << true << false;
        QTest::newRow("a data file already, first start here") << false << false;
        QTest::newRow("a data file already, launched here before") << false << true;
    }
    void firstRun()
    {
        QFETCH(bool, fresh);
        QFETCH(bool, launchedBefore);
        makeDelegate({.firstPanel = 50ms, .autoClose = 60s, .checkMark = 50ms}, true);
        // Days ahead of the real clock: the real half-hour timer, aimed by
        // this clock, never fires here and shows no panel of its own.
        const QDate day = QDate::currentDate().addDays(3);
        m_clock = [day] { return QDateTime(day, QTime(10, 5)); };
        if (!fresh)
            QVERIFY(m_delegate->store().ensureDataFile(m_globals.legacyDataPath));
        if (launchedBefore)
            Preferences::setValue("quira-first-launch", QDateTime(day.addDays(-1), QTime(9, 0)).toUTC().toString(Qt::ISODateWithMs));
        m_delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(panels().panel());
        QCOMPARE(panels().panel()->footnote()->text(),
                 fresh ? QString("Tableau de bord : menu ◑ › Ouvrir le tableau de bord") : QString());
        // Nothing answered since 07:00; offered only to who ran Quira here then.
        QCOMPARE(panels().panel()->missedOffer() ? panels().panel()->missedOffer()->text() : QString(),
                 launchedBefore ? QString("aussi 07:00 – 09:30, 5 sans réponse") : QString());
        panels().scoreNow();
        QCOMPARE(panels().panel()->footnote()->text(), QString());
    }

    // The tray icon's tooltip: the next question's time, past the pause and
    // the quiet hours, and today's hours that count (type other than "P").
    void toolTip()
    {
        makeDelegate({});
        QDateTime now(QDate(2026, 1, 15), QTime(10, 5));
        m_clock = [&now] { return now; };
        const QList<Category> cats = m_delegate->store().loadCats();
        QCOMPARE(cats.at(0).type, QString("V"));
        QCOMPARE(cats.at(3).type, QString("P"));
        for (const auto &[slot, cat] : {std::pair{"0900", 0}, {"0930", 0}, {"1000", 3}, {"1030", 1}})
            QVERIFY(m_delegate->store().writeEntry("2026-01-15", slot, cats.at(cat).id, std::nullopt));
        QVERIFY(m_delegate->store().writeEntry("2026-01-14", "1000", cats.at(0).id, std::nullopt));

        tray().updateTooltip();
        QCOMPARE(tray().statusItem()->toolTip(), QString("Quira\nProchaine question à 10:30\nAujourd’hui : 1,5 h qui comptent"));
        schedule().pause(PauseChoice::OneHour);
        QCOMPARE(tray().statusItem()->toolTip(),
                 QString("Quira\nProchaine question à 11:30 (en pause jusqu’à 11:05)\nAujourd’hui : 1,5 h qui comptent"));
    }

    // No panel comes for a quiet half hour or while paused, and nothing is
    // counted for them, across midnight and the day's start at 07:00.
    void quietHoursAndPause()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        QJsonObject stored = document();
        stored.insert("quietHours", QJsonObject{{"from", "23:00"}, {"to", "07:00"}, {"weekends", false}});
        QVERIFY(m_delegate->store().replaceDocument(QJsonDocument(stored).toJson()));
        QDateTime now;
        m_clock = [&now] { return now; };
        const auto at = [](int day, int hour, int minute) {
            return QDateTime(QDate(2026, 1, day), QTime(hour, minute, 0, 200));
        };
        const auto shownOn = [this](const QString &date) {
            return document().value("meta").toObject().value("popups").toObject().value(date).toObject().value("shown").toInt();
        };

        for (const QDateTime &quiet : {at(15, 23, 30), at(16, 0, 0), at(16, 6, 30), at(16, 7, 0)}) {
            now = quiet;
            schedule().checkPanelDue();
            QVERIFY2(!panels().panel(), qPrintable(quiet.toString()));
        }
        QVERIFY(!document().contains("meta"));

        // Asked for from the menu, the panel comes, but a quiet half hour counts nothing.
        panels().scoreNow();
        QVERIFY(panels().panel());
        QCOMPARE(panels().pendingSlot(), QString("0630"));
        QTest::mouseClick(panels().panel()->skipButton(), Qt::LeftButton);
        QVERIFY(!document().contains("meta"));

        now = at(16, 7, 30);
        schedule().checkPanelDue();
        QVERIFY(panels().panel());
        QCOMPARE(shownOn("2026-01-16"), 1);

        // A pause closes the open panel uncounted and keeps the next ones away.
        now = at(16, 10, 5);
        schedule().pause(PauseChoice::OneHour);
        QVERIFY(!panels().panel());
        QCOMPARE(counter("ignored"), 0);
        QCOMPARE(schedule().pausedUntil(), at(16, 11, 5));
        for (const QDateTime &paused : {at(16, 10, 30), at(16, 11, 0)}) {
            now = paused;
            schedule().checkPanelDue();
            QVERIFY(!panels().panel());
        }
        now = at(16, 11, 30);
        QVERIFY(!schedule().pausedUntil().isValid());
        schedule().checkPanelDue();
        QVERIFY(panels().panel());
        QCOMPARE(shownOn("2026-01-16"), 2);
        panels().closePanel();

        // Until tomorrow morning, then resumed at once.
        now = at(16, 12, 0);
        schedule().pause(PauseChoice::UntilMorning);
        QCOMPARE(schedule().pausedUntil(), QDateTime(QDate(2026, 1, 17), QTime(7, 0)));
        now = at(16, 12, 30);
        schedule().checkPanelDue();
        QVERIFY(!panels().panel());
        // Paused: the icon shows it, and "Resume" is at the menu's top level.
        const auto thirdItem = [this] { return tray().statusItem()->menu()->actions().at(2); };
        QCOMPARE(thirdItem()->text(), QString("Reprendre (en pause jusqu’à 07:00)"));
        QVERIFY(tray().statusItem()->isPaused());
        thirdItem()->trigger();
        QVERIFY(!schedule().pausedUntil().isValid());
        QCOMPARE(thirdItem()->text(), QString("Pause"));
        QVERIFY(thirdItem()->menu());
        QVERIFY(!tray().statusItem()->isPaused());
        schedule().checkPanelDue();
        QVERIFY(panels().panel());
        QCOMPARE(shownOn("2026-01-16"), 3);
    }

    // The desktop-wide shortcut gives the keyboard to the open panel, or
    // brings one for the last half hour; the first panel names the shortcut.
    void shortcutToThePanel()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        panels().setPanelShortcut("Ctrl+Alt+Q");
        panels().setFirstRun(true);
        panels().focusPanel();
        QPointer<PanneauScore> panel = panels().panel();
        QVERIFY(panel);
        QVERIFY(panel->takesKeys());
        QCOMPARE(panel->footnote()->text(),
                 QString("Tableau de bord : menu ◑ › Ouvrir le tableau de bord\nCtrl+Alt+Q : répondre au clavier"));
        QCOMPARE(counter("shown"), 1);
        // Already open: the same panel, nothing counted again.
        panels().focusPanel();
        QCOMPARE(panels().panel(), panel.data());
        QCOMPARE(counter("shown"), 1);
        QTRY_VERIFY(panel->categoryButtons().at(0)->hasFocus());
    }

    // Away is not "ignored": a lock takes the open panel away uncounted; no
    // panel comes while locked; on the return one panel comes for the half
    // hour just ended and offers the locked span. The panel taken away, back
    // for the same half hour, is not counted as shown twice.
    void lockedSession_data()
    {
        QTest::addColumn<QDateTime>("returnAt");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("offer");
        const QDate day(2026, 1, 15);
        QTest::newRow("back within the half hour") << QDateTime(day, QTime(10, 20)) << 1 << "";
        QTest::newRow("back after two boundaries")
            << QDateTime(day, QTime(11, 10)) << 2 << "aussi 09:30 – 10:30, 2 sans réponse";
    }
    void lockedSession()
    {
        QFETCH(QDateTime, returnAt);
        QFETCH(int, shown);
        QFETCH(QString, offer);
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        QVERIFY(m_delegate->store().writeEntry("2026-01-15", "0900", "other", std::nullopt));
        QDateTime now(QDate(2026, 1, 15), QTime(10, 0, 0, 200));
        m_clock = [&now] { return now; };
        const auto counters = [this] {
            return document().value("meta").toObject().value("popups").toObject().value("2026-01-15").toObject();
        };
        schedule().checkPanelDue();
        QVERIFY(panels().panel());
        QCOMPARE(counters().value("shown").toInt(), 1);

        now = now.addSecs(60);
        schedule().setLocked(true);
        QVERIFY(!panels().panel());
        for (now = QDateTime(QDate(2026, 1, 15), QTime(10, 30, 0, 200)); now < returnAt; now = now.addSecs(1800)) {
            schedule().checkPanelDue();
            QVERIFY(!panels().panel());
        }
        now = returnAt;
        schedule().setLocked(false);
        QVERIFY(panels().panel());
        QCOMPARE(counters().value("shown").toInt(), shown);
        QCOMPARE(counters().value("ignored").toInt(), 0);
        QCOMPARE(panels().panel()->missedOffer() ? panels().panel()->missedOffer()->text() : QString(), offer);
    }

    // A panel due under "do not disturb" waits for it to end, once however
    // many boundaries pass; "Score the last half hour" is asked for and comes.
    void doNotDisturb()
    {
        makeDelegate({.firstPanel = 10ms, .autoClose = 60s, .checkMark = 50ms});
        QDateTime now(QDate(2026, 1, 15), QTime(10, 0, 0, 200));
        m_clock = [&now] { return now; };
        schedule().setDoNotDisturb(true);
        schedule().checkPanelDue();
        now = now.addSecs(1800);
        schedule().checkPanelDue();
        QVERIFY(!panels().panel());
        QVERIFY(document().value("meta").isUndefined());
        // The lock ending changes nothing while "do not disturb" stays on.
        schedule().setLocked(true);
        schedule().setLocked(false);
        QVERIFY(!panels().panel());
        now = now.addSecs(300);
        schedule().setDoNotDisturb(false);
        QVERIFY(panels().panel());
        QCOMPARE(panels().pendingSlot(), QString("1000"));
        QCOMPARE(counter("shown"), 1);
        panels().closePanel();
        // Ended again with nothing waiting: no panel.
        schedule().setDoNotDisturb(true);
        schedule().setDoNotDisturb(false);
        QVERIFY(!panels().panel());
        schedule().setDoNotDisturb(true);
        panels().scoreNow();
        QVERIFY(panels().panel());
    }

    // Until the user turns to it, the panel takes no key, whatever reaches it.
    void noKeyBeforeItIsTurnedTo()
    {
        PanneauScore panel(m_globals.defaultCats, "09:30 – 10:00");
        QSignalSpy answers(&panel, &PanneauScore::categoryClicked);
        QSignalSpy skips(&panel, &PanneauScore::skipClicked);
        QVERIFY(!panel.takesKeys());
        for (QWidget *target : {static_cast<QWidget *>(&panel), static_cast<QWidget *>(panel.categoryButtons().at(0)),
                                static_cast<QWidget *>(panel.noteField())}) {
            QTest::keyClick(target, '1');
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        QCOMPARE(answers.size(), 0);
        QCOMPARE(skips.size(), 0);
        QVERIFY(panel.noteField()->text().isEmpty());
    }

    void launch()
    {
        makeDelegate({.firstPanel = 50ms, .autoClose = 60s, .checkMark = 50ms}, true);
        // The real clock: the timer below is a real one.
        m_clock = &QDateTime::currentDateTime;
        m_delegate->store().ensureDataFile(m_globals.legacyDataPath);
        m_delegate->applicationDidFinishLaunching();
        QVERIFY(tray().statusItem());
        QCOMPARE(tray().statusItem()->title(), QString("◑"));
        QVERIFY(m_delegate->activiteAntiNap());

        // The half-hour timer aims at 0.2 s past the next :00 or :30.
        QVERIFY(schedule().tickTimer().isArmed());
        const QDateTime deadline = schedule().tickTimer().deadline().toLocalTime();
        QCOMPARE(deadline.time().minute() % 30, 0);
        QCOMPARE(deadline.time().second(), 0);
        QCOMPARE(deadline.time().msec(), 200);
        const qint64 ahead = QDateTime::currentDateTime().msecsTo(deadline);
        QVERIFY(ahead > 0 && ahead <= 1800200);

        // The first panel, for the half hour that has just ended.
        QVERIFY(!panels().panel());
        QTRY_VERIFY(panels().panel());
        const HalfHourSlot expected = pendingSlotAt(m_clock(), QTimeZone::systemTimeZone(), QLocale::system());
        QCOMPARE(panels().pendingSlot(), expected.slot);
        QCOMPARE(panels().pendingDate(), expected.date);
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
        makeDelegate({.firstPanel = 1h, .autoClose = 1h, .checkMark = 50ms}, true);
        m_delegate->store().ensureDataFile(m_globals.legacyDataPath);
        m_clock = [&now] { return now; };
        m_delegate->applicationDidFinishLaunching();
        QCOMPARE(schedule().tickTimer().deadline(), QDateTime(day, QTime(10, 30, 0, 200)));

        now = QDateTime(day, awake);
        auto *sleepWatcher = m_delegate->findChild<SleepWatcher *>();
        QVERIFY(sleepWatcher);
        // What the system reports on resume, in either order.
        auto &timer = const_cast<WallClockTimer &>(schedule().tickTimer());
        auto resume = [&](bool woke) {
            if (woke)
                Q_EMIT sleepWatcher->woke();
            else
                Q_EMIT timer.clockChanged();
        };
        resume(wake);
        QVERIFY(schedule().tickTimer().isArmed());
        QCOMPARE(schedule().tickTimer().deadline(), QDateTime(day, nextTick));
        if (slot.isEmpty()) {
            QVERIFY(!panels().panel());
            QVERIFY(panels().pendingSlot().isEmpty());
            return;
        }
        QVERIFY(panels().panel());
        QCOMPARE(panels().pendingSlot(), slot);
        QCOMPARE(panels().pendingDate(), day.toString("yyyy-MM-dd"));
        QCOMPARE(counter("shown"), 1);

        // The other report of the same resume finds the timer aimed ahead.
        resume(!wake);
        QCOMPARE(counter("shown"), 1);
        QCOMPARE(counter("ignored"), 0);
        QCOMPARE(schedule().tickTimer().deadline(), QDateTime(day, nextTick));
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
