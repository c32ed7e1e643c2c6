#include "FakeDesktopServices.h"
#include "TestFiles.h"
#include "scoring/HalfHourSlot.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real quira on a virtual X server (Xvfb) beside a real tray (trayer),
// with a private session bus: the panel comes at the top right, a click
// stores the answer, and the icon sits in the tray, whether the tray was
// there first or came later, and a click on the icon opens the menu.
// Everything started here is stopped here.
class TestDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_display;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_xvfb, m_bus, m_trayer, m_quira;
    QByteArray m_quiraLog;
    // Quira's environment beyond the usual (language, config folder), for one test.
    QMap<QString, QString> m_extraEnv;

    static constexpr int screenWidth = 1280;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_SESSION_TYPE");
        env.insert("DISPLAY", m_display);
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        return env;
    }

    // A helper tool's standard output; empty when it fails.
    QString tool(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    static void stop(std::unique_ptr<QProcess> &process)
    {
        if (!process)
            return;
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
        process.reset();
    }

    // Started under timeout(1): should this test die, nothing it started outlives it for long.
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &env) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start("timeout", QStringList{"120", program} + arguments);
        return process;
    }

    void startTrayer(const QString &edge = "top")
    {
        m_trayer = launch("trayer", {"--edge", edge, "--align", "right", "--widthtype", "pixel", "--width", "120",
                                     "--heighttype", "pixel", "--height", "24", "--SetDockType", "false"},
                          environment());
        QVERIFY(m_trayer->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!trayWindow().isEmpty(), 5000);
    }

    // Quira's own environment; the browser it opens writes the address to
    // <dir>/browser.log (xdg-open finds no other one in these empty folders).
    QProcessEnvironment quiraEnvironment(const QString &dataDir) const
    {
        QProcessEnvironment env = environment();
        env.insert("QUIRA_DIR", m_dir.filePath(dataDir));
        env.insert("LANG", "fr_FR.UTF-8");
        env.insert("XDG_DATA_DIRS", m_dir.filePath("xdg/share"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("xdg/data"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("xdg/config"));
        env.insert("BROWSER", m_dir.filePath("browser"));
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        for (auto it = m_extraEnv.begin(); it != m_extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void startQuira(const QString &dataDir, bool sessionBus = true)
    {
        QProcessEnvironment env = quiraEnvironment(dataDir);
        if (!sessionBus)
            env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        m_quiraLog.clear();
        m_quira = std::make_unique<QProcess>();
        m_quira->setProcessEnvironment(env);
        m_quira->setProcessChannelMode(QProcess::MergedChannels);
        connect(m_quira.get(), &QProcess::readyRead, this, [this] { m_quiraLog += m_quira->readAll(); });
        m_quira->start(QUIRA_BINARY, QStringList());
        QVERIFY(m_quira->waitForStarted());
    }

    // trayer's panel window, where tray icons are embedded.
    QString trayWindow() const
    {
        static const QRegularExpression line("^\\s*(0x[0-9a-f]+) \"panel\": \\(\"panel\" \"trayer\"\\)",
                                             QRegularExpression::MultilineOption);
        return line.match(tool("xwininfo", {"-root", "-tree"})).captured(1);
    }

    // Quira's windows ("<id>": on-screen rectangle) in an `xwininfo -tree` listing.
    static QMap<QString, QRect> quiraWindows(const QString &listing)
    {
        static const QRegularExpression line(
            "(0x[0-9a-f]+) \"[^\"]*\": \\(\"[Qq]uira\" \"[Qq]uira\"\\)\\s+(\\d+)x(\\d+)\\+\\S+\\s+\\+(-?\\d+)\\+(-?\\d+)");
        QMap<QString, QRect> windows;
        for (auto it = line.globalMatch(listing); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            windows.insert(m.captured(1), QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                                                m.captured(3).toInt()));
        }
        return windows;
    }

    // Quira's icon inside trayer's panel, or an empty rectangle.
    QRect trayIcon() const
    {
        const QString tray = trayWindow();
        if (tray.isEmpty())
            return {};
        const QMap<QString, QRect> icons = quiraWindows(tool("xwininfo", {"-tree", "-id", tray}));
        return icons.isEmpty() ? QRect() : icons.first();
    }

    bool iconEmbedded() const { return !trayIcon().isEmpty(); }

    bool viewable(const QString &windowId) const { return tool("xwininfo", {"-id", windowId}).contains("IsViewable"); }

    // The score panel on screen (a viewable 400 px wide window of quira), or an empty rectangle.
    QRect panelOnScreen(QString *windowId = nullptr) const
    {
        static const QRegularExpression line(
            "(0x[0-9a-f]+) \"Quira\": \\(\"[Qq]uira\" \"[Qq]uira\"\\)\\s+400x(\\d+)\\+\\S+\\s+\\+(-?\\d+)\\+(-?\\d+)");
        auto it = line.globalMatch(tool("xwininfo", {"-root", "-tree"}));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (!tool("xwininfo", {"-id", m.captured(1)}).contains("IsViewable"))
                continue;
            if (windowId)
                *windowId = m.captured(1);
            return QRect(m.captured(3).toInt(), m.captured(4).toInt(), 400, m.captured(2).toInt());
        }
        return {};
    }

    // The window with the keyboard focus, in decimal; empty when none has it
    // (no window manager runs: the focus follows the pointer over the root).
    QString focusedWindow() const { return tool("xdotool", {"getwindowfocus"}).trimmed(); }

    // A screenshot of the whole screen in the artifacts, and its image.
    static QImage screenshot(const TestDesktop *test, const QString &name)
    {
        QDir().mkpath(QUIRA_ARTIFACT_DIR);
        const QString path = QString(QUIRA_ARTIFACT_DIR) + "/" + name;
        test->tool("import", {"-window", "root", path});
        return QImage(path);
    }

    // The next tests restart quira on the same half hour: stay clear of a boundary.
    static void stayClearOfBoundary()
    {
        const QTime now = QTime::currentTime();
        const int toBoundary = (30 - now.minute() % 30) * 60 - now.second();
        if (toBoundary < 40)
            QTest::qWait((toBoundary + 1) * 1000);
    }

    // A config folder of its own, with the given preferences (Quira.conf).
    void ownConfig(const QString &name, const QByteArray &preferences)
    {
        const QString config = m_dir.filePath("xdg/" + name);
        writeFile(config + "/Quira/Quira.conf", "[General]\n" + preferences);
        m_extraEnv.insert("XDG_CONFIG_HOME", config);
    }

    // The panel, once it came after launch; fails the test when it does not.
    QRect waitForPanel(QString *windowId = nullptr, int timeout = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        QRect panel;
        while ((panel = panelOnScreen(windowId)).isEmpty() && waited.elapsed() < timeout)
            QTest::qWait(50);
        return panel;
    }

    QJsonObject document(const QString &dataDir) const
    {
        QFile file(m_dir.filePath(dataDir + "/data.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : {"Xvfb", "trayer", "xdotool", "xwininfo", "import", "dbus-daemon", "timeout", "xprop"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(),
                     qPrintable(QString("%1 is missing: run scripts/install-deps").arg(program)));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Xvfb picks a free display number and writes it on its output.
        m_xvfb = launch("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                        QProcessEnvironment::systemEnvironment());
        QVERIFY(m_xvfb->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_xvfb->canReadLine() || m_xvfb->state() == QProcess::NotRunning, 10000);
        const QByteArray number = m_xvfb->readLine().trimmed();
        QVERIFY2(!number.isEmpty(), "Xvfb did not start");
        m_display = ":" + QString::fromLatin1(number);

        // A private session bus, so that nothing starts one behind our back.
        m_bus = launch("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                       QProcessEnvironment::systemEnvironment());
        QVERIFY(m_bus->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->canReadLine(), 5000);
        m_busAddress = QString::fromLatin1(m_bus->readLine().trimmed());
        QVERIFY(!m_busAddress.isEmpty());

        // Every run but the one that tests it has answered the question about starting at login.
        writeFile(m_dir.filePath("xdg/config/Quira/Quira.conf"), "[General]\nquira-login-asked=no\n");
        qInfo().noquote() << "screenshots in" << QUIRA_ARTIFACT_DIR;

        writeFile(m_dir.filePath("browser"), "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/browser.log\"\n");
        QVERIFY(QFile::setPermissions(m_dir.filePath("browser"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void panelAnswerAndTray()
    {
        stayClearOfBoundary();
        startTrayer();
        QElapsedTimer sinceLaunch;
        sinceLaunch.start();
        startQuira("data");

        // The panel comes 2 s after launch, at the top right.
        QRect panel;
        QString panelId;
        while (panel.isEmpty() && sinceLaunch.elapsed() < 3000) {
            QTest::qWait(50);
            panel = panelOnScreen(&panelId);
        }
        QVERIFY2(!panel.isEmpty(), qPrintable("no panel within 3 s; quira said: " + QString::fromUtf8(m_quiraLog)));
        QCOMPARE(panel.topLeft(), QPoint(screenWidth - 400 - 12, 8));
        QCOMPARE(panel.height(), 32 * 6 + 124); // the eleven categories of a new file
        // On every desktop, above other windows.
        QVERIFY(tool("xprop", {"-id", panelId, "_NET_WM_DESKTOP"}).contains("= 4294967295"));
        QVERIFY(tool("xprop", {"-id", panelId, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"));

        const QString artifact = QString(QUIRA_ARTIFACT_DIR) + "/desktop-panel.png";
        QDir().mkpath(QUIRA_ARTIFACT_DIR);
        tool("import", {"-window", "root", artifact});
        // No compositor runs here: the panel is opaque and its corners are cut
        // by a mask, so the root window shows there instead of black or grey.
        const QImage shot(artifact);
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.pixelColor(panel.topLeft() + QPoint(1, 1)), shot.pixelColor(panel.topLeft() - QPoint(2, 0)));
        QCOMPARE(shot.pixelColor(panel.topLeft() + QPoint(200, 4)), QColor(40, 40, 43));

        // Shown without taking the keyboard: a key pressed with the pointer
        // over it (no window manager runs, so X hands it the key) answers nothing.
        const QString panelWindow = QString::number(panelId.toUInt(nullptr, 16));
        QVERIFY(focusedWindow() != panelWindow);
        const QPoint title = panel.topLeft() + QPoint(200, 20);
        tool("xdotool", {"mousemove", QString::number(title.x()), QString::number(title.y()), "key", "1"});
        QTest::qWait(300);
        QVERIFY(!panelOnScreen().isEmpty());
        QVERIFY(document("data").value("days").toObject().isEmpty());

        // A click on the panel gives it the keyboard, on the first button; each button shows its key.
        tool("xdotool", {"click", "1"});
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), panelWindow, 3000);
        QTest::qWait(200); // let the focus ring paint before the shot
        tool("import", {"-window", "root", QString(QUIRA_ARTIFACT_DIR) + "/desktop-panel-keys.png"});

        // Into the note field, then Enter answers with the button that had the keyboard.
        const QPoint noteField = panel.topLeft() + QPoint(16 + 184, panel.height() - 60 + 12);
        tool("xdotool", {"mousemove", QString::number(noteField.x()), QString::number(noteField.y()), "click", "1"});
        tool("xdotool", {"type", "--delay", "30", "relu la PR"});
        tool("xdotool", {"key", "Return"});

        QTRY_VERIFY_WITH_TIMEOUT(panelOnScreen().isEmpty(), 5000);
        const QJsonObject doc = document("data");
        const QJsonObject days = doc.value("days").toObject();
        QCOMPARE(days.size(), 1);
        const QString date = days.keys().first();
        const QJsonObject slots = days.value(date).toObject();
        QCOMPARE(slots.size(), 1);
        QCOMPARE(slots.begin()->toObject().value("c").toString(), QString("trav-deliv"));
        QCOMPARE(slots.begin()->toObject().value("d").toString(), QString("relu la PR"));
        const QJsonObject counters = doc.value("meta").toObject().value("popups").toObject().value(date).toObject();
        QCOMPARE(counters.value("scored").toInt(), 1);
        QCOMPARE(counters.value("shown").toInt(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(iconEmbedded(), 5000);
        QVERIFY(!m_quiraLog.contains("pas de zone de notification"));
    }

    // Started again on the half hour just answered, quira shows that answer
    // marked and its note in the field; skipping it counts nothing.
    void answeredPanelOnRestart()
    {
        startQuira("data");
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT(!(panel = panelOnScreen()).isEmpty(), 5000);
        QTest::qWait(300); // let it paint before the shot
        const QString artifact = QString(QUIRA_ARTIFACT_DIR) + "/desktop-panel-answered.png";
        QDir().mkpath(QUIRA_ARTIFACT_DIR);
        tool("import", {"-window", "root", artifact});
        const QImage shot(artifact);
        QVERIFY(!shot.isNull());
        // The answered first button is lighter than the second, unanswered one.
        const QColor answered = shot.pixelColor(panel.topLeft() + QPoint(16 + 100, 58 + 3));
        const QColor other = shot.pixelColor(panel.topLeft() + QPoint(204 + 100, 58 + 3));
        QVERIFY2(answered.lightness() > other.lightness() + 10,
                 qPrintable(QString("%1 vs %2").arg(answered.name(), other.name())));

        const QPoint skip = panel.topLeft() + QPoint(308 + 38, panel.height() - 7 - 11);
        tool("xdotool", {"mousemove", QString::number(skip.x()), QString::number(skip.y()), "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(panelOnScreen().isEmpty(), 5000);
        const QJsonObject doc = document("data");
        QVERIFY2(doc.value("days").toObject().size() == 1, "the previous test left no answer");
        const QString date = doc.value("days").toObject().keys().first();
        const QJsonObject counters = doc.value("meta").toObject().value("popups").toObject().value(date).toObject();
        QCOMPARE(counters.value("shown").toInt(), 1);
        QCOMPARE(counters.value("ignored").toInt(), 0);
        const QJsonObject slots = doc.value("days").toObject().value(date).toObject();
        QCOMPARE(slots.size(), 1);
        QCOMPARE(slots.begin()->toObject().value("d").toString(), QString("relu la PR"));
    }

    void trayArrivingLater_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("with a session bus") << true;
        QTest::newRow("without a session bus") << false;
    }
    void trayArrivingLater()
    {
        QFETCH(bool, sessionBus);
        startQuira(sessionBus ? "late" : "late-nobus", sessionBus);
        QTRY_VERIFY_WITH_TIMEOUT(m_quiraLog.contains("pas de zone de notification"), 5000);
        QCOMPARE(m_quira->state(), QProcess::Running);
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(iconEmbedded(), 5000);
    }

    // A left click on the icon opens the menu: a new viewable popup window of
    // quira (override-redirect, beside the pointer, drawn), which Escape closes.
    // The tray sits at the bottom here, away from the panel at the top right.
    void menuFromTheTrayIcon_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("fr") << "fr_FR.UTF-8";
        QTest::newRow("en") << "en_US.UTF-8";
    }
    void menuFromTheTrayIcon()
    {
        QFETCH(QString, lang);
        m_extraEnv.insert("LANG", lang);
        startTrayer("bottom");
        startQuira("menu-" + lang.left(2));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = trayIcon()).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(viewable(quiraWindows(tool("xwininfo", {"-root", "-tree"})).key(icon)), 3000);
        const QList<QString> before = quiraWindows(tool("xwininfo", {"-root", "-tree"})).keys();

        const QPoint click = icon.center();
        tool("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"});
        QString menuId;
        QRect menu;
        const auto findMenu = [&] {
            const QMap<QString, QRect> windows = quiraWindows(tool("xwininfo", {"-root", "-tree"}));
            for (auto it = windows.begin(); it != windows.end(); ++it) {
                const QString info = tool("xwininfo", {"-id", it.key()});
                if (!before.contains(it.key()) && info.contains("IsViewable") && info.contains("Override Redirect State: yes")) {
                    menuId = it.key();
                    menu = it.value();
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findMenu(), qPrintable("no menu; quira said: " + QString::fromUtf8(m_quiraLog)), 3000);
        QVERIFY2(menu.adjusted(-2, -2, 2, 2).contains(click), qPrintable(QString("menu at %1,%2 %3x%4").arg(menu.x()).arg(menu.y()).arg(menu.width()).arg(menu.height())));
        QVERIFY(QRect(0, 0, screenWidth, 800).contains(menu));
        QVERIFY(menu.height() > 100); // nine rows, not an empty popup

        const QString artifact = QString(QUIRA_ARTIFACT_DIR) + "/desktop-menu-" + lang.left(2) + ".png";
        QDir().mkpath(QUIRA_ARTIFACT_DIR);
        QTest::qWait(200); // let the menu paint before the shot
        tool("import", {"-window", "root", artifact});
        const QImage shot(artifact);
        QVERIFY(!shot.isNull());
        // Text on a background: more than a handful of colours inside the menu.
        QSet<QRgb> colours;
        for (int y = menu.top(); y <= menu.bottom(); y += 2)
            for (int x = menu.left(); x <= menu.right(); x += 2)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

        tool("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!viewable(menuId), 3000);
        QCOMPARE(m_quira->state(), QProcess::Running);
    }

    // Launched again while it runs (from the application menu, or through an
    // action of the desktop entry): the second copy quits, and the running
    // one, reached on the session bus, opens the dashboard or scores.
    void launchedAgain_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("dataDir");
        QTest::newRow("from the application menu") << QStringList() << "again-menu";
        QTest::newRow("Open dashboard") << QStringList{"--open-dashboard"} << "again-dashboard";
        QTest::newRow("Score the last half hour") << QStringList{"--score-now"} << "again-score";
    }
    void launchedAgain()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, dataDir);
        QFile::remove(m_dir.filePath("browser.log"));
        startQuira(dataDir);
        const auto shown = [&] {
            const QJsonObject days = document(dataDir).value("meta").toObject().value("popups").toObject();
            return days.isEmpty() ? 0 : days.begin()->toObject().value("shown").toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), 1, 10000);  // the first panel is out: the launch is over

        QProcess second;
        second.setProcessEnvironment(quiraEnvironment(dataDir));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QUIRA_BINARY, arguments);
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromUtf8(second.readAll());
        QVERIFY2(said.contains("une autre instance tourne déjà") && !said.contains("ne répond pas"), qPrintable(said));
        QCOMPARE(m_quira->state(), QProcess::Running);

        if (arguments == QStringList{"--score-now"}) {
            QTRY_COMPARE_WITH_TIMEOUT(shown(), 2, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!panelOnScreen().isEmpty(), 5000);
            QVERIFY(!QFile::exists(m_dir.filePath("browser.log")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("browser.log")), 10000);
            QVERIFY2(QRegularExpression("^http://localhost:\\d+/index.html\\?lang=fr\n$")
                         .match(QString::fromUtf8(readFile(m_dir.filePath("browser.log")))).hasMatch(),
                     readFile(m_dir.filePath("browser.log")).constData());
        }
    }

    // The half hour before answered: the panel offers it as "same as before",
    // long names are cut with an ellipsis; the desktop-wide Ctrl+Alt+Q gives
    // the panel the keyboard from anywhere, and Enter answers with the
    // category before (never its note). In both languages, with a screenshot.
    void sameAsBeforeFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("fr") << "fr_FR.UTF-8";
        QTest::newRow("en") << "en_US.UTF-8";
    }
    void sameAsBeforeFromTheKeyboard()
    {
        QFETCH(QString, lang);
        stayClearOfBoundary();
        const QString dataDir = "same-" + lang.left(2);
        const QDateTime now = QDateTime::currentDateTime();
        const HalfHourSlot pending = pendingSlotAt(now, QTimeZone::systemTimeZone(), QLocale::c());
        const HalfHourSlot before = pendingSlotAt(now.addSecs(-1800), QTimeZone::systemTimeZone(), QLocale::c());
        const auto category = [](const char *id, const QString &name, const char *color) {
            return QJsonObject{{"id", id}, {"name", name}, {"color", color}, {"type", "V"}};
        };
        QJsonObject days;
        days.insert(before.date, QJsonObject{{before.slot, QJsonObject{{"c", "meeting"}, {"d", "note d’avant"}}}});
        const QJsonObject doc{
            {"categories", QJsonArray{category("acme", "Client work – Acme redesign of the checkout", "#2a78d6"),
                                      category("meeting", "Meeting", "#1baf7a"),
                                      category("spanish", "Language learning (Spanish evening class)", "#7a5af8"),
                                      category("reading", "Reading", "#104281")}},
            {"days", days}};
        writeFile(m_dir.filePath(dataDir + "/data.json"), QJsonDocument(doc).toJson());
        m_extraEnv.insert("LANG", lang);

        startTrayer();
        startQuira(dataDir);
        QString panelId;
        const QRect panel = waitForPanel(&panelId);
        QVERIFY2(!panel.isEmpty(), qPrintable("no panel; quira said: " + QString::fromUtf8(m_quiraLog)));
        QCOMPARE(panel.height(), 32 * 2 + 124 + 26); // two rows and the "same as before" line
        QTest::qWait(300); // let it paint before the shot
        QVERIFY(!screenshot(this, "panel-" + lang.left(2) + ".png").isNull());

        const QString panelWindow = QString::number(panelId.toUInt(nullptr, 16));
        QVERIFY(focusedWindow() != panelWindow);
        // The pointer far from the panel: the key works from anywhere.
        tool("xdotool", {"mousemove", "100", "400", "key", "ctrl+alt+q"});
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), panelWindow, 3000);
        QTest::qWait(200);
        QVERIFY(!screenshot(this, "panel-keyboard-" + lang.left(2) + ".png").isNull());
        tool("xdotool", {"key", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(panelOnScreen().isEmpty(), 5000);
        const QJsonObject stored = document(dataDir).value("days").toObject().value(pending.date).toObject();
        QCOMPARE(stored.value(pending.slot).toObject(), (QJsonObject{{"c", "meeting"}}));
        QVERIFY(!m_quiraLog.contains("QXcbConnection"));
    }

    // Paused: the tray icon shows it (amber bars), and the menu has "Resume"
    // at its top level; shots of the menu in both languages.
    void pausedTray_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("fr") << "fr_FR.UTF-8";
        QTest::newRow("en") << "en_US.UTF-8";
    }
    void pausedTray()
    {
        QFETCH(QString, lang);
        const QByteArray until = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs).toLatin1();
        ownConfig("config-paused-" + lang.left(2), "quira-login-asked=no\nquira-pause=" + until + "\n");
        m_extraEnv.insert("LANG", lang);
        startTrayer("bottom");
        startQuira("paused-" + lang.left(2));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = trayIcon()).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(viewable(quiraWindows(tool("xwininfo", {"-root", "-tree"})).key(icon)), 3000);
        QTest::qWait(300);
        const QImage tray = screenshot(this, "tray-paused-" + lang.left(2) + ".png");
        int amber = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x) {
                const QColor c = tray.pixelColor(x, y);
                amber += c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 90;
            }
        QVERIFY2(amber > 5, qPrintable(QString::number(amber)));

        tool("xdotool", {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"});
        QTest::qWait(500);
        QVERIFY(!screenshot(this, "menu-paused-" + lang.left(2) + ".png").isNull());
        tool("xdotool", {"key", "Escape"});
        // No panel while paused.
        QTest::qWait(2000);
        QVERIFY(panelOnScreen().isEmpty());
    }

    // Away is not "ignored": locked (the screen saver runs) or under "do not
    // disturb" at launch, the first panel waits, uncounted, and comes when
    // the desktop says the user is back.
    void panelWaitsForTheUser_data()
    {
        QTest::addColumn<bool>("locked"); // else "do not disturb"
        QTest::newRow("screen locked") << true;
        QTest::newRow("do not disturb") << false;
    }
    void panelWaitsForTheUser()
    {
        QFETCH(bool, locked);
        const QString dataDir = locked ? "locked" : "dnd";
        QDBusConnection desktop = QDBusConnection::connectToBus(m_busAddress, "fake-desktop");
        QVERIFY(desktop.isConnected());
        FakeScreenSaver screenSaver;
        FakeNotifications notifications;
        screenSaver.m_active = locked;
        notifications.m_inhibited = !locked;
        QVERIFY(desktop.registerObject("/org/freedesktop/ScreenSaver", &screenSaver,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(desktop.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllProperties));
        QVERIFY(desktop.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(desktop.registerService("org.freedesktop.Notifications"));

        startQuira(dataDir);
        QVERIFY(waitForPanel(nullptr, 4000).isEmpty());
        QVERIFY(document(dataDir).value("meta").isUndefined()); // nothing shown, nothing counted

        if (locked)
            Q_EMIT screenSaver.ActiveChanged(false);
        else
            QVERIFY(propertyChanged(desktop, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Inhibited", false));
        QVERIFY2(!waitForPanel(nullptr, 3000).isEmpty(), qPrintable("no panel; quira said: " + QString::fromUtf8(m_quiraLog)));
        const QJsonObject popups = document(dataDir).value("meta").toObject().value("popups").toObject();
        QCOMPARE(popups.size(), 1);
        QCOMPARE(popups.begin()->toObject(), (QJsonObject{{"shown", 1}}));

        // Locked again: the panel goes, uncounted.
        Q_EMIT screenSaver.ActiveChanged(true);
        QTRY_VERIFY_WITH_TIMEOUT(panelOnScreen().isEmpty(), 3000);
        QCOMPARE(document(dataDir).value("meta").toObject().value("popups").toObject().begin()->toObject(),
                 (QJsonObject{{"shown", 1}}));
        QDBusConnection::disconnectFromBus("fake-desktop");
    }

    // The first launch asks once whether to start at login; Enter takes the
    // offered answer, and the autostart entry is written.
    void askedAboutLogin()
    {
        ownConfig("config-first", "");
        startQuira("first");
        QString dialog;
        const auto findDialog = [&] {
            const QMap<QString, QRect> windows = quiraWindows(tool("xwininfo", {"-root", "-tree"}));
            for (auto it = windows.begin(); it != windows.end(); ++it)
                if (it.value().width() != 400 && it.value().width() > 200 && viewable(it.key())) {
                    dialog = it.key();
                    return true;
                }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findDialog(), qPrintable("no question; quira said: " + QString::fromUtf8(m_quiraLog)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), QString::number(dialog.toUInt(nullptr, 16)), 3000);
        QTest::qWait(2500); // the first panel joins it, for the shot
        QVERIFY(!screenshot(this, "first-launch-fr.png").isNull());
        tool("xdotool", {"key", "Return"});
        const QString entry = m_dir.filePath("xdg/config-first/autostart/quira.desktop");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 3000);
        QVERIFY(readFile(entry).contains(QUIRA_BINARY));
        QVERIFY(readFile(m_dir.filePath("xdg/config-first/Quira/Quira.conf")).contains("quira-login-asked=yes"));
    }

    // Each test starts its own quira and tray, even when the previous one failed halfway.
    void cleanup()
    {
        m_extraEnv.clear();
        stop(m_quira);
        stop(m_trayer);
    }

    void cleanupTestCase()
    {
        stop(m_quira);
        stop(m_trayer);
        stop(m_bus);
        stop(m_xvfb);
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
