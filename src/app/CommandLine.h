#pragma once

#include <QString>
#include <QStringList>

enum class Mode { Normal, TestWrite, TestSync, TestPull, Restore, Command };

struct ModeChoice {
    Mode mode = Mode::Normal;
    QString email;      // for the two account modes
    QString password;
    QString file;       // the backup to restore
    QString action;     // normal start: "open-dashboard" or "score-now", asked of the running copy
};

// The mode chosen by the argument list (its first element is the program):
// "--test-sync" with two arguments after it, then "--test-pull" likewise, then
// "--test-write" anywhere, then "--restore" with a file that does not begin
// with "--", else the normal start. Only the first occurrence of each option
// counts; one that lacks its arguments selects nothing. A normal start may carry one of the desktop
// entry's actions: "--open-dashboard" or "--score-now" (the first given wins).
// Without a self-test, a first argument that names a command of the command
// line (status, answer, report, categories, help) runs that command.
ModeChoice chooseMode(const QStringList &arguments);
