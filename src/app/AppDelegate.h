#pragma once

#include "app/AppSettings.h"
#include "app/Globals.h"
#include "menu/AccountFlow.h"
#include "menu/TrayController.h"
#include "platform/SingleInstance.h"
#include "scoring/PanelController.h"
#include "scoring/ScoringSchedule.h"
#include "server/LocalServer.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"

#include <QObject>
#include <QString>
#include <optional>

class ApplicationBus;
class SelfUpdate;
class SleepWatcher;

// The composition root: makes the one long-lived object of each job (the
// data store, the account sync, the local server, the scoring schedule, the
// panel controller, the tray, the account flow, the self-update) and wires
// them together. Constructing it launches nothing; applicationDidFinishLaunching
// does.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(const Globals &globals, AppSettings settings = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Called once when the application is about to quit.
    void applicationWillTerminate();

    const DataStore &store() const { return m_store; }
    CompteSync &accountSync() { return m_accountSync; }
    ScoringSchedule &schedule() { return m_schedule; }
    PanelController &panels() { return m_panels; }
    TrayController &tray() { return m_tray; }
    AccountFlow &accountFlow() { return m_accountFlow; }
    SelfUpdate &updater() const { return *m_updater; }
    // Linux does not defer the timers of idle applications, so the activity
    // that elsewhere keeps the half-hour timer on time is only a record: it
    // inhibits neither sleep nor the screen lock. Set at launch.
    const std::optional<QString> &activiteAntiNap() const { return m_activiteAntiNap; }

private:
    // A request from a copy launched again: the dashboard, unless it asked
    // to score the last half hour.
    void requestFromAnotherCopy(const QString &action);

    const Globals &m_globals;
    AppSettings m_settings;
    DataStore m_store;
    CompteSync m_accountSync; // the account and the sync of m_store
    LocalServer m_server;
    SingleInstance m_instance;
    SelfUpdate *m_updater;
    ScoringSchedule m_schedule;
    PanelController m_panels;
    TrayController m_tray;
    AccountFlow m_accountFlow;
    SleepWatcher *m_sleepWatcher = nullptr;
    ApplicationBus *m_applicationBus = nullptr;
    std::optional<QString> m_activiteAntiNap;
};
