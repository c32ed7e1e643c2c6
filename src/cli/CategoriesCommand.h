#pragma once

#include "cli/CommandContext.h"

#include <QStringList>

// `quira categories [--json]`: the categories of the data file, in the
// panel's order: id, name in the interface language, type ("V" counts, "P"
// is time lost), and "archived" for those the panel no longer offers.
namespace CategoriesCommand {

int run(const CommandContext &context, const QStringList &arguments);
QString help();

}
