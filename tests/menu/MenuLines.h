#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

// A Qt menu as text, one line per action: "title [Ctrl+S] (✓)", "(off)" when
// disabled, "---" for a separator, submenu items indented.
inline QStringList describe(const QMenu *menu, const QString &indent = {})
{
    QStringList lines;
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator()) {
            lines << indent + QStringLiteral("---");
            continue;
        }
        QString line = indent + a->text();
        if (!a->shortcut().isEmpty())
            line += QStringLiteral(" [") + a->shortcut().toString() + QLatin1Char(']');
        if (a->isChecked())
            line += QStringLiteral(" (✓)");
        if (!a->isEnabled())
            line += QStringLiteral(" (off)");
        lines << line;
        if (a->menu())
            lines << describe(a->menu(), indent + QStringLiteral("  "));
    }
    return lines;
}
