/*
 * Tracks whether the notification server on a D-Bus session bus reports itself as inhibited, and
 * announces each change through `changed`. The constructor subscribes to property-change signals
 * first and then reads the current value once. `read` fetches the value asynchronously, and
 * `onPropertiesChanged` either takes a pushed value or re-reads an invalidated one. Both paths end
 * in `update`, the only place that writes `m_on` and emits.
 */
#include "platform/DoNotDisturbWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

static const QString notifications = QStringLiteral("org.freedesktop.Notifications");
static const QString path = QStringLiteral("/org/freedesktop/Notifications");
static const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
static const QString inhibited = QStringLiteral("Inhibited");

DoNotDisturbWatcher::DoNotDisturbWatcher(QObject *parent) : DoNotDisturbWatcher(QDBusConnection::sessionBus(), parent) {}

DoNotDisturbWatcher::DoNotDisturbWatcher(const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent), m_bus(sessionBus)
{
    // With no bus there is no subscription and no read, so `m_on` keeps its initial false and
    // `changed` is never emitted.
    if (!m_bus.isConnected())
        return;
    // Any sender: the server's unique name changes when it restarts.
    m_bus.connect(QString(), path, properties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    read();
}

void DoNotDisturbWatcher::read()
{
    QDBusMessage get = QDBusMessage::createMethodCall(notifications, path, properties, QStringLiteral("Get"));
    get << notifications << inhibited;
    get.setAutoStartService(false); // asking starts no notification server
    // Waits at most 3000 ms. An error reply, including a timeout or an absent server, leaves
    // `m_on` as it was.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            update(reply.value().variant().toBool());
    });
}

void DoNotDisturbWatcher::onPropertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                                              const QStringList &invalidated)
{
    if (interface != notifications)
        return;
    // A value carried in the signal is used directly. A property that is only named as invalidated
    // has no value attached, so it has to be fetched again.
    if (changedProperties.contains(inhibited))
        update(changedProperties.value(inhibited).toBool());
    else if (invalidated.contains(inhibited))
        read();
}

void DoNotDisturbWatcher::update(bool on)
{
    // Only a real change is emitted. Because `m_on` starts false, a first read that returns false
    // emits nothing.
    if (on == m_on)
        return;
    m_on = on;
    Q_EMIT changed(on);
}
