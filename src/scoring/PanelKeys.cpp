#include "scoring/PanelKeys.h"

#include <Qt>

static const QString keys = QStringLiteral("1234567890abcdefghijklmnopqrstuvwxyz");

QString categoryKey(int index)
{
    return index >= 0 && index < keys.size() ? QString(keys.at(index)) : QString();
}

int categoryForKey(const QString &text, int count)
{
    if (text.size() != 1)
        return -1;
    const int index = int(keys.indexOf(text.toLower()));
    return index >= 0 && index < count ? index : -1;
}

int buttonAfterArrow(int index, int count, int key)
{
    int step = 0;
    switch (key) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -2; break;
    case Qt::Key_Down: step = 2; break;
    default: return index;
    }
    const int next = index + step;
    return next >= 0 && next < count ? next : index;
}
