/*
 * Turns the data file's JSON into report figures and exports for a range of counting days.
 * categoriesOf reads the category records and answerOf reads one half hour's answer; figures walks
 * the days in range slot by slot to total half hours per category, sorts those totals into
 * counting, lost and neutral time and adds up the panel counters. csv walks the same days and
 * slots to write one row per answer, with LocalMoment placing each slot in the time zone, and json
 * turns a Figures into hours. Each call reads the document afresh.
 */
#include "report/PeriodReport.h"

#include "builtin/BuiltInCategories.h"
#include "platform/Language.h"
#include "report/LocalMoment.h"
#include "store/DataFileKeys.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace PeriodReport {

QString ListedCategory::displayName(bool french) const
{
    return nomCategorie(id, storedName, french);
}

QList<ListedCategory> categoriesOf(const QJsonObject &document)
{
    QList<ListedCategory> list;
    for (const QJsonValue &value : document.value(DataFileKeys::categories).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject record = value.toObject();
        const QJsonValue id = record.value(DataFileKeys::id);
        const QJsonValue neutral = record.value(DataFileKeys::neutral);
        // An id that is not a text becomes "?", so several such records share one id and the last
        // of them wins in categoriesById. Archived is set only by a JSON true; neutral falls back
        // to the built-in list only when the record has no boolean of its own.
        list.append({id.isString() ? id.toString() : QStringLiteral("?"), record.value(DataFileKeys::name).toString(),
                     record.value(DataFileKeys::type) == QStringLiteral("P") ? QStringLiteral("P") : QStringLiteral("V"),
                     record.value(DataFileKeys::archived) == QJsonValue(true),
                     neutral.isBool() ? neutral.toBool() : builtInCategories().value(QStringLiteral("neutral")).toArray().contains(id)});
    }
    return list;
}

std::optional<QString> answerOf(const QJsonObject &document, const QString &date, const QString &slot)
{
    const QJsonValue category = document.value(DataFileKeys::days).toObject().value(date).toObject().value(slot)
                                    .toObject().value(DataFileKeys::entryCategory);
    // A missing day, slot or category, or a category that is not a string (a number, null), all
    // read as unanswered.
    if (!category.isString())
        return std::nullopt;
    return category.toString();
}

std::optional<double> Figures::answerRate() const
{
    // No panel shown gives no rate instead of a division by zero; json writes it as null.
    if (shown == 0)
        return std::nullopt;
    return double(scored) / double(shown);
}

namespace {

// The keys of `byDay` that are days from `from` to `to`, in calendar order:
// a range of centuries costs no more than the days the file holds.
QStringList daysIn(const QJsonObject &byDay, const QDate &from, const QDate &to)
{
    QStringList days;
    for (const QString &key : byDay.keys()) {
        const QDate day = QDate::fromString(key, Qt::ISODate);
        // The round trip through toString keeps only keys written exactly in the date's own ISO
        // form, so each day is counted once. QJsonObject keys come sorted as text, which for
        // four-digit ISO dates is calendar order.
        if (day.isValid() && day >= from && day <= to && key == day.toString(Qt::ISODate))
            days << key;
    }
    return days;
}

// A counter as the page counts it: a whole number, else nothing; kept
// within the numbers a double holds exactly.
qint64 counter(const QJsonValue &value)
{
    // The fallback 0.5 is not whole, so a missing or non-numeric value gives 0; a fraction such as
    // 2.5 gives 0 too, and values beyond ±9e15 are clamped.
    const double n = value.toDouble(0.5);
    if (!value.isDouble() || std::floor(n) != n)
        return 0;
    return qint64(std::clamp(n, -9e15, 9e15));
}

// The last record of an id speaks for it, as in the page's map by id.
QHash<QString, ListedCategory> categoriesById(const QList<ListedCategory> &cats)
{
    QHash<QString, ListedCategory> byId;
    for (const ListedCategory &cat : cats)
        byId.insert(cat.id, cat);
    return byId;
}

double hours(int halfHours)
{
    return halfHours / 2.0;
}

}

