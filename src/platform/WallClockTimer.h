#pragma once

#include <QDateTime>
#include <QObject>

class QSocketNotifier;

// A one-shot timer set for a moment of the wall clock. QTimer counts on a
// monotonic clock that stops while the computer sleeps, so a half-hour timer
// would fire late by the time spent asleep; an absolute CLOCK_REALTIME timerfd
// fires on time after a wake, and tells when the clock is set (by hand or by
// a time sync) so that the owner can aim again.
class WallClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit WallClockTimer(QObject *parent = nullptr);
    ~WallClockTimer() override;

    // Replaces any earlier setting.
    void arm(const QDateTime &when);
    void cancel();
    bool isArmed() const { return m_armed; }
    // The moment aimed at, until it fires or is cancelled: a clock change
    // disarms the timer but keeps it, so that the owner can tell whether the
    // moment passed meanwhile. Invalid when there is none.
    QDateTime deadline() const { return m_deadline; }

Q_SIGNALS:
    void fired();
    // The wall clock jumped (it was set, or the computer woke from sleep); the
    // timer is disarmed and must be aimed again.
    void clockChanged();

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_armed = false;
    QDateTime m_deadline;
};
