#include "scoring/ScoringSchedule.h"

#include "scoring/HalfHourSlot.h"
#include "platform/Preferences.h"
#include "store/DataStore.h"

#include <utility>

static const QString pauseKey = QStringLiteral("quira-pause");

ScoringSchedule::ScoringSchedule(const DataStore &store, Clock clock, QObject *parent)
    : QObject(parent), m_store(store), m_clock(std::move(clock))
{
    connect(&m_tickTimer, &WallClockTimer::fired, this, [this] {
        checkPanelDue();
        scheduleNextTick();
        Q_EMIT nextTickScheduled(); // the next question moved on, even when this one stayed away
    });
    connect(&m_tickTimer, &WallClockTimer::clockChanged, this, &ScoringSchedule::catchUpTick);
    // The end of a pause shows in the tray at once, not at the next half hour.
    m_pauseEnd.setSingleShot(true);
    connect(&m_pauseEnd, &QTimer::timeout, this, &ScoringSchedule::pauseChanged);
    aimAtPauseEnd();
}

void ScoringSchedule::aimAtPauseEnd()
{
    const QDateTime end = pausedUntil();
    if (end.isValid())
        m_pauseEnd.start(std::chrono::milliseconds(now().msecsTo(end) + 1));
    else
        m_pauseEnd.stop();
}

void ScoringSchedule::scheduleNextTick()
{
    m_tickTimer.cancel();
    const QDateTime current = now();
    m_tickTimer.arm(current.addMSecs(msecsUntilNextTick(current, QTimeZone::systemTimeZone())));
}

void ScoringSchedule::catchUpTick()
{
    // A resume cancels the timer rather than firing it, and the wake and the
    // cancel arrive in either order: whichever comes first shows the panel
    // and aims anew, so the other finds the deadline ahead.
    const QDateTime deadline = m_tickTimer.deadline();
    if (deadline.isValid() && deadline <= now())
        checkPanelDue();
    // The pause's own timer stood still during a sleep.
    const bool pauseWasRunning = m_pauseEnd.isActive();
    aimAtPauseEnd();
    if (pauseWasRunning && !m_pauseEnd.isActive())
        Q_EMIT pauseChanged();
    scheduleNextTick();
    Q_EMIT nextTickScheduled();
}

void ScoringSchedule::checkPanelDue()
{
    const QDateTime current = now();
    const HalfHourSlot slot = pendingSlotAt(current, QTimeZone::systemTimeZone(), QLocale::system());
    if (panelStaysAway(slot, current, quietHours(), pausedUntil()))
        return;
    if (isHeldBack())
        m_panelWaiting = true;
    else
        Q_EMIT panelDue();
}

void ScoringSchedule::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    if (locked)
        Q_EMIT lockStarted();
    else if (!isHeldBack() && std::exchange(m_panelWaiting, false))
        checkPanelDue();
}

void ScoringSchedule::setDoNotDisturb(bool on)
{
    if (on == m_doNotDisturb)
        return;
    m_doNotDisturb = on;
    if (!isHeldBack() && std::exchange(m_panelWaiting, false))
        checkPanelDue();
}

void ScoringSchedule::pause(PauseChoice choice)
{
    const QDateTime end = pauseEnd(choice, now(), QTimeZone::systemTimeZone());
    Preferences::setValue(pauseKey, end.toUTC().toString(Qt::ISODateWithMs));
    aimAtPauseEnd();
    Q_EMIT pauseStarted();
    Q_EMIT pauseChanged();
}

void ScoringSchedule::resume()
{
    Preferences::setValue(pauseKey, QString());
    aimAtPauseEnd();
    Q_EMIT pauseChanged();
}

QDateTime ScoringSchedule::pausedUntil() const
{
    const QDateTime end = QDateTime::fromString(Preferences::value(pauseKey), Qt::ISODateWithMs);
    return end.isValid() && now() < end ? end : QDateTime();
}

std::optional<QuietHours> ScoringSchedule::quietHours() const
{
    return QuietHours::inDocument(m_store.document());
}