Figures figures(const QJsonObject &document, const QDate &from, const QDate &to, bool french)
{
    Figures result;
    result.from = from;
    result.to = to;
    const QList<ListedCategory> cats = categoriesOf(document);
    QHash<QString, int> perCategory;
    QStringList unknown;
    for (const QString &date : daysIn(document.value(DataFileKeys::days).toObject(), from, to)) {
        for (const QString &slot : LocalMoment::slotKeys()) {
            if (const std::optional<QString> category = answerOf(document, date, slot)) {
                if (!perCategory.contains(*category))
                    unknown << *category;
                // perCategory counts every answered id, known or not; unknown holds each id once,
                // in the order it was first met, until the next loop claims it.
                ++perCategory[*category];
                ++result.answered;
            }
        }
    }
    const QHash<QString, ListedCategory> byId = categoriesById(cats);
    for (const ListedCategory &cat : cats) {
        // removeAll both marks the id as known and makes a second record of the same id do
        // nothing, since it then removes nothing. Name, type and neutral flag come from the id's
        // last record, the position from its first. Example: records A, B, A and answers A three
        // times, C once: A is listed once with 3 from the last A record, B is skipped at 0, C
        // stays in unknown.
        if (const int n = perCategory.value(cat.id); n > 0 && unknown.removeAll(cat.id) > 0) {
            const ListedCategory &record = byId[cat.id];
            result.categories.append({cat.id, record.displayName(french), record.type, n});
            (record.neutral ? result.neutral : record.type == QStringLiteral("P") ? result.lost : result.counting) += n;
        }
    }
    // What is left has no record: listed with empty name and type, counted in answered only, never
    // in counting, lost or neutral.
    for (const QString &id : std::as_const(unknown))
        result.categories.append({id, {}, {}, perCategory.value(id)});

    const QJsonObject popups = document.value(DataFileKeys::meta).toObject().value(DataFileKeys::popups).toObject();
    // Panel counters are keyed by calendar date under meta.popups and pass the same range and key
    // checks as the answers.
    for (const QString &date : daysIn(popups, from, to)) {
        const QJsonObject counters = popups.value(date).toObject();
        result.shown += counter(counters.value(DataFileKeys::shown));
        result.scored += counter(counters.value(DataFileKeys::scored));
        result.ignored += counter(counters.value(DataFileKeys::ignored));
    }
    return result;
}

