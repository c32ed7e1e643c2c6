/*
 * Chooses between French and English texts, and gives built-in categories their display names. The
 * choice is re-read from Preferences on each call, and "auto" defers to the first system language.
 * Category names come from the built-in categories' "names" object, read once into a static table.
 */
#include "platform/Language.h"

#include "builtin/BuiltInCategories.h"
#include "platform/Preferences.h"
#include "platform/SystemLanguages.h"

#include <QJsonArray>

QString languePref()
{
    const QString stored = Preferences::value(langueCle);
    return stored.isNull() ? QStringLiteral("auto") : stored;
}

bool estFrancais(const QString &choice, const QStringList &systemLanguages)
{
    if (choice == QLatin1String("fr"))
        return true;
    if (choice == QLatin1String("en"))
        return false;
    // With no system languages the fallback is French. The prefix test is case-insensitive:
    // "fr_CA" and "FR" give true, while "en_US" gives false.
    const QString first = systemLanguages.isEmpty() ? QStringLiteral("fr") : systemLanguages.first();
    return first.toLower().startsWith(QLatin1String("fr"));
}

bool estFrancais()
{
    return estFrancais(languePref(), systemLanguages());
}

QString L(const QString &french, const QString &english)
{
    return estFrancais() ? french : english;
}

const QHash<QString, std::pair<QString, QString>> &catNoms()
{
    // Built on the first call and kept for the life of the process. Each value of "names" is read
    // as an array of [French, English]. A missing element gives an empty string.
    static const QHash<QString, std::pair<QString, QString>> table = [] {
        QHash<QString, std::pair<QString, QString>> names;
        const QJsonObject all = builtInCategories().value(QStringLiteral("names")).toObject();
        for (auto it = all.begin(); it != all.end(); ++it)
            names.insert(it.key(), {it.value()[0].toString(), it.value()[1].toString()});
        return names;
    }();
    return table;
}

QString nomCategorie(const QString &id, const QString &name, bool french)
{
    const auto names = catNoms().constFind(id);
    // A stored name that equals either built-in name counts as untouched. For example, id "sleep"
    // with name "Sleep" shows as the French name when `french` is true. A name the user typed, or
    // an unknown id, is returned as stored.
    if (names != catNoms().cend() && (name.isEmpty() || name == names->first || name == names->second))
        return french ? names->first : names->second;
    return name;
}

QString nomCategorie(const QString &id, const QString &name)
{
    return nomCategorie(id, name, estFrancais());
}

void saveLanguage(const QString &choice)
{
    Preferences::setValue(langueCle, choice);
}
