#pragma once

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QTimeZone>

// The half hours of a counting day as moments of a time zone, the way the
// dashboard reads them: a local time that the clocks skip (02:00 on the
// night they go forward) is taken with the offset before the change, so it
// lands on 03:00; one that comes twice (the night they go back) is its first
// occurrence.
namespace LocalMoment {

// The 48 slot keys of a counting day in order: "0700" … "2330", "0000" … "0630".
const QStringList &slotKeys();

// The calendar date and the clock time a slot of counting day `day` starts
// at: the slots after midnight belong to the next calendar date.
QDate calendarDate(const QDate &day, const QString &slot);
QTime slotTime(const QString &slot);

// The moment local `date` `time` stands for in `zone`.
QDateTime at(const QDate &date, const QTime &time, const QTimeZone &zone);

}
