/*
 * Picks the run's mode from the argument list by checking the options in a fixed order and
 * returning at the first one whose arguments are present; a normal start falls through to a scan
 * for a desktop-entry action.
 */
#include "app/CommandLine.h"

#include "cli/CommandRunner.h"

ModeChoice chooseMode(const QStringList &arguments)
{
    // "--test-sync" is tried before "--test-pull", so when both are complete the sync test wins.
    const std::pair<const char *, Mode> accountModes[] = {{"--test-sync", Mode::TestSync}, {"--test-pull", Mode::TestPull}};
    for (const auto &[option, mode] : accountModes) {
        const qsizetype i = arguments.indexOf(QLatin1String(option));
        // Both following elements must exist: for "prog --test-sync a@x" the size is 3 and i + 2
        // is 3, so the mode is not chosen.
        if (i >= 0 && arguments.size() > i + 2)
            return {mode, arguments.at(i + 1), arguments.at(i + 2), {}, {}};
    }
    if (arguments.contains(QLatin1String("--test-write")))
        return {Mode::TestWrite, {}, {}, {}, {}};
    // An option is never taken for the file: "--restore --score-now" names none.
    const qsizetype restore = arguments.indexOf(QLatin1String("--restore"));
    if (restore >= 0 && arguments.size() > restore + 1 && !arguments.at(restore + 1).startsWith(QLatin1String("--")))
        return {Mode::Restore, {}, {}, arguments.at(restore + 1), {}};
    // Only the element right after the program can name a command; a command name later in the
    // list is ignored.
    if (arguments.size() > 1 && CommandRunner::isCommand(arguments.at(1)))
        return {Mode::Command, {}, {}, {}, {}};
    ModeChoice normal;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--open-dashboard") || argument == QLatin1String("--score-now")) {
            // mid(2) drops the leading "--", leaving "open-dashboard" or "score-now" as the action
            // passed on.
            normal.action = argument.mid(2);
            break;
        }
    }
    return normal;
}
