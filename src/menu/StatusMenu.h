#pragma once

#include "menu/MenuModel.h"

#include <QMenu>
#include <functional>

// Builds a Qt menu from the menu's model. Each action carries its MenuAction
// and, for the language items, its code, so the owner can find the account
// and login items of the menu it holds.
namespace StatusMenu {

using Handler = std::function<void(MenuAction action, const QString &code)>;

QMenu *build(const QList<MenuEntry> &entries, const Handler &handler, QWidget *parent = nullptr);
QAction *find(QMenu *menu, MenuAction action);

}
