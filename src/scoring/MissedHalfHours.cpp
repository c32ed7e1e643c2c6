/*
 * Finds the half hours left unanswered just before a panel's slot and words the offer to answer
 * them. missedBefore walks back slot by slot from the pending one, bounded by the first launch
 * that recordFirstLaunch keeps in the preferences, and missedOffer turns the resulting run into
 * one line of text.
 */
#include "scoring/MissedHalfHours.h"

#include "platform/Preferences.h"
#include "scoring/HalfHourSlot.h"

static const QString firstLaunchKey = QStringLiteral("quira-first-launch");

// Half hours of a counting day in clock order: 07:00 is the first, 06:30 the 48th.
static int indexOf(const QTime &start)
{
    // Adding a full day before the modulo keeps times before 07:00 positive: 06:30 gives (390 −
    // 420 + 1440) % 1440 / 30 = 47, 07:00 gives 0.
    return ((start.hour() * 60 + start.minute() - 7 * 60 + 24 * 60) % (24 * 60)) / 30;
}

static QTime startOf(int index)
{
    // QTime wraps at midnight, so index 34 gives 00:00.
    return QTime(7, 0).addSecs(index * 1800);
}

// The index of the first half hour of `day` that the catch-up may offer.
static int firstOfferable(const QDate &day, const QDateTime &firstLaunch, const QTimeZone &zone)
{
    if (!firstLaunch.isValid())
        return 0;
    // The half hour holding the first launch: the one ended half an hour later.
    const HalfHourSlot first = pendingSlotAt(firstLaunch.addSecs(1800), zone, QLocale::c());
    const QDate firstDay = QLocale::c().toDate(first.date, QStringLiteral("yyyy-MM-dd"));
    // A day before the first launch gives 48, past the last index, so the loop in missedBefore
    // takes no step; a later day is bounded only by its start.
    if (day != firstDay)
        return day < firstDay ? 48 : 0;
    // On the launch day the half hour of the launch itself may be offered, but none before it.
    return indexOf(QLocale::c().toTime(first.slot, QStringLiteral("HHmm")));
}

QStringList missedBefore(const QJsonObject &dayObject, const QDate &day, const QString &slot,
                         const std::optional<QuietHours> &quiet, const QDateTime &firstLaunch, const QTimeZone &zone)
{
    const QLocale posix = QLocale::c();
    const QTime start = posix.toTime(slot, QStringLiteral("HHmm"));
    // A slot key that does not parse offers nothing.
    if (!start.isValid())
        return {};
    const int first = firstOfferable(day, firstLaunch, zone);
    QStringList missed;
    // Stops at the first answered or quiet slot, so only the unbroken run right before slot is
    // taken; prepend keeps clock order. Example: slot 1000 (index 6) with an answer at 0800 gives
    // 0830, 0900, 0930.
    for (int i = indexOf(start) - 1; i >= first; --i) {
        const QString key = posix.toString(startOf(i), QStringLiteral("HHmm"));
        if (dayObject.contains(key) || (quiet && quiet->covers(day, startOf(i))))
            break;
        missed.prepend(key);
    }
    return missed;
}

QString missedOffer(const QStringList &slots, bool french, const QLocale &locale)
{
    if (slots.isEmpty())
        return {};
    const QLocale posix = QLocale::c();
    const QTime first = posix.toTime(slots.first(), QStringLiteral("HHmm"));
    // The range runs from the first slot to the end of the last, so the list must be in clock
    // order: 0830, 0900, 0930 read "08:30 – 10:00" with 3 unanswered.
    const QTime end = posix.toTime(slots.last(), QStringLiteral("HHmm")).addSecs(1800);
    const QString range = locale.toString(first, QStringLiteral("HH:mm")) + QStringLiteral(" \u2013 ")
        + locale.toString(end, QStringLiteral("HH:mm"));
    return (french ? QStringLiteral("aussi %1, %2 sans réponse") : QStringLiteral("also %1, %2 unanswered"))
        .arg(range)
        .arg(slots.size());
}

QDateTime firstLaunchFrom(const QString &record, const QDateTime &now)
{
    const QDateTime recorded = QDateTime::fromString(record, Qt::ISODateWithMs);
    return recorded.isValid() && recorded <= now ? recorded : now;
}

QDateTime recordFirstLaunch(const QDateTime &now)
{
    const QString record = Preferences::value(firstLaunchKey);
    const QDateTime first = firstLaunchFrom(record, now);
    const QString text = first.toUTC().toString(Qt::ISODateWithMs);
    // Written in UTC and only when that text differs from the stored one, so later calls leave the
    // record alone, and a record stored with another offset is rewritten once.
    if (text != record)
        Preferences::setValue(firstLaunchKey, text);
    return first;
}
