/*
 * Finds the category a command-line word means: an exact id first, else a unique name match that
 * ignores case.
 */
#include "cli/CategoryLookup.h"

namespace CategoryLookup {

std::variant<PeriodReport::ListedCategory, QString> find(const QList<PeriodReport::ListedCategory> &categories,
                                                         const QString &wanted)
{
    // An exact, case-sensitive id wins over any name match, even when other categories share that
    // word as a name.
    for (const PeriodReport::ListedCategory &cat : categories) {
        if (cat.id == wanted)
            return cat;
    }
    // Empty names never match, so a category without a stored name cannot match an empty or blank
    // word through it.
    const auto same = [&](const QString &name) { return !name.isEmpty() && name.compare(wanted, Qt::CaseInsensitive) == 0; };
    QList<PeriodReport::ListedCategory> named;
    for (const PeriodReport::ListedCategory &cat : categories) {
        // Each category is added at most once, however many of its names match.
        if (same(cat.id) || same(cat.storedName) || same(cat.displayName(true)) || same(cat.displayName(false)))
            named.append(cat);
    }
    if (named.size() == 1)
        return named.first();
    if (named.isEmpty())
        return QStringLiteral("no category \"%1\" (quira categories lists them)").arg(wanted);
    QStringList ids;
    // The ambiguous ids are listed in the categories' order.
    for (const PeriodReport::ListedCategory &cat : std::as_const(named))
        ids << cat.id;
    return QStringLiteral("\"%1\" names several categories: %2; give the id").arg(wanted, ids.join(QStringLiteral(", ")));
}

}
