#pragma once

#include "cli/CommandContext.h"

#include <QStringList>

// `quira report [--day|--week|--month|--from D --to D] [--csv|--json]`: the
// dashboard's figures for a range of counting days (today by default): hours
// per category, hours that count and lost, the panel's answer rate. --csv
// writes the dashboard export's lines for that range instead.
namespace ReportCommand {

int run(const CommandContext &context, const QStringList &arguments);
QString help();

}
