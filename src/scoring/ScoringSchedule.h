#pragma once

#include "scoring/QuietHours.h"
#include "platform/WallClockTimer.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class DataStore;

// When a panel is due: the half-hour timer, its catch-up after a sleep or a
// clock change, the pause of the tray menu and the quiet hours of the data
// file. It says "a panel is due for this half hour"; showing it is the panel
// controller's job.
class ScoringSchedule : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    ScoringSchedule(const DataStore &store, Clock clock, QObject *parent = nullptr);

    // The wall clock the timer and the slots are computed from.
    QDateTime now() const { return m_clock(); }

    // The half-hour timer: aims at 0.2 s after the next local :00 or :30,
    // replacing any earlier aim.
    void scheduleNextTick();
    // On wake and when the clock is set: a boundary that passed meanwhile
    // still gets its panel (one, however many passed), then the timer aims
    // at the next boundary.
    void catchUpTick();
    // Emits panelDue unless the half hour just ended is quiet or paused (the
    // timer, the launch). While the session is locked or "do not disturb" is
    // on, the panel waits for the user's return instead.
    void checkPanelDue();

    // The user is away (the session locked) or asked for quiet ("do not
    // disturb"). When both have ended, a panel that waited comes, for the
    // half hour just ended; it offers the half hours missed meanwhile.
    void setLocked(bool locked);
    void setDoNotDisturb(bool on);
    bool isHeldBack() const { return m_locked || m_doNotDisturb; }
    // A panel taken away by the lock comes back on the user's return.
    void keepPanelWaiting() { m_panelWaiting = true; }

    // The pause of the tray menu, kept in the preferences so that a restart
    // keeps it.
    void pause(PauseChoice choice);
    void resume();
    // When the running pause ends; invalid when none runs.
    QDateTime pausedUntil() const;

    const WallClockTimer &tickTimer() const { return m_tickTimer; }

Q_SIGNALS:
    // A panel is due for the half hour just ended.
    void panelDue();
    // The timer aimed anew: when the next panel comes may have moved on.
    void nextTickScheduled();
    // A pause started: a panel open now closes uncounted.
    void pauseStarted();
    // A pause started or ended.
    void pauseChanged();
    // The session was locked: a panel open now is taken away, uncounted.
    void lockStarted();

private:
    // The quiet hours stored in the data file.
    std::optional<QuietHours> quietHours() const;

    // Aims m_pauseEnd at the end of the running pause, if any.
    void aimAtPauseEnd();

    const DataStore &m_store;
    Clock m_clock;
    WallClockTimer m_tickTimer;
    QTimer m_pauseEnd;
    bool m_locked = false;
    bool m_doNotDisturb = false;
    bool m_panelWaiting = false; // a panel came due while held back
};
