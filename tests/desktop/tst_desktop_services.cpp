#include "ApplicationBus.h"
#include "SingleInstance.h"
#include "SleepWatcher.h"
#include "TrayHostWatcher.h"
#include "X11Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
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

        // The desktop's watcher comes up, still without a host. It lives and
        // answers on its own thread, as another process would.
        QThread thread;
        thread.start();
        auto *fake = new FakeStatusNotifierWatcher;
        fake->moveToThread(&thread);
        auto onFakeThread = [fake](auto work) { QMetaObject::invokeMethod(fake, work, Qt::BlockingQueuedConnection); };
        bool registered = false;
        onFakeThread([&] {
            QDBusConnection desktop = QDBusConnection::connectToBus(m_address, "desktop");
            registered = desktop.registerObject("/StatusNotifierWatcher", fake,
                                                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals)
                && desktop.registerService("org.kde.StatusNotifierWatcher");
        });
        QVERIFY(registered);
        QTest::qWait(300);
        QCOMPARE(available.size(), 0);

        // Then a host registers.
        onFakeThread([fake] { fake->registerHost(); });
        QTRY_COMPARE(available.size(), 1);

        // And a watcher started now finds it at once.
        TrayHostWatcher later;
        QSignalSpy availableNow(&later, &TrayHostWatcher::hostAvailable);
        later.start();
        QCOMPARE(availableNow.size(), 1);

        onFakeThread([fake] {
            QDBusConnection::disconnectFromBus("desktop");
            delete fake;
        });
        thread.quit();
        thread.wait();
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
    }

    // The running copy's side of being launched again: one owner of the
    // name, the requests a second copy sends, an unknown action refused.
    void applicationBus_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("plain activation") << "" << true << QStringList{"activated"};
        QTest::newRow("Open dashboard") << "open-dashboard" << true << QStringList{"open-dashboard"};
        QTest::newRow("Score the last half hour") << "score-now" << true << QStringList{"score-now"};
        QTest::newRow("unknown action") << "format-disk" << false << QStringList();
    }
    void applicationBus()
    {
        QFETCH(QString, action);
        QFETCH(bool, answered);
        QFETCH(QStringList, received);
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
};

QTEST_MAIN(TestDesktopServices)
#include "tst_desktop_services.moc"
