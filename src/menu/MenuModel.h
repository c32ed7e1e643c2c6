#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// What the tray menu holds, as plain data: the Qt menu is built from it whole
// on every change, never edited in place.

enum class MenuAction { None, DownloadUpdate, ScoreNow, OpenDash, PauseHour, PauseMorning, Resume, ManageAccount, ToggleLogin,
                        ChooseLanguage, Quit };

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    QString title;
    MenuAction action = MenuAction::None;
    QString shortcut;            // "Ctrl+S", or empty
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    QString code;                // the language code of a language item
    QList<MenuEntry> children;   // the items of a submenu

    bool operator==(const MenuEntry &) const = default;
};

struct MenuState {
    bool french = true;
    std::optional<QString> updateVersion;   // an update that waits for the user
    QString accountTitle;                 // see accountTitle()
    bool loginEnabled = false;           // launch at login is on
    QString languePref = QStringLiteral("auto");
    bool updateByPackage = false;           // the update waits for the package manager
    bool paused = false;                 // a pause runs: "Resume" takes the place of "Pause"
    QString pausedUntil;                 // when it ends, "14:30"
    // The desktop-wide shortcut that brings the panel, "Ctrl+Alt+Q"; empty
    // when none could be set up. The menu shows no shortcut that does not work.
    QString panelShortcut;
};

QList<MenuEntry> menuModel(const MenuState &state);

// The account item's title: reconnect, disconnect (with the e-mail) or connect.
QString accountTitle(bool french, const std::optional<QString> &sessionEmail, bool reconnectionRequired);

// Where "Open dashboard" goes: the local page when signed out, the online one
// (with the language only when one was chosen) when signed in.
QUrl dashboardAddress(bool signedIn, bool french, const QString &languePref, quint16 port, const QString &siteURL);
