#pragma once

#include <QColor>
#include <QString>

// The colour of a category's "●": "#rrggbb" (any number of "#" at either end,
// digits in either case); anything else gives systemBlue.
QColor hexColor(const QString &text);

// The accent blue used when a category's colour cannot be read.
QColor systemBlue();

// How far apart two colours read, from 1:1 (the same) to 21:1 (black on
// white), by their relative luminance.
double contrastRatio(const QColor &a, const QColor &b);

// A category's dot needs an outline when it stands out less than 2:1 from
// what it is drawn on: below that a small dot all but disappears.
bool dotNeedsOutline(const QColor &dot, const QColor &background);
