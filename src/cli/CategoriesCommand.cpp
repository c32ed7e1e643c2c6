/*
 * Implements `quira categories`. It parses the single --json flag, makes the data file ready, and
 * lists the file's categories in order. The list is a JSON array or tab-separated lines, with
 * names in the interface language.
 */
#include "cli/CategoriesCommand.h"

#include "cli/CommandRunner.h"
#include "platform/Language.h"
#include "report/PeriodReport.h"
#include "store/DataStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace CategoriesCommand {

QString help()
{
    return QStringLiteral(
        "Usage: quira categories [--json]\n"
        "\n"
        "The categories, in the panel's order, one per line: the id, the name in the\n"
        "interface language and the type (V: time that counts, P: time lost),\n"
        "separated by tabs, then \"archived\" for a category the panel no longer offers.\n"
        "quira answer takes the id or the name.\n"
        "\n"
        "Options:\n"
        "  --json      a JSON array of {id, name, type, archived}\n"
        "  -h, --help  this text\n");
}

int run(const CommandContext &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    parser.addOption(json);
    if (!CommandRunner::parse(context, parser, "categories", arguments))
        return CommandRunner::usageError;
    // Any positional argument is refused as a usage error.
    if (!parser.positionalArguments().isEmpty())
        return CommandRunner::usage(context, "categories", QStringLiteral("no argument expected"));

    DataStore store(context.dataFile, context.defaultCats);
    store.ensureDataFile(context.legacyDataFile);
    const QList<PeriodReport::ListedCategory> cats = PeriodReport::categoriesOf(store.document());
    // An empty list exits with 1 and writes nothing to stdout.
    if (cats.isEmpty()) {
        context.err << QStringLiteral("quira categories: the data file %1 holds no categories\n").arg(store.path());
        return 1;
    }
    // The interface language is read once, for every row.
    const bool french = estFrancais();
    if (parser.isSet(json)) {
        QJsonArray list;
        for (const PeriodReport::ListedCategory &cat : cats) {
            // In JSON, "archived" is a boolean on every entry, false included.
            list.append(QJsonObject{{QStringLiteral("id"), cat.id}, {QStringLiteral("name"), cat.displayName(french)},
                                    {QStringLiteral("type"), cat.type}, {QStringLiteral("archived"), cat.archived}});
        }
        context.out << QJsonDocument(list).toJson(QJsonDocument::Indented);
        return 0;
    }
    for (const PeriodReport::ListedCategory &cat : cats)
        context.out << cat.id << '\t' << cat.displayName(french) << '\t' << cat.type << (cat.archived ? "\tarchived" : "") << '\n';
    return 0;
}

}
