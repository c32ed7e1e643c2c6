#include "scoring/HalfHourSlot.h"

static constexpr qint64 halfHourMsecs = 30 * 60 * 1000;

// Milliseconds since the last local :00 or :30.
static qint64 msecsIntoHalfHour(const QDateTime &local)
{
    const QTime t = local.time();
    return qint64(t.minute() % 30) * 60000 + qint64(t.second()) * 1000 + t.msec();
}

QDateTime inZone(const QDateTime &now, const QTimeZone &zone)
{
    return zone.isValid() ? now.toTimeZone(zone) : now.toLocalTime();
}

HalfHourSlot pendingSlotAt(const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    const QDateTime inside = inZone(now, zone).addMSecs(-halfHourMsecs);
    // Stepping back from an instant (rather than rebuilding a local time from
    // its fields) stays right in the hour that a fall-back day repeats.
    const QDateTime start = inside.addMSecs(-msecsIntoHalfHour(inside));
    const QDateTime end = start.addMSecs(halfHourMsecs);
    const QLocale posix = QLocale::c();

    const QDate day = start.time().hour() <= 6 ? start.date().addDays(-1) : start.date();
    return {posix.toString(day, QStringLiteral("yyyy-MM-dd")),
            posix.toString(start.time(), QStringLiteral("HHmm")),
            locale.toString(start.time(), QStringLiteral("HH:mm")) + QStringLiteral(" \u2013 ")
                + locale.toString(end.time(), QStringLiteral("HH:mm"))};
}

qint64 msecsUntilNextTick(const QDateTime &now, const QTimeZone &zone)
{
    return halfHourMsecs - msecsIntoHalfHour(inZone(now, zone)) + tickLateMsecs;
}
