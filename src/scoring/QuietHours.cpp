/*
 * Reads the quiet hours from the data file's JSON, decides whether a half hour falls in them, and
 * works out when a pause ends and when the next panel comes. nextQuestion steps from tick to tick
 * with msecsUntilNextTick and pendingSlotAt and asks panelStaysAway of each, which joins a running
 * pause and the quiet hours.
 */
#include "scoring/QuietHours.h"

#include "store/DataFileKeys.h"

#include <QJsonObject>
#include <QLocale>

static QTime timeOf(const QJsonValue &value)
{
    // A value that is missing, not a string, or not "HH:mm" gives an invalid time, which makes
    // fromJson reject the whole member.
    return value.isString() ? QTime::fromString(value.toString(), QStringLiteral("HH:mm")) : QTime();
}

std::optional<QuietHours> QuietHours::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QuietHours quiet{timeOf(object.value(DataFileKeys::quietFrom)), timeOf(object.value(DataFileKeys::quietTo)), false};
    const QJsonValue weekends = object.value(DataFileKeys::quietWeekends);
    // An absent "weekends" reads as false, but any other non-bool type rejects the member.
    if (!quiet.from.isValid() || !quiet.to.isValid() || !(weekends.isBool() || weekends.isUndefined()))
        return std::nullopt;
    quiet.weekends = weekends.toBool();
    return quiet;
}

std::optional<QuietHours> QuietHours::inDocument(const QJsonObject &document)
{
    return fromJson(document.value(DataFileKeys::quietHours));
}

bool QuietHours::covers(const QDate &day, const QTime &start) const
{
    // Qt numbers Saturday 6 and Sunday 7.
    if (weekends && day.dayOfWeek() >= 6)
        return true;
    if (from == to)
        return false;
    // From 23:00 to 07:00 wraps midnight: 23:30 and 06:30 are quiet, 07:00 and 22:30 are not.
    return from < to ? start >= from && start < to : start >= from || start < to;
}

QDateTime pauseEnd(PauseChoice choice, const QDateTime &now, const QTimeZone &zone)
{
    if (choice == PauseChoice::OneHour)
        return now.addSecs(3600);
    // The morning in the same zone as `local`, the C library's local time
    // when Qt does not know the system's zone.
    const QDateTime local = inZone(now, zone);
    QDateTime morning = local;
    morning.setTime(QTime(7, 0));
    // At 06:00 this is 07:00 the same day; at 07:00 or later it moves to the next day.
    if (morning <= local)
        morning = morning.addDays(1);
    return morning;
}

bool panelStaysAway(const HalfHourSlot &slot, const QDateTime &now, const std::optional<QuietHours> &quiet,
                    const QDateTime &pausedUntil)
{
    if (pausedUntil.isValid() && now < pausedUntil)
        return true;
    // The C locale reads the slot's "yyyy-MM-dd" date and "HHmm" start the same whatever the
    // system locale.
    const QLocale posix = QLocale::c();
    return quiet
        && quiet->covers(posix.toDate(slot.date, QStringLiteral("yyyy-MM-dd")),
                         posix.toTime(slot.slot, QStringLiteral("HHmm")));
}

QDateTime nextQuestion(const QDateTime &now, const QTimeZone &zone, const std::optional<QuietHours> &quiet,
                       const QDateTime &pausedUntil)
{
    QDateTime tick = now;
    // 7 × 48 ticks is one week of half hours; if each one stays away, the result is invalid.
    for (int i = 0; i < 7 * 48; ++i) {
        tick = tick.addMSecs(msecsUntilNextTick(tick, zone));
        if (!panelStaysAway(pendingSlotAt(tick, zone, QLocale::c()), tick, quiet, pausedUntil))
            return tick;
    }
    return {};
}
