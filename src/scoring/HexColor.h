#pragma once

#include <QColor>
#include <QString>

// The colour of a category's "●": "#rrggbb" (any number of "#" at either end,
// digits in either case); anything else gives systemBlue.
QColor hexColor(const QString &text);

// The accent blue used when a category's colour cannot be read.
QColor systemBlue();
