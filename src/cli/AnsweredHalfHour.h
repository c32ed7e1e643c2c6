#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <variant>

// Which half hour `quira answer` answers.
namespace AnsweredHalfHour {

struct Choice {
    QString date;   // the counting day, "yyyy-MM-dd"
    QString slot;   // "HHmm"
};

// Without `at` ("HH:MM") and `date` ("YYYY-MM-DD"): the half hour that has
// just ended at `now`. With `at`: the half hour that contains that time, in
// counting day `date`, or without it the latest such half hour that has
// begun. A half hour that has not begun yet is refused; so is `date` alone.
// The error says why.
std::variant<Choice, QString> choose(const QDateTime &now, const QTimeZone &zone, const QString &at, const QString &date);

}
