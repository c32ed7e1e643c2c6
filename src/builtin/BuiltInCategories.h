#pragma once

#include <QJsonObject>

// The built-in categories (resources/categories.json, built in):
//   "defaults": the categories of a new data file in the panel's order, each
//               {"color", "type", "fr": {"id", "name"}, "en": {"id", "name"}};
//   "names":    every built-in id to its display names [French, English].
const QJsonObject &builtInCategories();
