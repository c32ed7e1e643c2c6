/*
 * Gives each category one key from a fixed 36-character sequence and turns a typed character back
 * into a category. It also moves between buttons laid out in two columns. The keys from assignKeys
 * are what categoryForKey searches by index.
 */
#include "scoring/PanelKeys.h"

#include <QSet>
#include <Qt>

static const QString keys = QStringLiteral("1234567890abcdefghijklmnopqrstuvwxyz");

QString categoryKey(int index)
{
    return index >= 0 && index < keys.size() ? QString(keys.at(index)) : QString();
}

QHash<QString, QString> assignKeys(const QStringList &ids, const QHash<QString, QString> &kept)
{
    QHash<QString, QString> assigned;
    QSet<QString> taken;
    for (const QString &id : ids) {
        const QString key = kept.value(id);
        // A kept key survives only if it is one character of the sequence and no earlier id has
        // claimed it; a repeated id keeps its first key.
        if (key.size() == 1 && keys.contains(key) && !taken.contains(key) && !assigned.contains(id)) {
            assigned.insert(id, key);
            taken.insert(key);
        }
    }
    int next = 0;
    for (const QString &id : ids) {
        if (assigned.contains(id))
            continue;
        // next only grows, so free keys go out in sequence order; once they run out, the remaining
        // ids get none.
        while (next < keys.size() && taken.contains(categoryKey(next)))
            ++next;
        if (next == keys.size())
            break;
        assigned.insert(id, categoryKey(next));
        taken.insert(categoryKey(next));
    }
    return assigned;
}

int categoryForKey(const QString &text, const QStringList &categoryKeys)
{
    // Lowercasing lets an upper-case letter match; digits are unchanged.
    if (text.size() != 1 || !keys.contains(text.toLower()))
        return -1;
    return int(categoryKeys.indexOf(text.toLower()));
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
    // From index 1 of 3 buttons, Down gives 3, which is out of range, so the focus stays on 1.
    return next >= 0 && next < count ? next : index;
}
