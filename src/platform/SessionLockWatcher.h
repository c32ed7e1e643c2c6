#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusMessage;

// Tells whether the session is locked: logind's LockedHint on the system bus
// (the session this process runs in), or a screen saver's ActiveChanged on
// the session bus (the freedesktop and GNOME interfaces). Either one says
// locked. Without a bus nothing is watched and nothing fails.
class SessionLockWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SessionLockWatcher(QObject *parent = nullptr);
    // Watches the given buses instead of the system and session buses (tests).
    SessionLockWatcher(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent = nullptr);

    bool isLocked() const { return m_lockedHint || m_screenSaverActive; }

Q_SIGNALS:
    void lockedChanged(bool locked);

private Q_SLOTS:
    void onScreenSaverActiveChanged(bool active);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void watchSession(const QString &path);
    void readLockedHint();
    void update(bool lockedHint, bool screenSaverActive);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
    bool m_lockedHint = false;
    bool m_screenSaverActive = false;
};
