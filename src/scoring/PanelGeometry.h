#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// The score panel's layout. The frames are written as the panel's design
// gives them, from the bottom-left corner, and turned into Qt's top-left
// coordinates once, by toTopLeft.

struct PanelFrames {
    int width = 400;
    int height = 0;            // 32 × rows + 124
    QRect title;
    QRect timeRange;
    QList<QRect> buttons;      // one per category, two columns, left to right, top to bottom
    QRect noteField;
    QRect skipButton;
    QRect footnote;            // a line of help left of the skip button
    QRect missedOffer;         // above the note field, only on a panel that offers one
    QRect sameAsBefore;        // above the note field (and the offer), only when there is a "before"
};

constexpr int panelWidth = 400;

int panelRows(int categoryCount);
// The offer to answer the half hours missed takes one more line, and so does
// the "same as before" button.
int panelHeight(int categoryCount, bool missedOffer = false, bool sameAsBefore = false);

// Frames measured from the bottom-left corner of the panel.
PanelFrames panelFramesBottomLeft(int categoryCount, bool missedOffer = false, bool sameAsBefore = false);

// The same rectangle measured from the top-left corner of a panel `height` high.
QRect toTopLeft(const QRect &bottomLeft, int height);
PanelFrames toTopLeft(const PanelFrames &bottomLeft);

// The panel's top-left corner on screen: 12 px left of the available area's
// right edge and 8 px below its top.
QPoint panelPosition(const QRect &availableGeometry);
