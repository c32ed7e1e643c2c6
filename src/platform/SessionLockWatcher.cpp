/*
 * Reports whether the session is locked by combining two inputs. One is the screen saver's active
 * state on the session bus; the other is the login1 session's LockedHint on the system bus. The
 * screen saver side subscribes to ActiveChanged and asks each known screen saver once. The login1
 * side first finds this process's session, by PID or else by XDG_SESSION_ID, and then
 * `watchSession` subscribes and reads LockedHint. Every input ends in `update`, which stores both
 * flags and emits `lockedChanged` only when `isLocked()` changes.
 */
#include "platform/SessionLockWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcessEnvironment>
#include <unistd.h>

static const QString login1 = QStringLiteral("org.freedesktop.login1");
static const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
static const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
// The screen savers that say when they start and stop, by interface and path.
static const std::pair<const char *, const char *> screenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

SessionLockWatcher::SessionLockWatcher(QObject *parent)
    : SessionLockWatcher(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{
}

SessionLockWatcher::SessionLockWatcher(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent), m_system(systemBus), m_session(sessionBus)
{
    // Each bus is optional. Without the session bus only the login1 side works, and the other way
    // round.
    if (m_session.isConnected()) {
        for (const auto &[interface, path] : screenSavers) {
            // Any sender: the screen saver's bus name differs from desktop to desktop.
            m_session.connect(QString(), QString(), QString::fromLatin1(interface), QStringLiteral("ActiveChanged"), this,
                              SLOT(onScreenSaverActiveChanged(bool)));
            QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(interface), QString::fromLatin1(path),
                                                                    QString::fromLatin1(interface), QStringLiteral("GetActive"));
            get.setAutoStartService(false); // asking starts no screen saver
            auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(get, 3000), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
                const QDBusPendingReply<bool> reply = *call;
                // Only a true answer acts. A false or failed answer, such as a screen saver that
                // is not running, changes nothing.
                if (!reply.isError() && reply.value())
                    onScreenSaverActiveChanged(true);
                call->deleteLater();
            });
        }
    }
    if (!m_system.isConnected())
        return;
    // This process's own session; a process started outside one (a service
    // of the user manager) falls back to the session the environment names.
    QDBusMessage byPid = QDBusMessage::createMethodCall(login1, QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("GetSessionByPID"));
    // login1 takes the PID as an unsigned 32-bit value.
    byPid << quint32(getpid());
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(byPid, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (!reply.isError()) {
            watchSession(reply.value().path());
            return;
        }
        // Without XDG_SESSION_ID there is no second way to find the session, and LockedHint is
        // never watched.
        const QString id = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_SESSION_ID"));
        if (id.isEmpty())
            return;
        QDBusMessage byId = QDBusMessage::createMethodCall(login1, QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("GetSession"));
        byId << id;
        auto *second = new QDBusPendingCallWatcher(m_system.asyncCall(byId, 3000), this);
        connect(second, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call2) {
            call2->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> session = *call2;
            if (!session.isError())
                watchSession(session.value().path());
        });
    });
}

void SessionLockWatcher::watchSession(const QString &path)
{
    m_sessionPath = path;
    // The subscription comes before the first read, so a change between the two is not lost.
    m_system.connect(login1, path, properties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readLockedHint();
}

void SessionLockWatcher::readLockedHint()
{
    QDBusMessage get = QDBusMessage::createMethodCall(login1, m_sessionPath, properties, QStringLiteral("Get"));
    get << login1Session << QStringLiteral("LockedHint");
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(get, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            update(reply.value().variant().toBool(), m_screenSaverActive);
    });
}

void SessionLockWatcher::onScreenSaverActiveChanged(bool active)
{
    // Keeps the current hint and replaces only the screen saver state.
    update(m_lockedHint, active);
}

void SessionLockWatcher::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                    const QStringList &invalidated)
{
    if (interface != login1Session)
        return;
    // A pushed value is used directly. A property named only as invalidated must be fetched again.
    if (changed.contains(QStringLiteral("LockedHint")))
        update(changed.value(QStringLiteral("LockedHint")).toBool(), m_screenSaverActive);
    else if (invalidated.contains(QStringLiteral("LockedHint")))
        readLockedHint();
}

void SessionLockWatcher::update(bool lockedHint, bool screenSaverActive)
{
    // Read before the flags are overwritten, so a change shows up as a difference in `isLocked()`.
    const bool was = isLocked();
    m_lockedHint = lockedHint;
    m_screenSaverActive = screenSaverActive;
    if (isLocked() != was)
        Q_EMIT lockedChanged(isLocked());
}
