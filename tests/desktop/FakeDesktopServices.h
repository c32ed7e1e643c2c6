#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Stand-ins for the desktop services that say the user is away: logind's
// session lock, a screen saver and a notification server's "do not disturb".

// Stand-ins for logind's manager and the session it finds for a process.
class FakeLogindManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath("/org/freedesktop/login1/session/_32"); }
};

class FakeLogindSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint MEMBER m_lockedHint)

public:
    bool m_lockedHint = false;
};

// A screen saver that says whether it runs.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    bool m_active = false;

public Q_SLOTS:
    bool GetActive() { return m_active; }

Q_SIGNALS:
    void ActiveChanged(bool active);
};

// A notification server with "do not disturb".
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited MEMBER m_inhibited)

public:
    bool m_inhibited = false;
};

// Sends PropertiesChanged for one property, as the services do.
inline bool propertyChanged(QDBusConnection &bus, const QString &path, const QString &interface, const QString &name,
                            bool value)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << interface << QVariantMap{{name, value}} << QStringList();
    return bus.send(signal);
}

