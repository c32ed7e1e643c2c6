#pragma once

#include "scoring/HalfHourSlot.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QTime>
#include <QTimeZone>
#include <optional>

// The half hours no panel asks about: the quiet hours set in the dashboard
// (kept in the data file, so they follow the account to other machines) and
// a pause chosen in the tray menu (this machine only). Nothing is counted for
// them either.

struct QuietHours {
    // Half hours that start from `from` up to `to` are quiet; `to` before
    // `from` crosses midnight (23:00 – 07:00). Equal times: no daily quiet hours.
    QTime from;
    QTime to;
    // Saturdays and Sundays (as counting days, 07:00 to 06:59) quiet all day.
    bool weekends = false;

    // The data file's "quietHours" member, {"from": "23:00", "to": "07:00",
    // "weekends": false}; nothing when absent or not of that shape.
    static std::optional<QuietHours> fromJson(const QJsonValue &value);
    // Those of a whole data file.
    static std::optional<QuietHours> inDocument(const QJsonObject &document);

    // Whether the half hour starting at `start` in counting day `day` is quiet.
    bool covers(const QDate &day, const QTime &start) const;
};

// How long a pause chosen in the menu lasts.
enum class PauseChoice { OneHour, UntilMorning };

// When a pause chosen at `now` ends: an hour later, or at the next 07:00,
// the start of the next counting day.
QDateTime pauseEnd(PauseChoice choice, const QDateTime &now, const QTimeZone &zone);

// Whether the panel due at `now` for `slot` stays away: the slot is quiet,
// or a pause runs at `now`.
bool panelStaysAway(const HalfHourSlot &slot, const QDateTime &now, const std::optional<QuietHours> &quiet,
                    const QDateTime &pausedUntil);

// When the next panel comes after `now`, past quiet half hours and the pause;
// invalid when none comes within a week.
QDateTime nextQuestion(const QDateTime &now, const QTimeZone &zone, const std::optional<QuietHours> &quiet,
                       const QDateTime &pausedUntil);
