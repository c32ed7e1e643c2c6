#pragma once

#include "cli/CommandContext.h"

#include <QStringList>

// `quira answer <category> [--note TEXT] [--at HH:MM] [--date YYYY-MM-DD]`:
// answers a half hour, the one just ended by default, through the running
// copy when one runs (its panel, tray and sync follow), else in the data
// file directly.
namespace AnswerCommand {

int run(const CommandContext &context, const QStringList &arguments);
QString help();

}
