/*
 * Computes the score panel's size and where each of its parts sits, first measured up from the
 * bottom-left corner, then flipped into top-left coordinates. panelFramesBottomLeft takes its
 * height from panelHeight, which takes its row count from panelRows. toTopLeft must then run once
 * on those frames.
 */
#include "scoring/PanelGeometry.h"

int panelRows(int categoryCount)
{
    // Rows round up, and a negative count counts as zero: 5 categories give (5 + 1) / 2 = 3 rows.
    return (qMax(categoryCount, 0) + 1) / 2;
}

static constexpr int offerLine = 26;

int panelHeight(int categoryCount, bool missedOffer, bool sameAsBefore)
{
    // With 5 categories and both extra lines: 32 × 3 + 124 + 26 + 26 = 272.
    return 32 * panelRows(categoryCount) + 124 + (missedOffer ? offerLine : 0) + (sameAsBefore ? offerLine : 0);
}

PanelFrames panelFramesBottomLeft(int categoryCount, bool missedOffer, bool sameAsBefore)
{
    PanelFrames f;
    const int h = panelHeight(categoryCount, missedOffer, sameAsBefore);
    f.height = h;
    f.title = QRect(18, h - 34, 364, 18);
    f.timeRange = QRect(18, h - 52, 364, 14);
    for (int i = 0; i < categoryCount; ++i)
        f.buttons.append(QRect(i % 2 == 0 ? 16 : 204, h - 84 - 32 * (i / 2), 180, 26));
    f.noteField = QRect(16, 36, 368, 24);
    f.skipButton = QRect(308, 7, 76, 22);
    f.footnote = QRect(18, 4, 282, 28);
    if (missedOffer)
        f.missedOffer = QRect(16, 66, 368, 20);
    if (sameAsBefore)
        f.sameAsBefore = QRect(16, missedOffer ? 66 + offerLine : 66, 368, 22);
    return f;
}

QRect toTopLeft(const QRect &bottomLeft, int height)
{
    // The top edge is the height less the bottom edge and the rectangle's height: a title at y = h
    // - 34, 18 high, ends up with top 16.
    return QRect(bottomLeft.x(), height - bottomLeft.y() - bottomLeft.height(), bottomLeft.width(),
                 bottomLeft.height());
}

PanelFrames toTopLeft(const PanelFrames &bottomLeft)
{
    PanelFrames f = bottomLeft;
    const int h = bottomLeft.height;
    f.title = toTopLeft(bottomLeft.title, h);
    f.timeRange = toTopLeft(bottomLeft.timeRange, h);
    for (QRect &button : f.buttons)
        button = toTopLeft(button, h);
    f.noteField = toTopLeft(bottomLeft.noteField, h);
    f.skipButton = toTopLeft(bottomLeft.skipButton, h);
    f.footnote = toTopLeft(bottomLeft.footnote, h);
    // A null rectangle marks a part the panel does not show, so it stays null.
    if (!bottomLeft.missedOffer.isNull())
        f.missedOffer = toTopLeft(bottomLeft.missedOffer, h);
    if (!bottomLeft.sameAsBefore.isNull())
        f.sameAsBefore = toTopLeft(bottomLeft.sameAsBefore, h);
    return f;
}

QPoint panelPosition(const QRect &availableGeometry)
{
    return QPoint(availableGeometry.x() + availableGeometry.width() - panelWidth - 12, availableGeometry.y() + 8);
}
