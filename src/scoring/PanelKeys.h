#pragma once

#include <QString>

// The panel's keyboard: which key answers with which category, and where the
// arrows go in its two columns of buttons.

// The key of the category at `index`: 1 to 9, then 0, then a to z; none
// beyond the 36th.
QString categoryKey(int index);

// The category whose key is `text` (letters in either case) among `count`,
// or -1.
int categoryForKey(const QString &text, int count);

// The button an arrow moves to from `index` among `count` buttons laid out
// two per row: left and right step through the reading order, up and down
// change row. Stays put at the edges.
int buttonAfterArrow(int index, int count, int key);
