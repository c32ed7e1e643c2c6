/*
 * Wraps a CLOCK_REALTIME timerfd in a QSocketNotifier: arm sets an absolute deadline, and
 * onReadable turns the descriptor becoming readable into fired, or into clockChanged when the
 * clock was set.
 */
#include "platform/WallClockTimer.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

WallClockTimer::WallClockTimer(QObject *parent) : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without a descriptor every method returns at once, isArmed stays false and no signal is ever
    // sent.
    if (m_fd < 0) {
        qWarning().noquote() << QStringLiteral("Quira : minuterie indisponible (%1)")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WallClockTimer::onReadable);
}

WallClockTimer::~WallClockTimer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WallClockTimer::arm(const QDateTime &when)
{
    if (m_fd < 0)
        return;
    // A moment already past still fires: timerfd treats it as due at once.
    const qint64 ms = qMax<qint64>(when.toMSecsSinceEpoch(), 1);
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(ms / 1000);
    spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
    if (timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0) {
        m_armed = true;
        m_deadline = when;
    }
}

void WallClockTimer::cancel()
{
    if (m_fd < 0)
        return;
    itimerspec none{};
    timerfd_settime(m_fd, 0, &none, nullptr);
    m_armed = false;
    m_deadline = QDateTime();
}

void WallClockTimer::onReadable()
{
    quint64 expirations = 0;
    // A successful read yields the 8-byte expiration count; with TFD_TIMER_CANCEL_ON_SET a clock
    // set makes it fail with ECANCELED instead, and that path keeps the deadline.
    const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    if (n == ssize_t(sizeof expirations)) {
        m_armed = false;
        m_deadline = QDateTime();
        Q_EMIT fired();
    } else if (n < 0 && errno == ECANCELED) {
        m_armed = false;
        Q_EMIT clockChanged();
    }
}
