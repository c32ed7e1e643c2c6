#pragma once

#include "cli/CommandContext.h"

#include <QCommandLineParser>
#include <QStringList>

// The commands beside the tray application: `quira status`, `quira answer`,
// `quira report`, `quira categories` and `quira help`. Each prints its
// result on standard output and returns 0, or says what went wrong on
// standard error and returns a non-zero status (2 for a wrong command line).
namespace CommandRunner {

// Whether `word`, the first argument, names a command.
bool isCommand(const QString &word);

// `arguments` begins with the program, then the command.
int run(const CommandContext &context, const QStringList &arguments);

// The exit status of a command line that cannot be understood.
inline constexpr int usageError = 2;

// Reads the options of `command` (`arguments` without the program and the
// command); false after saying on standard error what is wrong.
bool parse(const CommandContext &context, QCommandLineParser &parser, const char *command, const QStringList &arguments);

// Says on standard error what is wrong with the command line; returns usageError.
int usage(const CommandContext &context, const char *command, const QString &problem);

}
