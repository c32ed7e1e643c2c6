#pragma once

#include "scoring/QuietHours.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <optional>

// The half hours left unanswered just before the one a panel asks about, which
// the panel offers to answer at once.

// The slot keys of counting day `day` (its object in "days") left unanswered
// right before `slot`: back to the last half hour that has an answer, a quiet
// one, the day's start at 07:00, or the half hour of `firstLaunch` in `zone`
// (before it Quira never ran here to ask; invalid: no such bound), in clock
// order. Never one with an entry.
QStringList missedBefore(const QJsonObject &dayObject, const QDate &day, const QString &slot,
                         const std::optional<QuietHours> &quiet, const QDateTime &firstLaunch, const QTimeZone &zone);

// "also 14:00 – 16:30, 5 unanswered", or in French; empty when nothing was missed.
QString missedOffer(const QStringList &slots, bool french, const QLocale &locale);

// The first launch on this machine, from its record (ISO 8601 text): the
// record, or `now` when there is none (a new install, or one from before the
// record existed, whose earlier runs nothing tells: answers in the data file
// may come from another machine through the account) or when it lies ahead
// of `now` (written under a clock set wrong since).
QDateTime firstLaunchFrom(const QString &record, const QDateTime &now);
// The first launch on this machine, recorded in the preferences the first
// time this is called (see firstLaunchFrom).
QDateTime recordFirstLaunch(const QDateTime &now);
