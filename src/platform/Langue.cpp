/*
 * Chooses between French and English texts and names the built-in categories. `languePref` reads
 * the stored choice, and `estFrancais` resolves "auto" against the system languages. `L` and
 * `nomCategorie` use that answer on every call, so nothing is cached except the fixed name table.
 */
#include "platform/Langue.h"

#include "platform/Preferences.h"
#include "platform/SystemLanguages.h"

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
    // An empty system list counts as French. Otherwise the first language decides, in any case:
    // "fr_BE" gives true, while "de" or "en_GB" give false.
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
    static const QHash<QString, std::pair<QString, QString>> table = [] {
        // Each row holds an id, its French name and its English name. French and English ids of
        // one category carry identical names, so a category looks the same whichever id it was
        // stored under.
        const char *rows[][3] = {
            {"trav-deliv", "Travail (Délivrabilité)", "Deep work"},
            {"deep-work", "Travail (deep work)", "Deep work"},
            {"trav-reun", "Travail (réunion)", "Meeting"},
            {"meeting", "Réunion", "Meeting"},
            {"sommeil", "Sommeil", "Sleep"},
            {"sleep", "Sommeil", "Sleep"},
            {"youtube", "Sans but YouTube", "Aimless YouTube"},
            {"doom", "Doomscrolling", "Doomscrolling"},
            {"conduire", "Conduire", "Driving"},
            {"driving", "Conduire", "Driving"},
            {"manger", "Manger", "Meals"},
            {"meals", "Manger", "Meals"},
            {"sport", "Sport", "Workout"},
            {"workout", "Sport", "Workout"},
            {"film", "Film / divertissement", "Movies / entertainment"},
            {"movies", "Film / divertissement", "Movies / entertainment"},
            {"lecture", "Lecture", "Reading"},
            {"reading", "Lecture", "Reading"},
            {"bio", "Impératif biologique", "Biological needs"},
        };
        QHash<QString, std::pair<QString, QString>> names;
        // Filled once, at the first call. The strings are decoded as UTF-8, which keeps the
        // accented letters intact.
        for (const auto &row : rows)
            names.insert(QString::fromUtf8(row[0]), {QString::fromUtf8(row[1]), QString::fromUtf8(row[2])});
        return names;
    }();
    return table;
}

QString nomCategorie(const QString &id, const QString &name, bool french)
{
    const auto names = catNoms().constFind(id);
    // A name matching either built-in name follows the current language. For example, id "meeting"
    // with name "Meeting" and `french` true gives "Réunion". An empty name also takes the built-in
    // name. A renamed category, say "Standup", keeps its own name.
    if (names != catNoms().cend() && (name.isEmpty() || name == names->first || name == names->second))
        return french ? names->first : names->second;
    return name;
}

QString nomCategorie(const QString &id, const QString &name)
{
    return nomCategorie(id, name, estFrancais());
}

void enregistrerLangue(const QString &choice)
{
    Preferences::setValue(langueCle, choice);
}
