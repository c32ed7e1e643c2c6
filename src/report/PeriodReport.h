#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

// The dashboard's figures for a range of counting days, computed as the page
// computes them (resources/dashboard/js/totals.js and export.js): the same
// table of cases (tests/rules/report.json) checks both.
namespace PeriodReport {

// A category as the page reads it: every record of "categories", archived
// ones included; a name that is not a text is empty, a type other than "P" is "V".
// A neutral one (its "neutral" member, else sleep, meals and needs among the
// built-ins) is in neither the time that counts nor the time lost.
struct ListedCategory {
    QString id;
    QString storedName;
    QString type;
    bool archived = false;
    bool neutral = false;

    // A built-in keeps its name in the language until the user names it.
    QString displayName(bool french) const;
};
QList<ListedCategory> categoriesOf(const QJsonObject &document);

// The category of the half hour `slot` of day `date`, when it has an answer.
std::optional<QString> answerOf(const QJsonObject &document, const QString &date, const QString &slot);

struct CategoryTotal {
    QString id;
    QString name;       // empty for an id no category has
    QString type;       // "V", "P", or empty for an unknown id
    int halfHours = 0;
};

struct Figures {
    QDate from, to;
    QList<CategoryTotal> categories; // those with answers: the categories' order, then unknown ids
    int counting = 0;   // half hours of a category that counts ("V", not neutral)
    int lost = 0;       // half hours of a category of lost time ("P", not neutral)
    int neutral = 0;    // half hours of a neutral category
    int answered = 0;   // every answered half hour, unknown ids included
    qint64 shown = 0, scored = 0, ignored = 0; // the panel's counters
    // scored / shown; nothing when no panel was shown.
    std::optional<double> answerRate() const;
};

Figures figures(const QJsonObject &document, const QDate &from, const QDate &to, bool french);

// The export's CSV of the answers of the days from `from` to `to`: one line
// per answered half hour, oldest first, CRLF line ends, a header line.
QByteArray csv(const QJsonObject &document, const QDate &from, const QDate &to, bool french, const QTimeZone &zone);

// The figures as JSON, hours as numbers.
QJsonObject json(const Figures &figures);

enum class Period { Day, Week, Month };
// The counting days of the day, the week (Monday to Sunday) or the month of `day`.
std::pair<QDate, QDate> periodOf(Period period, const QDate &day);

}
