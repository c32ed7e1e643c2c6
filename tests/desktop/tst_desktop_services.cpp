#include "platform/ApplicationBus.h"
#include "platform/SingleInstance.h"
#include "platform/SleepWatcher.h"
#include "platform/SystemLog.h"
#include "platform/TrayHostWatcher.h"
#include "platform/X11Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
