/*
 * Waits for a system tray before the icon is made. start checks once for a StatusNotifierItem host
 * or an X11 tray; failing both, it watches the session bus for the watcher service and its
 * StatusNotifierHostRegistered signal, and on X11 filters root-window events for a tray MANAGER
 * announcement. Whichever path sees a tray first calls found, which stops all watching and emits
 * hostAvailable.
 */
#include "platform/TrayHostWatcher.h"

#include "platform/X11Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDebug>

static const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

static bool statusNotifierHostRegistered(const QDBusConnection &bus)
{
    if (!bus.interface() || !bus.interface()->isServiceRegistered(watcherService))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks for at most 2000 ms; an error reply, a timeout or a reply without arguments all count
    // as no host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    // The property comes back wrapped in a QDBusVariant, which must be unwrapped before toBool.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

TrayHostWatcher::TrayHostWatcher(QObject *parent) : QObject(parent) {}

TrayHostWatcher::~TrayHostWatcher()
{
    // The application object may already be gone when this one is destroyed.
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayHostWatcher::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!X11Desktop::trayManagerPresent())
            qInfo().noquote() << QStringLiteral("Quira : pas de zone de notification, l’icône viendra quand il y en aura une");
        // The icon is made at once here; the log line above only says that no X11 tray is there
        // yet.
        found();
        return;
    }
    if (statusNotifierHostRegistered(bus) || X11Desktop::trayManagerPresent()) {
        found();
        return;
    }
    qInfo().noquote() << QStringLiteral("Quira : pas de zone de notification, l’icône viendra quand il y en aura une");

    // The watcher service appearing does not prove a host is registered, so both it and the
    // host-registered signal lead to the same property check.
    m_serviceWatcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayHostWatcher::checkStatusNotifierHost);
    bus.connect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(checkStatusNotifierHost()));
    if (X11Desktop::isX11()) {
        X11Desktop::watchRootWindow();
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filtering = true;
    }
}

void TrayHostWatcher::checkStatusNotifierHost()
{
    if (!m_found && statusNotifierHostRegistered(QDBusConnection::sessionBus()))
        found();
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_found && eventType == "xcb_generic_event_t" && X11Desktop::isManagerAnnouncement(message)
        && X11Desktop::trayManagerPresent())
        found();
    // Returning false lets Qt go on handling every event, this one included.
    return false;
}

void TrayHostWatcher::found()
{
    // Several watchers can reach found; only the first call acts.
    if (m_found)
        return;
    m_found = true;
    if (m_filtering) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        m_filtering = false;
    }
    // Later: this may run inside the service watcher's own signal.
    if (m_serviceWatcher)
        m_serviceWatcher->deleteLater();
    m_serviceWatcher = nullptr;
    QDBusConnection::sessionBus().disconnect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                             QStringLiteral("StatusNotifierHostRegistered"), this,
                                             SLOT(checkStatusNotifierHost()));
    Q_EMIT hostAvailable();
}
