#pragma once

#include "scoring/QuietHours.h"

#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <optional>

// The half hours left unanswered just before the one a panel asks about, which
// the panel offers to answer at once.

// The slot keys of counting day `day` (its object in "days") left unanswered
// right before `slot`: back to the last half hour that has an answer, a quiet
// one, or the day's start at 07:00, in clock order. Never one with an entry.
QStringList missedBefore(const QJsonObject &dayObject, const QDate &day, const QString &slot,
                         const std::optional<QuietHours> &quiet);

// "also 14:00 – 16:30, 5 unanswered", or in French; empty when nothing was missed.
QString missedOffer(const QStringList &slots, bool french, const QLocale &locale);
