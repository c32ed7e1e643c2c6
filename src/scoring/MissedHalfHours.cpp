#include "scoring/MissedHalfHours.h"

// Half hours of a counting day in clock order: 07:00 is the first, 06:30 the 48th.
static int indexOf(const QTime &start)
{
    return ((start.hour() * 60 + start.minute() - 7 * 60 + 24 * 60) % (24 * 60)) / 30;
}

static QTime startOf(int index)
{
    return QTime(7, 0).addSecs(index * 1800);
}

QStringList missedBefore(const QJsonObject &dayObject, const QDate &day, const QString &slot,
                         const std::optional<QuietHours> &quiet)
{
    const QLocale posix = QLocale::c();
    const QTime start = posix.toTime(slot, QStringLiteral("HHmm"));
    if (!start.isValid())
        return {};
    QStringList missed;
    for (int i = indexOf(start) - 1; i >= 0; --i) {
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
    const QTime end = posix.toTime(slots.last(), QStringLiteral("HHmm")).addSecs(1800);
    const QString range = locale.toString(first, QStringLiteral("HH:mm")) + QStringLiteral(" \u2013 ")
        + locale.toString(end, QStringLiteral("HH:mm"));
    return (french ? QStringLiteral("aussi %1, %2 sans réponse") : QStringLiteral("also %1, %2 unanswered"))
        .arg(range)
        .arg(slots.size());
}
