#include "platform/ApplicationBus.h"
#include "platform/DoNotDisturbWatcher.h"
#include "platform/GlobalShortcut.h"
#include "platform/SessionLockWatcher.h"
#include "platform/SingleInstance.h"
#include "platform/SleepWatcher.h"
#include "platform/SystemLog.h"
#include "platform/TrayHostWatcher.h"
#include "platform/X11Desktop.h"
#include "FakeDesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// Stands in for a desktop's StatusNotifierWatcher: whether a tray host has
// registered, and the signal that says one just did.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)

public:
    bool hostRegistered() const { return m_hostRegistered; }
    void registerHost()
    {
        m_hostRegistered = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

Q_SIGNALS:
    void StatusNotifierHostRegistered();

private:
    bool m_hostRegistered = false;
};

// A shortcut as the global-shortcuts portal describes it: (sa{sv}).
struct TestShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(TestShortcut)
QDBusArgument &operator<<(QDBusArgument &argument, const TestShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, TestShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Stands in for xdg-desktop-portal's GlobalShortcuts: each call answers with
// its request's path, then the Response signal on that path, as the portal
// does; the shortcut is bound to the trigger asked for.
class FakeShortcutsPortal : public QDBusVirtualObject
{
public:
    QString boundTrigger;      // the preferred trigger Quira asked for
    QString session = "/org/freedesktop/portal/desktop/session/1_42/quira";
    QDBusConnection *bus = nullptr;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusConnection c = connection;
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get") {
            c.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        if (message.interface() != "org.freedesktop.portal.GlobalShortcuts")
            return false;
        const QList<QVariant> args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        c.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QVariantMap results;
        if (message.member() == "CreateSession") {
            results.insert("session_handle", QVariant::fromValue(QDBusObjectPath(session)));
        } else if (message.member() == "BindShortcuts") {
            QList<TestShortcut> asked = qdbus_cast<QList<TestShortcut>>(args.at(1));
            QList<TestShortcut> bound;
            for (const TestShortcut &shortcut : asked) {
                boundTrigger = shortcut.properties.value("preferred_trigger").toString();
                bound.append({shortcut.id, {{"description", shortcut.properties.value("description")},
                                            {"trigger_description", "Ctrl+Alt+Q"}}});
            }
            results.insert("shortcuts", QVariant::fromValue(bound));
        }
        QDBusMessage response = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        response << uint(0) << results;
        c.send(response);
        return true;
    }

    void activate(QDBusConnection &c, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.GlobalShortcuts", "Activated");
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(1234) << QVariantMap();
        c.send(signal);
    }
};

// The desktop's watcher on a thread of its own, answering as another process
// would, on its own connection to the bus at `address`.
class DesktopWatcher
{
public:
    explicit DesktopWatcher(const QString &address) : m_address(address)
    {
        m_thread.start();
        m_fake->moveToThread(&m_thread);
    }
    ~DesktopWatcher()
    {
        run([this] {
            QDBusConnection::disconnectFromBus("desktop");
            delete m_fake;
        });
        m_thread.quit();
        m_thread.wait();
    }
    void registerHost()
    {
        run([this] { m_fake->registerHost(); });
    }
    // Puts the watcher on the bus.
    bool comeUp()
    {
        bool registered = false;
        run([&] {
            QDBusConnection desktop = QDBusConnection::connectToBus(m_address, "desktop");
            registered = desktop.registerObject("/StatusNotifierWatcher", m_fake,
                                                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals)
                && desktop.registerService("org.kde.StatusNotifierWatcher");
        });
        return registered;
    }

private:
    template <typename Work>
    void run(Work work)
    {
        QMetaObject::invokeMethod(m_fake, work, Qt::BlockingQueuedConnection);
    }

    QString m_address;
    QThread m_thread;
    FakeStatusNotifierWatcher *m_fake = new FakeStatusNotifierWatcher;
};

// The Linux desktop services Quira leans on, against a private session bus:
// wake from sleep, a tray host that registers after Quira started, the
// platform chosen on Wayland, and the single-instance lock.
class TestDesktopServices : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QString m_address;

