#pragma once

#include "menu/AccountDialog.h"
#include "store/Category.h"
#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "app/Globals.h"
#include "server/LocalServer.h"
#include "menu/MenuModel.h"
#include "scoring/QuietHours.h"
#include "scoring/ScoringDurations.h"
#include "platform/SingleInstance.h"
#include "platform/WallClockTimer.h"
#include "sync/CompteSync.h"
#include "sync/SyncSettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <optional>


class ApplicationBus;
class SelfUpdate;
class PanneauScore;
class QAction;
class QLineEdit;
class SleepWatcher;
class StatusItem;
class TrayHostWatcher;

// The application object: the one long-lived instance that owns the state the
// menu, the score panel, the timer and the local server share, and whose
// launch routine wires the subsystems together. Constructing it launches
// nothing; applicationDidFinishLaunching does.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(const Globals &globals, ScoringDurations durations = {}, SyncSettings syncDurations = {},
                         QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Called once when the application is about to quit.
    void applicationWillTerminate();

    // The categories the next panel offers, reloaded from the data file.
    void loadCats();
    // Store the answer for the pending slot, and count panel events under the
    // pending date.
    void writeEntry(const QString &categoryId, const std::optional<QString> &note, const QStringList &alsoWhereEmpty = {});
    void bumpPopup(PanelEvent event);

    // The action of the language items: `choice` is "auto", "fr" or "en";
    // anything that is not a string does nothing.
    void changerLangue(const QVariant &choice);

    // The half-hour timer: aims at 0.2 s after the next local :00 or :30,
    // replacing any earlier aim.
    void scheduleNextTick();
    // On wake and when the clock is set: a boundary that passed meanwhile
    // still gets its panel (one, however many passed), then the timer aims
    // at the next boundary.
    void catchUpTick();
    // Sets pendingDate, pendingSlot and pendingLabel to the half hour just ended.
    void computePendingSlot();
    // Counts a panel still open as ignored, then shows one for the half hour just ended.
    void presentScorePanel();
    void scoreNow() { presentScorePanel(); }
    // The panel the clock brings (the half-hour timer, the launch): none while
    // paused or for a quiet half hour.
    void presentScheduledPanel();

    // The pause of the tray menu, kept in the preferences so that a restart
    // keeps it; a panel open when it starts closes uncounted.
    void pause(PauseChoice choice);
    void reprendre();
    // When the running pause ends; invalid when none runs.
    QDateTime pausedUntil() const;
    // The quiet hours stored in the data file.
    std::optional<QuietHours> quietHours() const;

    // The score panel: replaces any open panel by one for the pending slot.
    void buildPanel();
    void catClicked(int tag);
    void skipClicked();
    void closePanel();

    // The tray icon's tooltip: when the next panel comes, and today's hours
    // that count. Refreshed with every panel, answer, pause and menu.
    void majInfobulle();

    // The tray menu, rebuilt whole on every change it shows.
    void construireMenu();
    void majMenuCompte();
    void openDash();
    void toggleLogin();
    // Signs out at once, or opens the sign-in dialog (never two of them).
    void gererCompte();
    void telechargerMaj();

    const DataStore &store() const { return m_store; }
    CompteSync &accountSync() { return m_accountSync; }
    const WallClockTimer &tickTimer() const { return m_tickTimer; }
    SelfUpdate &miseAJour() const { return *m_maj; }
    AccountDialog *accountDialog() const { return m_accountDialog; }

    // The wall clock the timer and the slots are computed from; tests set it.
    std::function<QDateTime()> currentTime;
    // How addresses reach the browser; tests capture them instead.
    std::function<void(const QUrl &)> ouvrirDansNavigateur;
    // What the command line asked of this start ("open-dashboard",
    // "score-now" or nothing); a copy launched again passes it on to the
    // running one.
    QString actionAuLancement;
    // How long the launch waits for another copy to let go of the
    // single-instance lock: nothing, unless Quira's own restart started this copy.
    std::chrono::milliseconds attenteInstance{0};
    // The launch-at-login entry and the executable it starts.
    QString autostartEntry;
    QString autostartExecutable;

    QList<Category> cats;
    QString pendingDate;    // "yyyy-MM-dd" of the slot being scored
    QString pendingSlot;    // "HHmm"
    QString pendingLabel;   // "09:30 – 10:00"
    // The answer the pending slot already had when its panel came: the panel
    // shows it, and counts nothing, for it asks nothing new.
    std::optional<DataDocument::Entry> pendingAnswer;
    // Whether the pending panel's events are counted: not for a half hour
    // already answered, quiet or paused.
    bool pendingCounted = false;
    // The half hours left unanswered just before the pending one, which its
    // panel offers to answer too.
    QStringList pendingMissed;

    StatusItem *statusItem = nullptr;   // made at launch
    QPointer<PanneauScore> panel;       // the panel on screen
    QPointer<QLineEdit> noteField;      // its note field
    QPointer<QAction> compteItem;       // the account item of the current menu
    QPointer<QAction> loginItem;        // the launch-at-login item of the current menu
    // Linux does not defer the timers of idle applications, so the activity
    // that elsewhere keeps the half-hour timer on time is only a record: it
    // inhibits neither sleep nor the screen lock.
    std::optional<QString> activiteAntiNap;

private:
    void onMenuAction(MenuAction action, const QString &code);
    // bumpPopup, for a panel whose events are counted.
    void countPanel(PanelEvent event);
    void showSuccessMark();
    void connexionTerminee(const std::optional<QString> &erreur);
    // A request from a copy launched again: the dashboard, unless it asked
    // to score the last half hour.
    void demandeDUneAutreCopie(const QString &action);

    const Globals &m_globals;
    ScoringDurations m_durations;
    DataStore m_store;
    CompteSync m_accountSync; // the account and the sync of m_store
    LocalServer m_server;
    SingleInstance m_instance;
    WallClockTimer m_tickTimer;
    QTimer m_closeWork;             // the pending automatic close of the panel
    bool m_premierLancement = false; // no data file before this run: the first panel says where the dashboard is
    SleepWatcher *m_sleepWatcher = nullptr;
    TrayHostWatcher *m_trayHostWatcher = nullptr;
    SelfUpdate *m_maj;
    ApplicationBus *m_applicationBus = nullptr;
    QPointer<AccountDialog> m_accountDialog;
    QPointer<QWidget> m_connexionAlert;  // "Connexion impossible", while shown
};
