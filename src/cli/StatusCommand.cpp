/*
 * Builds the status summary. It reads the document once, asks ScoringSchedule for the end of any
 * pause, using context.now as its clock, and computes the next question from the quiet hours and
 * the pause. It then finds the half hour under way and its counting day, and gets that day's
 * figures from PeriodReport. One list of phrases serves both outputs: joined with " · " for the
 * human line, and with newlines for the JSON tooltip.
 */
#include "cli/StatusCommand.h"

#include "cli/CommandRunner.h"
#include "platform/Language.h"
#include "report/LocalMoment.h"
#include "report/PeriodReport.h"
#include "scoring/HalfHourSlot.h"
#include "scoring/QuietHours.h"
#include "scoring/ScoringSchedule.h"
#include "store/DataStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace StatusCommand {

// Returns the usage text; the JSON keys it names are the ones run builds below.
QString help()
{
    return QStringLiteral(
        "Usage: quira status [--json]\n"
        "\n"
        "When the next question comes, today's hours that count and lost, the share\n"
        "of today's panels that were answered, and whether Quira is paused or in its\n"
        "quiet hours. Reads the data file; works whether Quira runs or not.\n"
        "\n"
        "Options:\n"
        "  --json      one JSON object for status bars: \"text\", \"tooltip\", \"class\"\n"
        "              (active, paused or quiet) and \"percentage\" (the answer rate) as\n"
        "              waybar reads them, \"short_text\" and \"state\" for i3status-rust,\n"
        "              and next_question, paused_until, quiet, day, counting_hours,\n"
        "              lost_hours, panels {shown, scored, ignored}, answer_rate\n"
        "  -h, --help  this text\n");
}

int run(const CommandContext &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    parser.addOption(json);
    if (!CommandRunner::parse(context, parser, "status", arguments))
        return CommandRunner::usageError;
    if (!parser.positionalArguments().isEmpty())
        return CommandRunner::usage(context, "status", QStringLiteral("no argument expected"));

    const DataStore store(context.dataFile, context.defaultCats);
    const QJsonObject document = store.document();
    // The clock returns the captured context.now, so the schedule sees the same instant as every
    // other computation in this command.
    const ScoringSchedule schedule(store, [now = context.now] { return now; });
    const QDateTime paused = schedule.pausedUntil();
    const std::optional<QuietHours> quietHours = QuietHours::inDocument(document);
    // next is invalid when nextQuestion finds no question, and the line then says there is none
    // this week.
    const QDateTime next = nextQuestion(context.now, context.zone, quietHours, paused);
    // The half hour under way, and the counting day it belongs to.
    const HalfHourSlot current = pendingSlotAt(context.now.addSecs(30 * 60), context.zone, QLocale::c());
    // The slot's date string is the counting day, which can differ from the calendar date of now.
    const QDate today = QDate::fromString(current.date, Qt::ISODate);
    // Quiet only when quiet hours are set and cover the start of the current slot on today's
    // counting day.
    const bool quiet = quietHours && quietHours->covers(today, LocalMoment::slotTime(current.slot));
    // Figures for a one-day range, from today to today.
    const PeriodReport::Figures figures = PeriodReport::figures(document, today, today, estFrancais());
    const std::optional<double> rate = figures.answerRate();

    const QLocale language(estFrancais() ? QLocale::French : QLocale::English);
    // Half hours are turned into hours as in report, but without the " h", which the phrases
    // themselves contain.
    const auto hours = [&](int halfHours) { return language.toString(halfHours / 2.0, 'g', 4); };
    const auto hhmm = [&](const QDateTime &t) { return inZone(t, context.zone).toString(QStringLiteral("HH:mm")); };
    QStringList parts;
    parts << (next.isValid() ? L(QStringLiteral("Prochaine question à %1"), QStringLiteral("Next question at %1")).arg(hhmm(next))
                             : L(QStringLiteral("Pas de question cette semaine"), QStringLiteral("No question this week")));
    // The pause phrase appears only while pausedUntil is valid.
    if (paused.isValid())
        parts << L(QStringLiteral("en pause jusqu’à %1"), QStringLiteral("paused until %1")).arg(hhmm(paused));
    if (quiet)
        parts << L(QStringLiteral("heures calmes"), QStringLiteral("quiet hours"));
    parts << L(QStringLiteral("aujourd’hui %1 h qui comptent, %2 h perdues"), QStringLiteral("today %1 h that count, %2 h lost"))
                 .arg(hours(figures.counting), hours(figures.lost));
    if (rate)
        parts << L(QStringLiteral("%1 % des questions répondues"), QStringLiteral("%1% of questions answered"))
                     .arg(std::lround(*rate * 100));

    if (!parser.isSet(json)) {
        context.out << parts.join(QStringLiteral(" · ")) << '\n';
        return 0;
    }
    // A pause takes precedence over quiet hours when both hold, so the state is exactly one of
    // paused, quiet or active.
    const QString state = paused.isValid() ? QStringLiteral("paused") : quiet ? QStringLiteral("quiet") : QStringLiteral("active");
    // Invalid times become JSON null rather than empty strings.
    const auto moment = [&](const QDateTime &t) { return t.isValid() ? QJsonValue(inZone(t, context.zone).toString(Qt::ISODate)) : QJsonValue(); };
    // "state" maps active to Info, and both paused and quiet to Idle; "text" shows today's
    // counting hours, e.g. 4 half hours give "◑ 2 h".
    QJsonObject status{
        {QStringLiteral("text"), QStringLiteral("◑ %1 h").arg(hours(figures.counting))},
        {QStringLiteral("short_text"), QStringLiteral("◑")},
        {QStringLiteral("tooltip"), parts.join(QLatin1Char('\n'))},
        {QStringLiteral("class"), state},
        {QStringLiteral("state"), state == QStringLiteral("active") ? QStringLiteral("Info") : QStringLiteral("Idle")},
        {QStringLiteral("next_question"), moment(next)},
        {QStringLiteral("paused_until"), moment(paused)},
        {QStringLiteral("quiet"), quiet},
        {QStringLiteral("day"), current.date},
        {QStringLiteral("counting_hours"), figures.counting / 2.0},
        {QStringLiteral("lost_hours"), figures.lost / 2.0},
        {QStringLiteral("panels"), QJsonObject{{QStringLiteral("shown"), figures.shown},
                                               {QStringLiteral("scored"), figures.scored},
                                               {QStringLiteral("ignored"), figures.ignored}}},
        {QStringLiteral("answer_rate"), rate ? QJsonValue(*rate) : QJsonValue()}};
    // percentage is left out entirely when there is no rate, while answer_rate is present as null.
    if (rate)
        status.insert(QStringLiteral("percentage"), int(std::lround(*rate * 100)));
    // A single compact line per run, followed by a newline.
    context.out << QJsonDocument(status).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

}