namespace {

QString cell(QString value)
{
    // A spreadsheet must not run a note as a formula.
    static const QRegularExpression formula(QStringLiteral("^[=+\\-@\\t\\r]"));
    static const QRegularExpression quoted(QStringLiteral("[\",\\n\\r]"));
    // A leading =, +, -, @, tab or carriage return gets a quote, so "=SUM(A1)" becomes
    // "'=SUM(A1)".
    if (formula.match(value).hasMatch())
        value.prepend(QLatin1Char('\''));
    // Quoting comes after the prefix, so both can apply; inner quotes are doubled: a,"b" becomes
    // "a,""b""" in the file.
    if (quoted.match(value).hasMatch())
        value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return value;
}

QString hhmm(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

// "2026-03-12T00:30:00+01:00": when the half hour really started, with the
// offset it had then.
QString isoStart(const QDate &day, const QString &slot, const QTimeZone &zone)
{
    const QDateTime start = LocalMoment::at(LocalMoment::calendarDate(day, slot), LocalMoment::slotTime(slot), zone);
    // The sign is taken apart from the magnitude: an offset of −16200 s gives 270 minutes, written
    // "-04:30"; 3600 gives "+01:00".
    const int offset = start.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset >= 0 ? QLatin1Char('+') : QLatin1Char('-'))
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}

QByteArray csv(const QJsonObject &document, const QDate &from, const QDate &to, bool french, const QTimeZone &zone)
{
    const QHash<QString, ListedCategory> byId = categoriesById(categoriesOf(document));
    // The header row also passes through cell(), and its column order matches the rows appended
    // below.
    QList<QStringList> rows{{QStringLiteral("date"), QStringLiteral("slot"), QStringLiteral("start"), QStringLiteral("end"),
                             QStringLiteral("category_id"), QStringLiteral("category_name"), QStringLiteral("type"),
                             QStringLiteral("note"), QStringLiteral("starts_at"), QStringLiteral("duration_minutes")}};
    const QJsonObject days = document.value(DataFileKeys::days).toObject();
    for (const QString &date : daysIn(days, from, to)) {
        const QJsonObject day = days.value(date).toObject();
        for (const QString &slot : LocalMoment::slotKeys()) {
            const std::optional<QString> category = answerOf(document, date, slot);
            if (!category)
                continue;
            const auto cat = byId.constFind(*category);
            // The note comes from the same slot object as the answer; a note that is not a string
            // leaves the cell empty.
            const QJsonValue note = day.value(slot).toObject().value(DataFileKeys::entryNote);
            const QTime start = LocalMoment::slotTime(slot);
            // Start and end are clock times from the key, and the end wraps with QTime, so slot
            // 2330 ends at "00:00"; starts_at is the real moment from isoStart, so slot 0200 on
            // the night the clocks go forward reads 03:00 there. date stays the counting day for
            // slots after midnight, and the duration is always 30.
            rows.append({date, slot, hhmm(start), hhmm(start.addSecs(30 * 60)), *category,
                         cat != byId.cend() ? cat->displayName(french) : QString(), cat != byId.cend() ? cat->type : QString(),
                         note.isString() ? note.toString() : QString(),
                         isoStart(QDate::fromString(date, Qt::ISODate), slot, zone), QStringLiteral("30")});
        }
    }
    QByteArray out;
    for (const QStringList &row : std::as_const(rows)) {
        QStringList cells;
        for (const QString &value : row)
            cells << cell(value);
        // Every row, the last included, ends in CRLF and is encoded as UTF-8.
        out += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return out;
}

QJsonObject json(const Figures &figures)
{
    QJsonArray categories;
    // Hours are half hours halved, so 3 half hours give 1.5; an unknown id keeps its empty name
    // and type.
    for (const CategoryTotal &c : figures.categories) {
        categories.append(QJsonObject{{QStringLiteral("id"), c.id}, {QStringLiteral("name"), c.name},
                                      {QStringLiteral("type"), c.type}, {QStringLiteral("hours"), hours(c.halfHours)}});
    }
    const std::optional<double> rate = figures.answerRate();
    return {{QStringLiteral("from"), figures.from.toString(Qt::ISODate)},
            {QStringLiteral("to"), figures.to.toString(Qt::ISODate)},
            {QStringLiteral("counting_hours"), hours(figures.counting)},
            {QStringLiteral("lost_hours"), hours(figures.lost)},
            {QStringLiteral("neutral_hours"), hours(figures.neutral)},
            {QStringLiteral("answered_hours"), hours(figures.answered)},
            {QStringLiteral("categories"), categories},
            {QStringLiteral("panels"), QJsonObject{{QStringLiteral("shown"), figures.shown},
                                                   {QStringLiteral("scored"), figures.scored},
                                                   {QStringLiteral("ignored"), figures.ignored},
                                                   {QStringLiteral("answer_rate"), rate ? QJsonValue(*rate) : QJsonValue()}}}};
}

std::pair<QDate, QDate> periodOf(Period period, const QDate &day)
{
    switch (period) {
    case Period::Day:
        return {day, day};
    case Period::Week: {
        // dayOfWeek runs from 1 (Monday) to 7 (Sunday): a Wednesday (3) steps back 2 days, a
        // Sunday 6.
        const QDate monday = day.addDays(1 - day.dayOfWeek());
        return {monday, monday.addDays(6)};
    }
    case Period::Month:
        return {QDate(day.year(), day.month(), 1), QDate(day.year(), day.month(), day.daysInMonth())};
    }
    // Reached only by a value outside the three enum cases, read as a single day.
    return {day, day};
}

}
