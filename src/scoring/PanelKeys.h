#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The panel's keyboard: which key answers with which category, and where the
// arrows go in its two columns of buttons.

// The key at `index` in the order keys are handed out: 1 to 9, then 0, then
// a to z; none beyond the 36th.
QString categoryKey(int index);

// Each category's key, by id. A category keeps the key it had in `kept` for
// as long as it is among `ids`, so that archiving one moves no other key;
// the others take the first free key in the order of `ids` (list the shown
// categories before the archived ones, so that the shown ones come first).
// Beyond 36 categories, the rest have none.
QHash<QString, QString> assignKeys(const QStringList &ids, const QHash<QString, QString> &kept);

// The category whose key is `text` (letters in either case), by its index in
// `keys` (one key per category, empty for none), or -1.
int categoryForKey(const QString &text, const QStringList &keys);

// The button an arrow moves to from `index` among `count` buttons laid out
// two per row: left and right step through the reading order, up and down
// change row. Stays put at the edges.
int buttonAfterArrow(int index, int count, int key);
