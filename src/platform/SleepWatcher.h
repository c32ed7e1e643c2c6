#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the computer wakes from sleep: logind's PrepareForSleep(false)
// on the system bus. Without a system bus (containers, minimal systems)
// nothing is watched and nothing fails.
class SleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SleepWatcher(QObject *parent = nullptr);
    // Watches the given bus instead of the system bus (tests).
    SleepWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    bool m_watching = false;
};
