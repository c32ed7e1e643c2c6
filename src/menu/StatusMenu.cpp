/*
 * Turns a list of MenuEntry into a QMenu, recursing into submenus. Each action stores its
 * MenuAction as an int in the action's data so that find can look it up later, and triggering it
 * calls the handler with that action and the entry's language code.
 */
#include "menu/StatusMenu.h"

namespace StatusMenu {

static void fill(QMenu *menu, const QList<MenuEntry> &entries, const Handler &handler)
{
    for (const MenuEntry &entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuEntry::Kind::Submenu:
            // The submenu that addMenu returns belongs to this menu, so it is deleted along with
            // it.
            fill(menu->addMenu(entry.title), entry.children, handler);
            break;
        case MenuEntry::Kind::Item: {
            QAction *action = menu->addAction(entry.title);
            action->setData(QVariant::fromValue(int(entry.action)));
            action->setCheckable(entry.checkable);
            action->setChecked(entry.checked);
            action->setEnabled(entry.enabled);
            if (!entry.shortcut.isEmpty())
                action->setShortcut(QKeySequence(entry.shortcut));
            // The entry's action and code are copied into the lambda, and the menu is the
            // connection's context, so the connection ends with the menu.
            QObject::connect(action, &QAction::triggered, menu, [handler, kind = entry.action, code = entry.code] {
                handler(kind, code);
            });
            break;
        }
        }
    }
}

QMenu *build(const QList<MenuEntry> &entries, const Handler &handler, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    fill(menu, entries, handler);
    return menu;
}

QAction *find(QMenu *menu, MenuAction action)
{
    // Only top-level actions are searched, and submenu and separator actions are skipped. The
    // first match is returned, or null when there is none.
    for (QAction *candidate : menu->actions())
        if (!candidate->isSeparator() && !candidate->menu() && candidate->data().toInt() == int(action))
            return candidate;
    return nullptr;
}

}
