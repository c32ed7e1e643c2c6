#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells whether the desktop's "do not disturb" is on: the notification
// server's Inhibited property (org.freedesktop.Notifications on the session
// bus, as Plasma and others publish it). Without it, never on.
class DoNotDisturbWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DoNotDisturbWatcher(QObject *parent = nullptr);
    // Watches the given bus instead of the session bus (tests).
    explicit DoNotDisturbWatcher(const QDBusConnection &sessionBus, QObject *parent = nullptr);

    bool isOn() const { return m_on; }

Q_SIGNALS:
    void changed(bool on);

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changedProperties, const QStringList &invalidated);

private:
    void read();
    void update(bool on);

    QDBusConnection m_bus;
    bool m_on = false;
};
