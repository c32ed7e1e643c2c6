#pragma once

#include <QHash>
#include <QMap>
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
QString L(const QString &francais, const QString &english);

// Display names of the built-in categories, by id: (French, English). The
// French and English ids of one category share a pair.
const QHash<QString, std::pair<QString, QString>> &catNoms();

// The built-in name in the current language, else the stored "name", else "".
// `category` is a category record of the data file ("id", "name", …).
QString nomCategorie(const QMap<QString, QString> &category, bool francais);
QString nomCategorie(const QMap<QString, QString> &category);

// Stores a new choice; the caller rebuilds whatever shows texts.
void enregistrerLangue(const QString &choice);
