/*
 * Turns `quira answer`'s --at and --date into a counting day and a "HHmm" slot. It checks the
 * format of both options, and refuses any half hour that begins after `now`.
 */
#include "cli/AnsweredHalfHour.h"

#include "report/LocalMoment.h"
#include "scoring/HalfHourSlot.h"

#include <QLocale>
#include <QRegularExpression>

namespace AnsweredHalfHour {

std::variant<Choice, QString> choose(const QDateTime &now, const QTimeZone &zone, const QString &at, const QString &date)
{
    if (at.isEmpty()) {
        if (!date.isEmpty())
            return QStringLiteral("--date needs --at: which half hour of that day?");
        // Without --at, the slot is the pending one at `now`, dates formatted in the C locale.
        const HalfHourSlot last = pendingSlotAt(now, zone, QLocale::c());
        return Choice{last.date, last.slot};
    }
    // Takes a one- or two-digit hour and exactly two-digit minutes, so "7:05" is accepted. QTime
    // then refuses values such as 24:00 or 7:60.
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = clock.match(at);
    const QTime time = match.hasMatch() ? QTime(match.captured(1).toInt(), match.captured(2).toInt()) : QTime();
    if (!time.isValid())
        return QStringLiteral("--at takes a time HH:MM, not \"%1\"").arg(at);
    // Rounds down to the half hour that holds the time: 14:47 becomes 14:30, slot "1430".
    const QTime start(time.hour(), time.minute() < 30 ? 0 : 30);
    const QString slot = start.toString(QStringLiteral("HHmm"));

    QDate day;
    if (!date.isEmpty()) {
        static const QRegularExpression isoDay(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        day = isoDay.match(date).hasMatch() ? QDate::fromString(date, Qt::ISODate) : QDate();
        if (!day.isValid())
            return QStringLiteral("--date takes a day YYYY-MM-DD, not \"%1\"").arg(date);
    } else {
        // The latest calendar date on which that half hour has begun.
        QDate calendar = inZone(now, zone).date();
        // Example, with `now` at 06:10 on calendar day D and --at 06:40. The start 06:30 on D is
        // later than now, so the calendar day is D−1. Hour 6 is before 7, so the counting day is
        // D−2.
        if (LocalMoment::at(calendar, start, zone) > now)
            calendar = calendar.addDays(-1);
        day = start.hour() < 7 ? calendar.addDays(-1) : calendar;
    }
    // calendarDate maps the counting day and slot back to the slot's calendar date. This refuses
    // an explicit --date whose half hour has not yet begun; on the path without --date, the step
    // back above has already made the start no later than now.
    if (LocalMoment::at(LocalMoment::calendarDate(day, slot), start, zone) > now)
        return QStringLiteral("the half hour %1 of %2 has not begun yet")
            .arg(start.toString(QStringLiteral("HH:mm")), day.toString(Qt::ISODate));
    return Choice{day.toString(Qt::ISODate), slot};
}

}
