#include "report/LocalMoment.h"

#include <algorithm>
#include <optional>

namespace LocalMoment {

const QStringList &slotKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (int i = 0; i < 48; ++i) {
            const int minutes = (7 * 60 + 30 * i) % (24 * 60);
            list << QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
        }
        return list;
    }();
    return keys;
}

QTime slotTime(const QString &slot)
{
    return QTime::fromString(slot, QStringLiteral("HHmm"));
}

QDate calendarDate(const QDate &day, const QString &slot)
{
    return slotTime(slot).hour() < 7 ? day.addDays(1) : day;
}

QDateTime at(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    const QDateTime wall(date, time, Qt::UTC);
    // The offsets in force around that day; a local time is real under one of
    // them when the zone agrees at the instant it gives.
    const int before = zone.offsetFromUtc(wall.addDays(-1));
    const int after = zone.offsetFromUtc(wall.addDays(1));
    std::optional<QDateTime> earliest;
    for (const int offset : {before, after}) {
        const QDateTime instant = wall.addSecs(-offset);
        if (zone.offsetFromUtc(instant) == offset && (!earliest || instant < *earliest))
            earliest = instant;
    }
    // Skipped by the clocks: read with the offset before the change.
    return (earliest ? *earliest : wall.addSecs(-before)).toTimeZone(zone);
}

}
