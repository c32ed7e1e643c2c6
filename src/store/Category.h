#pragma once

#include <QList>
#include <QMap>
#include <QString>

// A category record as the data file stores it: "id", "name", "color"
// ("#rrggbb") and "type" ("V" for time that counts, "P" for time lost).
using Category = QMap<QString, QString>;

// The eleven categories a new data file starts with, in the order of the
// panel's buttons; the two languages share colours and types position by
// position.
QList<Category> defaultCategories(bool francais);
