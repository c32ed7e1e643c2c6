#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// The half hour a panel asks about, and when the next panel is due. Pure
// functions of the current moment and the local time zone, so that every
// day of the year (daylight-saving days included) can be checked in a table.
// An invalid zone (a system zone Qt does not know) means the C library's
// local time.

struct HalfHourSlot {
    QString date;   // the counting day, "yyyy-MM-dd"; the day runs from 07:00 to 06:59
    QString slot;   // the slot's start, "HHmm", minutes 00 or 30
    QString label;  // "09:30 – 10:00"
};

// `now` in `zone`. A zone Qt does not know (TZ=Foo/Bar, which the C library
// takes for UTC) falls back to the local time the C library computes, the
// one the rest of the desktop shows.
QDateTime inZone(const QDateTime &now, const QTimeZone &zone);

// The most recent half hour that has ended at `now`: the one containing
// now − 30 min. At a timer firing that is the half hour just ended.
HalfHourSlot pendingSlotAt(const QDateTime &now, const QTimeZone &zone, const QLocale &locale);

// The panel comes 0.2 s after each local :00 and :30.
constexpr qint64 tickLateMsecs = 200;

// Milliseconds from `now` to 0.2 s after the next local :00 or :30; exactly on
// a boundary that is the following one (1800.2 s).
qint64 msecsUntilNextTick(const QDateTime &now, const QTimeZone &zone);
