#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>

// Which of the two languages every text is shown in. Nothing is cached: the
// stored choice and the system's languages are read afresh for every text, so
// a change shows at the next menu, panel or page that is built.

// The preference key that holds the choice: "auto", "fr" or "en".
inline const QString langueCle = QStringLiteral("quira-langue");

// The stored choice; "auto" when none is stored.
QString languePref();

// "fr" and "en" decide; anything else follows the first system language, and
// French when the system names none.
bool estFrancais(const QString &choice, const QStringList &systemLanguages);
bool estFrancais();

// Picks the French or the English text.
QString L(const QString &french, const QString &english);

// Display names of the built-in categories, by id: (French, English). The
// French and English ids of one category share a pair.
const QHash<QString, std::pair<QString, QString>> &catNoms();

// The display name of the category `id` whose stored name is `name` (either
// may be empty): a built-in keeps its name in the current language until the
// user gives it one of their own; any other shows its stored name.
QString nomCategorie(const QString &id, const QString &name, bool french);
QString nomCategorie(const QString &id, const QString &name);

// Stores a new choice; the caller rebuilds whatever shows texts.
void saveLanguage(const QString &choice);
