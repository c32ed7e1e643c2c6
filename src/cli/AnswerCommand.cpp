/*
 * Implements `quira answer`. It parses the options, picks the half hour with
 * AnsweredHalfHour::choose, and finds the category among the data file's categories. It then
 * stores the answer. When a copy runs, the request goes to it over the local server port. A failed
 * request stops with nothing written; any outcome other than Answered falls back to writing the
 * data file directly. On success it prints one line with the day, the half hour's start and end,
 * and the category name.
 */
#include "cli/AnswerCommand.h"

#include "cli/AnsweredHalfHour.h"
#include "cli/CategoryLookup.h"
#include "cli/CommandRunner.h"
#include "cli/RunningCopy.h"
#include "platform/Language.h"
#include "report/LocalMoment.h"
#include "store/DataStore.h"

#include <QJsonObject>

namespace AnswerCommand {

QString help()
{
    return QStringLiteral(
        "Usage: quira answer <category> [--note TEXT] [--at HH:MM] [--date YYYY-MM-DD]\n"
        "\n"
        "Answers a half hour: by default the one that has just ended, as the panel\n"
        "asks. <category> is an id or a name, in French or in English (quira\n"
        "categories lists them). When Quira runs, the running copy stores the answer\n"
        "(its panel, tray and account sync follow); otherwise the data file is written\n"
        "directly.\n"
        "\n"
        "Options:\n"
        "  --note TEXT        a note (at most 120 characters); without one, a note\n"
        "                     already stored for that half hour is kept\n"
        "  --at HH:MM         the half hour that contains this time, the latest that\n"
        "                     has begun\n"
        "  --date YYYY-MM-DD  with --at: the counting day (07:00 to 06:59) it belongs to\n"
        "  -h, --help         this text\n");
}

int run(const CommandContext &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    // Long options only, each taking one value.
    const QCommandLineOption note(QStringLiteral("note"), {}, QStringLiteral("TEXT"));
    const QCommandLineOption at(QStringLiteral("at"), {}, QStringLiteral("HH:MM"));
    const QCommandLineOption date(QStringLiteral("date"), {}, QStringLiteral("YYYY-MM-DD"));
    parser.addOptions({note, at, date});
    // parse has already printed the parser's error.
    if (!CommandRunner::parse(context, parser, "answer", arguments))
        return CommandRunner::usageError;
    const QStringList positional = parser.positionalArguments();
    // Exactly one positional argument: none gives "which category?", and two or more give "one
    // category at a time".
    if (positional.size() != 1)
        return CommandRunner::usage(context, "answer", positional.isEmpty() ? QStringLiteral("which category?")
                                                                            : QStringLiteral("one category at a time"));
    const auto halfHour = AnsweredHalfHour::choose(context.now, context.zone, parser.value(at), parser.value(date));
    // A bad time or day is a usage error (usageError). An unknown or ambiguous category, below,
    // exits with 1.
    if (const QString *problem = std::get_if<QString>(&halfHour))
        return CommandRunner::usage(context, "answer", *problem);
    const AnsweredHalfHour::Choice choice = std::get<AnsweredHalfHour::Choice>(halfHour);

    DataStore store(context.dataFile, context.defaultCats);
    // The file is made ready before the lookup, so the categories can be read even on a first run.
    store.ensureDataFile(context.legacyDataFile);
    // The match runs against the file's own list. Archived categories are in it and can be
    // answered.
    const auto found = CategoryLookup::find(PeriodReport::categoriesOf(store.document()), positional.first());
    if (const QString *problem = std::get_if<QString>(&found)) {
        context.err << QStringLiteral("quira answer: %1\n").arg(*problem);
        return 1;
    }
    const PeriodReport::ListedCategory category = std::get<PeriodReport::ListedCategory>(found);
    // An unset --note stays nullopt, which keeps any stored note. An explicit `--note ""` passes
    // an empty string instead.
    const std::optional<QString> noteText = parser.isSet(note) ? std::optional(parser.value(note)) : std::nullopt;

    bool stored = false;
    if (RunningCopy::runs()) {
        QJsonObject request{{QStringLiteral("date"), choice.date}, {QStringLiteral("slot"), choice.slot},
                            {QStringLiteral("category"), category.id}, {QStringLiteral("dataFile"), context.dataFile}};
        if (noteText)
            request.insert(QStringLiteral("note"), *noteText);
        const RunningCopy::Result result = RunningCopy::answer(context.serverPort, request);
        if (result.outcome == RunningCopy::Outcome::Failed) {
            context.err << QStringLiteral("quira answer: %1; nothing was written\n").arg(result.error);
            return 1;
        }
        // Only Answered counts as stored. Any other non-failed outcome leaves stored false, so the
        // direct write below runs.
        stored = result.outcome == RunningCopy::Outcome::Answered;
    }
    // Short-circuit: writeEntry is only called when the running copy did not store the answer.
    if (!stored && !store.writeEntry(choice.date, choice.slot, category.id, noteText)) {
        context.err << QStringLiteral("quira answer: the data file %1 could not be written\n").arg(store.path());
        return 1;
    }
    // The end shown is the start plus 30 minutes, so slot "2330" prints 23:30 – 00:00.
    const QTime start = LocalMoment::slotTime(choice.slot);
    context.out << QStringLiteral("%1 %2 – %3 %4\n")
                       .arg(choice.date, start.toString(QStringLiteral("HH:mm")),
                            start.addSecs(30 * 60).toString(QStringLiteral("HH:mm")), category.displayName(estFrancais()));
    return 0;
}

}
