/*
 * Turns the data document into an iCalendar feed. eventsOf reads each day's answered half hours
 * and joins neighbours of the same category into runs, timeZoneComponent describes the zone's
 * offsets over the span the feed covers, and ics writes one VEVENT per run in the zone's wall
 * time. Every text value goes through escapeText and every finished line through contentLine,
 * which folds it and ends it with CRLF.
 */
#include "report/CalendarFeed.h"

#include "report/LocalMoment.h"
#include "report/PeriodReport.h"
#include "store/DataFileKeys.h"

#include <QHash>

namespace CalendarFeed {

// Backslash, semicolon and comma get a leading backslash; a CR LF pair, a lone CR and a lone LF
// each become a backslash followed by n. For example, a;b then CR LF then c gives a\;b\nc.
QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(','))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\r'))
            out += (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ? QString() : QStringLiteral("\\n");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QByteArray contentLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    // Folding keeps each physical line to 75 bytes: a 200-byte ASCII line becomes 75 bytes, then
    // 74 and 51, each after a leading space.
    qsizetype room = 75; // the first line; each continuation starts with a space
    while (bytes.size() - start > room) {
        // If the byte at `end` continues a multibyte character, the cut moves back before that
        // character's lead byte, so a chunk may be shorter than `room`.
        qsizetype end = start + room;
        // Back up to the start of a UTF-8 sequence.
        while (end > start && (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        out += bytes.mid(start, end - start) + "\r\n ";
        start = end;
        room = 74;
    }
    return out + bytes.mid(start) + "\r\n";
}

namespace {

struct Event {
    QString day;              // the counting day of the first half hour
    QString slot;             // its slot key
    QString category;
    QDate startDate, endDate; // local wall-clock dates and times
    QTime startTime, endTime;
    // How many half hours the run covers; more than one changes how description lays out the
    // notes.
    int halfHours = 1;
    QList<std::pair<QTime, QString>> notes; // each half hour's that has one
};

// One note as it is; several, each after the time of its half hour.
QString description(const Event &event)
{
    if (event.halfHours == 1)
        return event.notes.isEmpty() ? QString() : event.notes.first().second;
    QStringList lines;
    for (const auto &[time, note] : event.notes)
        lines << time.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + note;
    return lines.join(QLatin1Char('\n'));
}

QString wall(const QDate &date, const QTime &time)
{
    // Local date-time form with no Z; the TZID parameter on the property names its zone.
    return date.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('T') + time.toString(QStringLiteral("HHmmss"));
}

QString utc(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString offset(int seconds)
{
    // Offsets print as sign, hours and minutes, with seconds only when there are some: -12600
    // gives -0330 and 3661 gives +010101.
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    seconds = std::abs(seconds);
    QString out = sign + QStringLiteral("%1%2").arg(seconds / 3600, 2, 10, QLatin1Char('0')).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
    if (seconds % 60)
        out += QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return out;
}

// A parameter value in quotes when it holds what would end it.
QString parameterValue(const QString &value)
{
    return value.contains(QLatin1Char(':')) || value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(','))
               ? QLatin1Char('"') + value + QLatin1Char('"')
               : value;
}

QList<Event> eventsOf(const QJsonObject &document)
{
    QList<Event> events;
    const QJsonObject days = document.value(DataFileKeys::days).toObject();
    // QJsonObject iterates its keys in sorted order, and ISO dates sort as text in date order, so
    // a run can go on from one day into the next.
    for (auto day = days.begin(); day != days.end(); ++day) {
        const QDate date = QDate::fromString(day.key(), Qt::ISODate);
        if (!date.isValid())
            continue;
        for (const QString &slot : LocalMoment::slotKeys()) {
            const std::optional<QString> category = PeriodReport::answerOf(document, day.key(), slot);
            // Half hours with no answer make no event.
            if (!category)
                continue;
            const QDate startDate = LocalMoment::calendarDate(date, slot);
            const QTime startTime = LocalMoment::slotTime(slot);
            const QJsonValue note = day.value().toObject().value(slot).toObject().value(DataFileKeys::entryNote);
            const QString noted = note.toString().trimmed();
            // Joined to the run before when it starts, on the wall clock, where that one ends.
            if (!events.isEmpty() && events.last().category == *category && events.last().endDate == startDate
                && events.last().endTime == startTime) {
                Event &run = events.last();
                // A run ending with the 23:30 half hour ends at 00:00 of the next date; addSecs
                // wraps the time to 00:00, but the date must be moved by hand.
                run.endDate = startTime.hour() == 23 && startTime.minute() == 30 ? startDate.addDays(1) : startDate;
                run.endTime = startTime.addSecs(30 * 60);
                ++run.halfHours;
                if (!noted.isEmpty())
                    run.notes.append({startTime, noted});
                continue;
            }
            // The first half hour's day, slot and category are kept for the UID, so an event keeps
            // its UID as later half hours join it.
            Event event{day.key(), slot, *category, startDate, {}, startTime, startTime.addSecs(30 * 60), 1, {}};
            event.endDate = startTime.hour() == 23 && startTime.minute() == 30 ? startDate.addDays(1) : startDate;
            if (!noted.isEmpty())
                event.notes.append({startTime, noted});
            events.append(event);
        }
    }
    return events;
}

// The zone's rules over the moments from `first` to `last`: the observance in
// force at `first`, then every change up to a year after `last`.
QStringList timeZoneComponent(const QTimeZone &zone, const QDateTime &first, const QDateTime &last)
{
    QStringList lines{QStringLiteral("BEGIN:VTIMEZONE"), QStringLiteral("TZID:") + QString::fromUtf8(zone.id())};
    QTimeZone::OffsetDataList changes;
    // previousTransition is strictly before its argument, so asking one second later also catches
    // a change falling exactly at `first`.
    const QTimeZone::OffsetData inForce = zone.previousTransition(first.addSecs(1));
    if (inForce.atUtc.isValid())
        changes.append(inForce);
    changes += zone.transitions(first, last.addYears(1));
    if (changes.isEmpty()) {
        // A zone that never changes: one standard observance from 1970 on.
        const int fixed = zone.offsetFromUtc(first);
        lines << QStringLiteral("BEGIN:STANDARD") << QStringLiteral("DTSTART:19700101T000000")
              << QStringLiteral("TZOFFSETFROM:") + offset(fixed) << QStringLiteral("TZOFFSETTO:") + offset(fixed)
              << QStringLiteral("TZNAME:") + CalendarFeed::escapeText(zone.abbreviation(first)) << QStringLiteral("END:STANDARD");
    }
    // The offset one second before the change in force is the offset that change started from.
    int before = inForce.atUtc.isValid() ? zone.offsetFromUtc(inForce.atUtc.addSecs(-1)) : 0;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QTimeZone::OffsetData &change = changes.at(i);
        // A change found by both lookups, at the same instant, is written once.
        if (i > 0 && change.atUtc == changes.at(i - 1).atUtc)
            continue;
        // With nothing in force before, the first change starts from its own offset.
        const int from = i == 0 && !inForce.atUtc.isValid() ? change.offsetFromUtc : before;
        const QString kind = change.daylightTimeOffset != 0 ? QStringLiteral("DAYLIGHT") : QStringLiteral("STANDARD");
        // The onset is given on the clock as it read before the change.
        const QDateTime onset = change.atUtc.toUTC().addSecs(from);
        // A change at 01:00 UTC from +0100 to +0200 gives DTSTART 02:00:00, TZOFFSETFROM +0100 and
        // TZOFFSETTO +0200.
        lines << QStringLiteral("BEGIN:") + kind << QStringLiteral("DTSTART:") + wall(onset.date(), onset.time())
              << QStringLiteral("TZOFFSETFROM:") + offset(from) << QStringLiteral("TZOFFSETTO:") + offset(change.offsetFromUtc);
        if (!change.abbreviation.isEmpty())
            lines << QStringLiteral("TZNAME:") + CalendarFeed::escapeText(change.abbreviation);
        lines << QStringLiteral("END:") + kind;
        before = change.offsetFromUtc;
    }
    lines << QStringLiteral("END:VTIMEZONE");
    return lines;
}

}

QByteArray ics(const QJsonObject &document, const QTimeZone &zone, bool french, const QDateTime &stamp)
{
    const QList<Event> events = eventsOf(document);
    QHash<QString, QString> names;
    for (const PeriodReport::ListedCategory &cat : PeriodReport::categoriesOf(document))
        names.insert(cat.id, cat.displayName(french));
    // Quoted when the zone id holds a colon, semicolon or comma, so that it cannot end the
    // parameter early.
    const QString tzid = parameterValue(QString::fromUtf8(zone.id()));

    QStringList lines{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                      QStringLiteral("PRODID:-//Quira//Quira calendar feed//EN"), QStringLiteral("CALSCALE:GREGORIAN"),
                      QStringLiteral("X-WR-CALNAME:Quira"), QStringLiteral("X-WR-TIMEZONE:") + escapeText(QString::fromUtf8(zone.id())),
                      // A subscribed calendar looks again every half hour.
                      QStringLiteral("REFRESH-INTERVAL;VALUE=DURATION:PT30M"), QStringLiteral("X-PUBLISHED-TTL:PT30M")};
    const QDateTime first = events.isEmpty() ? stamp : LocalMoment::at(events.first().startDate, events.first().startTime, zone);
    const QDateTime last = events.isEmpty() ? stamp : LocalMoment::at(events.last().endDate, events.last().endTime, zone);
    // The zone's rules must cover the stamp as well as every event; with no events the span is the
    // stamp alone.
    lines += timeZoneComponent(zone, std::min(first, stamp), std::max(last, stamp));
    for (const Event &event : events) {
        // A category missing from the document's list is shown by its id.
        const QString name = names.value(event.category, event.category);
        lines << QStringLiteral("BEGIN:VEVENT")
              << QStringLiteral("UID:") + escapeText(event.day + QLatin1Char('-') + event.slot + QLatin1Char('-') + event.category + QStringLiteral("@quira"))
              << QStringLiteral("DTSTAMP:") + utc(stamp)
              << QStringLiteral("DTSTART;TZID=") + tzid + QLatin1Char(':') + wall(event.startDate, event.startTime)
              << QStringLiteral("DTEND;TZID=") + tzid + QLatin1Char(':') + wall(event.endDate, event.endTime)
              << QStringLiteral("SUMMARY:") + escapeText(name)
              << QStringLiteral("CATEGORIES:") + escapeText(name);
        if (!event.notes.isEmpty())
            lines << QStringLiteral("DESCRIPTION:") + escapeText(description(event));
        // OPAQUE marks the time as busy for calendars that check free time.
        lines << QStringLiteral("TRANSP:OPAQUE") << QStringLiteral("END:VEVENT");
    }
    lines << QStringLiteral("END:VCALENDAR");
    QByteArray out;
    for (const QString &line : std::as_const(lines))
        out += contentLine(line);
    return out;
}

}