private Q_SLOTS:
    void initTestCase()
    {
        // Under timeout(1): should this test die, the bus does not outlive it for long.
        m_bus.start("timeout", {"120", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is missing: run scripts/install-deps");
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
        m_address = QString::fromLatin1(m_bus.readLine().trimmed());
        // Before anything asks for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }

    void wakeFromSleep()
    {
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, "logind");
        QVERIFY(logind.registerService("org.freedesktop.login1"));
        SleepWatcher watcher(QDBusConnection::sessionBus());
        QVERIFY(watcher.isWatching());
        QSignalSpy woke(&watcher, &SleepWatcher::woke);

        auto prepareForSleep = [&](bool goingToSleep) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                             "PrepareForSleep");
            signal << goingToSleep;
            QVERIFY(logind.send(signal));
        };
        prepareForSleep(true);
        QTest::qWait(200);
        QCOMPARE(woke.size(), 0);
        prepareForSleep(false);
        QTRY_COMPARE(woke.size(), 1);
        QDBusConnection::disconnectFromBus("logind");
    }

    // Locked when logind's LockedHint says so or a screen saver runs; the
    // state at start is read, then followed through the signals.
    void sessionLock_data()
    {
        QTest::addColumn<bool>("lockedAtStart");
        QTest::newRow("unlocked at start") << false;
        QTest::newRow("locked at start") << true;
    }
    void sessionLock()
    {
        QFETCH(bool, lockedAtStart);
        QDBusConnection services = QDBusConnection::connectToBus(m_address, "lock-services");
        FakeLogindManager manager;
        FakeLogindSession session;
        session.m_lockedHint = lockedAtStart;
        FakeScreenSaver screenSaver;
        QVERIFY(services.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject("/org/freedesktop/login1/session/_32", &session, QDBusConnection::ExportAllProperties));
        QVERIFY(services.registerObject("/org/freedesktop/ScreenSaver", &screenSaver,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(services.registerService("org.freedesktop.login1"));
        QVERIFY(services.registerService("org.freedesktop.ScreenSaver"));

        // The "system bus" here is the private bus too.
        QDBusConnection system = QDBusConnection::connectToBus(m_address, "lock-system");
        SessionLockWatcher watcher(system, QDBusConnection::sessionBus());
        QSignalSpy changes(&watcher, &SessionLockWatcher::lockedChanged);
        if (lockedAtStart) {
            QTRY_COMPARE(changes.size(), 1);
            QVERIFY(watcher.isLocked());
            QVERIFY(propertyChanged(services, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session",
                                    "LockedHint", false));
            QTRY_COMPARE(changes.size(), 2);
            QVERIFY(!watcher.isLocked());
            changes.clear();
        } else {
            QTest::qWait(300);
            QCOMPARE(changes.size(), 0);
        }

        // LockedHint, then the screen saver too: locked once, unlocked once both end.
        QVERIFY(propertyChanged(services, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session",
                                "LockedHint", true));
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        Q_EMIT screenSaver.ActiveChanged(true);
        QVERIFY(propertyChanged(services, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session",
                                "LockedHint", false));
        QTest::qWait(200);
        QCOMPARE(changes.size(), 1);
        Q_EMIT screenSaver.ActiveChanged(false);
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        // Another object's properties change nothing.
        QVERIFY(propertyChanged(services, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.User",
                                "LockedHint", true));
        QTest::qWait(200);
        QCOMPARE(changes.size(), 2);

        QDBusConnection::disconnectFromBus("lock-system");
        QDBusConnection::disconnectFromBus("lock-services");
    }

    void doNotDisturb()
    {
        QDBusConnection services = QDBusConnection::connectToBus(m_address, "notifications");
        FakeNotifications server;
        server.m_inhibited = true;
        QVERIFY(services.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllProperties));
        QVERIFY(services.registerService("org.freedesktop.Notifications"));
        DoNotDisturbWatcher watcher(QDBusConnection::sessionBus());
        QSignalSpy changes(&watcher, &DoNotDisturbWatcher::changed);
        QTRY_COMPARE(changes.size(), 1); // on at start
        QVERIFY(watcher.isOn());
        QVERIFY(propertyChanged(services, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Inhibited", false));
        QTRY_COMPARE(changes.size(), 2);
        QVERIFY(!watcher.isOn());
        QDBusConnection::disconnectFromBus("notifications");
    }

    // Where the global-shortcuts portal is, the key is asked of it: a
    // session, the shortcut bound, its trigger as the desktop names it, and
    // each activation of that shortcut in that session.
    void shortcutThroughThePortal()
    {
        qDBusRegisterMetaType<TestShortcut>();
        qDBusRegisterMetaType<QList<TestShortcut>>();
        QDBusConnection desktop = QDBusConnection::connectToBus(m_address, "portal");
        FakeShortcutsPortal portal;
        QVERIFY(desktop.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
        QVERIFY(desktop.registerService("org.freedesktop.portal.Desktop"));

        GlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy available(&shortcut, &GlobalShortcut::available);
        QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
        shortcut.start();
        QTRY_COMPARE(available.size(), 1);
        QCOMPARE(available.at(0).at(0).toString(), QString("Ctrl+Alt+Q"));
        QCOMPARE(shortcut.text(), QString("Ctrl+Alt+Q"));
        QCOMPARE(portal.boundTrigger, QString("CTRL+ALT+q"));

        portal.activate(desktop, "focus-panel");
        QTRY_COMPARE(activated.size(), 1);
        portal.activate(desktop, "another-shortcut");
        QTest::qWait(200);
        QCOMPARE(activated.size(), 1);
        QDBusConnection::disconnectFromBus("portal");
    }

    // No portal and no X11 (offscreen): no key, and nothing offers one.
    void noShortcutWithoutPortalNorX11()
    {
        GlobalShortcut shortcut(QDBusConnection::sessionBus());
        QSignalSpy available(&shortcut, &GlobalShortcut::available);
        shortcut.start();
        QTest::qWait(300);
        QCOMPARE(available.size(), 0);
        QVERIFY(shortcut.text().isEmpty());
    }

    void noBusMeansNeverAway()
    {
        QDBusConnection nowhere = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere-away");
        SessionLockWatcher lock(nowhere, nowhere);
        DoNotDisturbWatcher quiet(nowhere);
        QTest::qWait(100);
        QVERIFY(!lock.isLocked());
        QVERIFY(!quiet.isOn());
        QDBusConnection::disconnectFromBus("nowhere-away");
    }

    void noSystemBusMeansNoWakeHandling()
    {
        SleepWatcher watcher(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere"));
        QVERIFY(!watcher.isWatching());
        QDBusConnection::disconnectFromBus("nowhere");
    }

    void trayHostRegisteringLater()
    {
        TrayHostWatcher trayHosts;
        QSignalSpy available(&trayHosts, &TrayHostWatcher::hostAvailable);
        trayHosts.start();
        QCOMPARE(available.size(), 0); // no watcher, no X11 tray (offscreen)

        // The desktop's watcher comes up, still without a host.
        DesktopWatcher desktop(m_address);
        QVERIFY(desktop.comeUp());
        QTest::qWait(300);
        QCOMPARE(available.size(), 0);

        // Then a host registers.
        desktop.registerHost();
        QTRY_COMPARE(available.size(), 1);

        // And a watcher started now finds it at once.
        TrayHostWatcher later;
        QSignalSpy availableNow(&later, &TrayHostWatcher::hostAvailable);
        later.start();
        QCOMPARE(availableNow.size(), 1);
    }

    // The desktop's watcher comes up with its host already registered: the
    // service watcher that saw it come reports it, and is not deleted while
    // it is still delivering that news.
    void trayWatcherComingUpWithAHost()
    {
        TrayHostWatcher trayHosts;
        QSignalSpy available(&trayHosts, &TrayHostWatcher::hostAvailable);
        trayHosts.start();
        QCOMPARE(available.size(), 0);
        QPointer<QDBusServiceWatcher> serviceWatcher = trayHosts.findChild<QDBusServiceWatcher *>();
        QVERIFY(serviceWatcher);
        // Connected after the tray watcher's own slot, so it runs after it.
        bool deliveredToTheEnd = false;
        connect(serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, [&] { deliveredToTheEnd = true; });

        DesktopWatcher desktop(m_address);
        desktop.registerHost();
        QVERIFY(desktop.comeUp());
        QTRY_COMPARE(available.size(), 1);
        QVERIFY(deliveredToTheEnd);
        QTRY_VERIFY(!serviceWatcher); // gone all the same, once back in the event loop
    }

    void platformOnWayland_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QByteArray>("platform");
        QTest::newRow("X11 session") << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=x11"} << QByteArray();
        QTest::newRow("Wayland with XWayland") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QByteArray("xcb");
        QTest::newRow("Wayland session type with XWayland") << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"} << QByteArray("xcb");
        QTest::newRow("Wayland without XWayland") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray();
        QTest::newRow("the user's choice stands") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"} << QByteArray();
        QTest::newRow("no display at all") << QStringList{} << QByteArray();
    }
    void platformOnWayland()
    {
        QFETCH(QStringList, variables);
        QFETCH(QByteArray, platform);
        QProcessEnvironment env;
        for (const QString &v : variables)
            env.insert(v.section('=', 0, 0), v.section('=', 1));
        QCOMPARE(X11Desktop::platformOverride(env), platform);
    }

    void singleInstanceLock()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QVERIFY(first.acquire());
        QVERIFY(first.acquire()); // held already
        SingleInstance second(dir.path());
        QVERIFY(!second.acquire());
        QCOMPARE(second.lockFilePath(), dir.filePath("quira.lock"));

        // A wait is bounded (the restart's wait for a lock let go, with real
        // processes, is in tst_single_instance).
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!second.acquire(std::chrono::milliseconds(300)));
        QVERIFY(waited.elapsed() >= 300);
    }

    // The running copy's side of being launched again: one owner of the
    // name, the requests a second copy sends, an unknown action refused.
    void applicationBus_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("received");
        QTest::addColumn<QString>("logged"); // empty: nothing
        QTest::newRow("plain activation") << "" << true << QStringList{"activated"} << "";
        QTest::newRow("Open dashboard") << "open-dashboard" << true << QStringList{"open-dashboard"} << "";
        QTest::newRow("Score the last half hour") << "score-now" << true << QStringList{"score-now"} << "";
        QTest::newRow("unknown action") << "format-disk" << false << QStringList()
                                        << "Quira : action inconnue demandée sur le bus : format-disk";
        // A name that tries to write a line of its own stays on the refusal's line.
        QTest::newRow("forged line") << "x\nQuira sync : poussé (version 1)\r" << false << QStringList()
                                     << "Quira : action inconnue demandée sur le bus : xQuira sync : poussé (version 1)";
    }
    void applicationBus()
    {
        QFETCH(QString, action);
        QFETCH(bool, answered);
        QFETCH(QStringList, received);
        QFETCH(QString, logged);
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        QVERIFY(!ApplicationBus::request(action));  // nobody runs yet

        ApplicationBus running;
        QVERIFY(running.publish());
        ApplicationBus another(QDBusConnection::connectToBus(m_address, "another"));
        QVERIFY(!another.publish());
        QStringList heard;
        connect(&running, &ApplicationBus::activated, this, [&] { heard << "activated"; });
        connect(&running, &ApplicationBus::actionRequested, this, [&](const QString &a) { heard << a; });
        QCOMPARE(ApplicationBus::request(action), answered);
        QCOMPARE(heard, received);
    }

    void oneLogLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "Quira : prêt, 12 réponses" << "Quira : prêt, 12 réponses";
        QTest::newRow("line feed") << "a\nQuira : forged" << "aQuira : forged";
        QTest::newRow("carriage return") << "a\rb" << "ab";
        QTest::newRow("CR LF") << "a\r\nb" << "ab";
        QTest::newRow("tab and NUL") << QString::fromUtf16(u"a\tb\u0000c", 5) << "abc";
        QTest::newRow("terminal escape") << "a\x1b[2K\x1b[1Gb" << "a[2K[1Gb";
        QTest::newRow("DEL") << "a\x7f" "b" << "ab";
        QTest::newRow("C1 next line") << QString::fromUtf16(u"a\u0085b\u009bc") << "abc";
        QTest::newRow("line separator") << QString::fromUtf16(u"a\u2028b") << "ab";
        QTest::newRow("paragraph separator") << QString::fromUtf16(u"a\u2029b") << "ab";
        QTest::newRow("right-to-left override") << QString::fromUtf16(u"a\u202eb\u2066c\u2069") << "abc";
        QTest::newRow("other scripts and emoji kept") << QString::fromUtf16(u"日本 é 😀 \u00a0") << QString::fromUtf16(u"日本 é 😀 \u00a0");
    }
    void oneLogLine()
    {
        QFETCH(QString, text);
        QTEST(SystemLog::oneLine(text), "line");
    }
};

QTEST_MAIN(TestDesktopServices)
#include "tst_desktop_services.moc"
