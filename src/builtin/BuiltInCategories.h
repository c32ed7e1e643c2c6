#pragma once

#include <QJsonObject>

// The built-in categories (resources/categories.json, built in):
//   "defaults": the categories of a new data file in the panel's order, each
//               {"color", "type", "fr": {"id", "name"}, "en": {"id", "name"}};
//   "names":    every built-in id to its display names [French, English];
//   "neutral":  the built-in ids that neither count nor are lost until the
//               user says otherwise (a category's own "neutral" member).
const QJsonObject &builtInCategories();
