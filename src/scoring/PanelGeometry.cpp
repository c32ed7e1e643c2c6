#include "PanelGeometry.h"

int panelRows(int categoryCount)
{
    return (qMax(categoryCount, 0) + 1) / 2;
}

int panelHeight(int categoryCount)
{
    return 32 * panelRows(categoryCount) + 124;
}

PanelFrames panelFramesBottomLeft(int categoryCount)
{
    PanelFrames f;
    const int h = panelHeight(categoryCount);
    f.height = h;
    f.title = QRect(18, h - 34, 364, 18);
    f.timeRange = QRect(18, h - 52, 364, 14);
    for (int i = 0; i < categoryCount; ++i)
        f.buttons.append(QRect(i % 2 == 0 ? 16 : 204, h - 84 - 32 * (i / 2), 180, 26));
    f.noteField = QRect(16, 36, 368, 24);
    f.skipButton = QRect(308, 7, 76, 22);
    f.footnote = QRect(18, 4, 282, 28);
    return f;
}

QRect toTopLeft(const QRect &bottomLeft, int height)
{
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
    return f;
}

QPoint panelPosition(const QRect &availableGeometry)
{
    return QPoint(availableGeometry.x() + availableGeometry.width() - panelWidth - 12, availableGeometry.y() + 8);
}
