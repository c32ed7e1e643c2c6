#pragma once

#include "cli/CommandContext.h"

#include <QStringList>

// `quira status [--json]`: when the next question comes, today's hours that
// count and lost, the panel's answer rate today, and whether a pause or the
// quiet hours keep the panel away. One line for people; with --json, an
// object a status bar reads (waybar's "text", "tooltip", "class",
// "percentage"; i3status-rust's "short_text" and "state"), with the figures
// under Quira's own names.
namespace StatusCommand {

int run(const CommandContext &context, const QStringList &arguments);
QString help();

}
