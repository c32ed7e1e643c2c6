/*
 * Implements the report command: it reads the options, turns them into a range of counting days,
 * reads the data file through DataStore, and hands the document to PeriodReport, which returns
 * either CSV text or a Figures value. The figures are then printed as indented JSON or as text by
 * writeText. The checks run in a fixed order: option parsing, positional arguments, conflicting
 * options, then date validity. Only after all of them pass is the data file opened, so a wrong
 * command line returns usageError without reading anything. A file that exists but cannot be read,
 * or is not a JSON object, gives status 1.
 */
#include "cli/ReportCommand.h"

#include "cli/CommandRunner.h"
#include "platform/Language.h"
#include "report/PeriodReport.h"
#include "scoring/HalfHourSlot.h"
#include "store/DataStore.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

namespace ReportCommand {

// Returns the usage text; the options it lists are the ones run registers on its parser.
QString help()
{
    return QStringLiteral(
        "Usage: quira report [--day | --week | --month | --from YYYY-MM-DD [--to YYYY-MM-DD]]\n"
        "                    [--csv | --json]\n"
        "\n"
        "The dashboard's figures for a range of counting days (07:00 to 06:59):\n"
        "hours per category, hours that count and hours lost, and the share of the\n"
        "panels that were answered.\n"
        "\n"
        "Options:\n"
        "  --day              today (the default)\n"
        "  --week             this week, Monday to Sunday\n"
        "  --month            this month\n"
        "  --from, --to       the days from one to the other, both included (--to:\n"
        "                     today by default)\n"
        "  --csv              the dashboard export's CSV of the range: date, slot,\n"
        "                     start, end, category_id, category_name, type, note,\n"
        "                     starts_at, duration_minutes\n"
        "  --json             the figures as one JSON object\n"
        "  -h, --help         this text\n");
}

namespace {

// Only text with exactly four, two and two digits reaches the ISO parser, so looser spellings are
// refused. A day that does not exist, such as month 13, also yields an invalid QDate, which run
// turns into a usage error.
QDate day(const QString &text)
{
    static const QRegularExpression isoDay(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return isoDay.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// Prints the range (a single date when from equals to), then one row per category with its hours
// and its share of the answered half hours, then the hours that count and those lost, then the
// panel rate when there is one.
void writeText(const CommandContext &context, const PeriodReport::Figures &figures)
{
    const QLocale language(estFrancais() ? QLocale::French : QLocale::English);
    // Figures are counted in half hours, so 5 becomes 2.5 h, or 2,5 h in French; 'g' with 4
    // significant digits drops trailing zeros, so 6 prints as 3 h.
    const auto hours = [&](int halfHours) { return language.toString(halfHours / 2.0, 'g', 4) + QStringLiteral(" h"); };
    context.out << (figures.from == figures.to ? figures.from.toString(Qt::ISODate)
                                               : figures.from.toString(Qt::ISODate) + QStringLiteral(" – ") + figures.to.toString(Qt::ISODate))
                << '\n';
    // The name column is as wide as the longest label, using the id for a category without a name,
    // so the hours line up.
    qsizetype width = 0;
    for (const PeriodReport::CategoryTotal &c : figures.categories)
        width = std::max(width, (c.name.isEmpty() ? c.id : c.name).size());
    for (const PeriodReport::CategoryTotal &c : figures.categories) {
        // The share is taken of figures.answered: 3 half hours out of 8 gives 37.5, which lround
        // makes 38, padded to three characters; hours are right-justified to eight.
        context.out << QStringLiteral("  %1  %2  %3 %\n")
                           .arg((c.name.isEmpty() ? c.id : c.name).leftJustified(width), hours(c.halfHours).rightJustified(8))
                           .arg(std::lround(100.0 * c.halfHours / figures.answered), 3);
    }
    // An empty category list prints this one line in place of the table.
    if (figures.categories.isEmpty())
        context.out << L(QStringLiteral("  Aucune réponse"), QStringLiteral("  No answers")) << '\n';
    context.out << L(QStringLiteral("Qui comptent : %1 · perdues : %2"), QStringLiteral("That count: %1 · lost: %2"))
                       .arg(hours(figures.counting), hours(figures.lost));
    // This part appears only when answerRate gives a value; a rate of 0.75 prints 75.
    if (const std::optional<double> rate = figures.answerRate())
        context.out << L(QStringLiteral(" · questions répondues : %1 sur %2 (%3 %)"), QStringLiteral(" · questions answered: %1 of %2 (%3%)"))
                           .arg(figures.scored).arg(figures.shown).arg(std::lround(*rate * 100));
    context.out << '\n';
}

}

int run(const CommandContext &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption dayOption(QStringLiteral("day")), week(QStringLiteral("week")), month(QStringLiteral("month"));
    const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption csv(QStringLiteral("csv")), json(QStringLiteral("json"));
    parser.addOptions({dayOption, week, month, from, to, csv, json});
    if (!CommandRunner::parse(context, parser, "report", arguments))
        return CommandRunner::usageError;
    if (!parser.positionalArguments().isEmpty())
        return CommandRunner::usage(context, "report", QStringLiteral("no argument expected"));
    // --to is not counted here, because it is only valid together with --from, which is checked
    // next.
    const int periods = int(parser.isSet(dayOption)) + int(parser.isSet(week)) + int(parser.isSet(month)) + int(parser.isSet(from));
    if (periods > 1)
        return CommandRunner::usage(context, "report", QStringLiteral("one of --day, --week, --month and --from at a time"));
    if (parser.isSet(to) && !parser.isSet(from))
        return CommandRunner::usage(context, "report", QStringLiteral("--to needs --from"));
    if (parser.isSet(csv) && parser.isSet(json))
        return CommandRunner::usage(context, "report", QStringLiteral("--csv or --json, not both"));

    // The counting day of this moment: the half hour starting now belongs to it.
    const QDate today = QDate::fromString(pendingSlotAt(context.now.addSecs(30 * 60), context.zone, QLocale::c()).date, Qt::ISODate);
    // The Day period of today is the default; the branches below replace it only when --week,
    // --month or --from was given.
    std::pair<QDate, QDate> range = PeriodReport::periodOf(PeriodReport::Period::Day, today);
    if (parser.isSet(week))
        range = PeriodReport::periodOf(PeriodReport::Period::Week, today);
    else if (parser.isSet(month))
        range = PeriodReport::periodOf(PeriodReport::Period::Month, today);
    else if (parser.isSet(from)) {
        // Without --to the range ends today, so a --from later than today gives a reversed range
        // that the check below rejects.
        range = {day(parser.value(from)), parser.isSet(to) ? day(parser.value(to)) : today};
        if (!range.first.isValid() || !range.second.isValid())
            return CommandRunner::usage(context, "report", QStringLiteral("--from and --to take a day YYYY-MM-DD"));
        // Equal days are accepted and give a one-day range.
        if (range.second < range.first)
            return CommandRunner::usage(context, "report", QStringLiteral("--to comes before --from"));
    }

    const DataStore store(context.dataFile, context.defaultCats);
    // No file yet is no answer yet; a file that is not a document is an error.
    const std::optional<QByteArray> bytes = store.readBytes();
    // This is checked before document() so that a damaged file stops with status 1 instead of
    // being reported as a range with no answers; a missing file passes.
    if (QFileInfo::exists(store.path()) && (!bytes || !QJsonDocument::fromJson(*bytes).isObject())) {
        context.err << QStringLiteral("quira report: the data file %1 cannot be read\n").arg(store.path());
        return 1;
    }
    const QJsonObject document = store.document();
    if (parser.isSet(csv)) {
        // The CSV is written as PeriodReport returns it, with no newline added; only this path
        // receives the time zone.
        context.out << QString::fromUtf8(PeriodReport::csv(document, range.first, range.second, estFrancais(), context.zone));
        return 0;
    }
    // The text and JSON outputs share these figures; only the rendering differs.
    const PeriodReport::Figures figures = PeriodReport::figures(document, range.first, range.second, estFrancais());
    if (parser.isSet(json))
        context.out << QJsonDocument(PeriodReport::json(figures)).toJson(QJsonDocument::Indented);
    else
        writeText(context, figures);
    return 0;
}

}
