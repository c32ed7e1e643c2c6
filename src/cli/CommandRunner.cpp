/*
 * Dispatches `quira <command>` to the matching entry of a fixed table, each entry pairing a name
 * with its run and help functions. `help` and `--help`/`-h` are answered here, before any command
 * runs. parse and usage give every command the same error format and the same usage-error status.
 */
#include "cli/CommandRunner.h"

#include "cli/AnswerCommand.h"
#include "cli/CategoriesCommand.h"
#include "cli/ReportCommand.h"
#include "cli/StatusCommand.h"

namespace CommandRunner {

namespace {

struct Command {
    const char *name;
    int (*run)(const CommandContext &, const QStringList &);
    QString (*help)();
};

// The order here is only the search order. The overview text is written separately.
const Command commands[] = {
    {"status", &StatusCommand::run, &StatusCommand::help},
    {"answer", &AnswerCommand::run, &AnswerCommand::help},
    {"report", &ReportCommand::run, &ReportCommand::help},
    {"categories", &CategoriesCommand::run, &CategoriesCommand::help},
};

const Command *find(const QString &name)
{
    for (const Command &command : commands) {
        // Names match exactly and with case.
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString overview()
{
    return QStringLiteral(
        "Usage: quira [--open-dashboard | --score-now]   the tray application\n"
        "       quira <command> [options]\n"
        "\n"
        "Commands:\n"
        "  status       the next question, today's hours, the answer rate (--json for status bars)\n"
        "  answer       answer a half hour: quira answer <category> [--note TEXT] [--at HH:MM] [--date YYYY-MM-DD]\n"
        "  report       the dashboard's figures for a day, a week, a month or a range (--csv, --json)\n"
        "  categories   the categories, their ids and names\n"
        "  help         this text; `quira help <command>` or `quira <command> --help` for one command\n");
}

}

bool parse(const CommandContext &context, QCommandLineParser &parser, const char *command, const QStringList &arguments)
{
    // QCommandLineParser treats the first element as the program name, so one is put in front of
    // the command's own arguments.
    if (parser.parse(QStringList{QStringLiteral("quira")} + arguments))
        return true;
    usage(context, command, parser.errorText());
    return false;
}

int usage(const CommandContext &context, const char *command, const QString &problem)
{
    context.err << QStringLiteral("quira %1: %2\nTry 'quira %1 --help'.\n").arg(QLatin1String(command), problem);
    return usageError;
}

bool isCommand(const QString &word)
{
    // "help" is not in the table, because run handles it itself.
    return find(word) || word == QLatin1String("help");
}

int run(const CommandContext &context, const QStringList &arguments)
{
    // value(1) is empty when no command was given. An empty name is not found, so the overview
    // goes to stderr with usageError.
    const QString name = arguments.value(1);
    if (name == QLatin1String("help")) {
        const QString topic = arguments.value(2);
        if (topic.isEmpty()) {
            context.out << overview();
            return 0;
        }
        if (const Command *command = find(topic)) {
            context.out << command->help();
            return 0;
        }
        // An unknown topic prints the error and then the overview, both on stderr.
        context.err << QStringLiteral("quira: no command \"%1\"\n").arg(topic) << overview();
        return usageError;
    }
    const Command *command = find(name);
    if (!command) {
        context.err << overview();
        return usageError;
    }
    // Drops the program name and the command name.
    const QStringList rest = arguments.mid(2);
    // Checked before any parsing, so "-h" or "--help" anywhere wins, even as another option's
    // value, as in `--note -h`.
    if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
        context.out << command->help();
        return 0;
    }
    return command->run(context, rest);
}

}
