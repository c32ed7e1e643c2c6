#pragma once

#include "menu/MenuModel.h"
#include "scoring/QuietHours.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>

class CompteSync;
class DataStore;
class SelfUpdate;
class QAction;
class ScoringSchedule;
class StatusItem;
class TrayHostWatcher;

// Quira's place in the system tray: the status item, its menu (rebuilt whole
// on every change it shows), its tooltip and its success mark, and the menu
// actions that are the tray's own: the dashboard, launch at login and the
// language. The other items are reported as signals for their owners.
class TrayController : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        std::chrono::milliseconds checkMark{2000}; // "✓" after a success
        std::function<void(const QUrl &)> openInBrowser;
        // The launch-at-login entry and the executable it starts.
        QString autostartEntry;
        QString autostartExecutable;
        quint16 serverPort = 8787;
        QString siteURL;
    };

    TrayController(const DataStore &store, const ScoringSchedule &schedule, CompteSync &accountSync, const SelfUpdate &updater,
                   Settings settings, QObject *parent = nullptr);

    // The status item; its icon shows once a tray host exists.
    void createStatusItem();
    void showWhenTrayHostAppears();

    void construireMenu();
    void majMenuCompte();
    // When the next panel comes, and today's hours that count. Refreshed with
    // every panel, answer, pause and menu.
    void updateTooltip();
    // "✓" for a moment after an answer or a sign-in.
    void showSuccessMark();
    // The desktop-wide shortcut to the panel as the menu shows it; empty
    // when there is none.
    void setPanelShortcut(const QString &shortcut);

    void openDash();
    void toggleLogin();
    // Asks once, plainly, whether Quira should start at login: without it
    // tracking stops silently at the next restart. Not asked when it is on
    // already, nor ever again once answered (the menu item stays the way to
    // change it).
    void askLaunchAtLoginOnce();
    // The action of the language items: `choice` is "auto", "fr" or "en";
    // anything that is not a string does nothing.
    void changerLangue(const QVariant &choice);

    // Null until createStatusItem.
    StatusItem *statusItem() const { return m_statusItem; }
    // The account and launch-at-login items of the current menu.
    QAction *compteItem() const { return m_compteItem; }
    QAction *loginItem() const { return m_loginItem; }

Q_SIGNALS:
    void downloadUpdateChosen();
    void scoreNowChosen();
    void pauseChosen(PauseChoice choice);
    void resumeChosen();
    void manageAccountChosen();
    void quitChosen();

private:
    void onMenuAction(MenuAction action, const QString &code);

    const DataStore &m_store;
    const ScoringSchedule &m_schedule;
    CompteSync &m_accountSync;
    const SelfUpdate &m_updater;
    Settings m_settings;
    StatusItem *m_statusItem = nullptr;
    TrayHostWatcher *m_trayHostWatcher = nullptr;
    QPointer<QAction> m_compteItem;
    QPointer<QAction> m_loginItem;
    QString m_panelShortcut;
};
