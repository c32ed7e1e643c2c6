#include "app/AppDelegate.h"

#include "app/SyncConfiguration.h"
#include "sync/SyncMerge.h"
#include "platform/AppBundle.h"
#include "platform/ApplicationBus.h"
#include "platform/DoNotDisturbWatcher.h"
#include "platform/GlobalShortcut.h"
#include "platform/SessionLockWatcher.h"
#include "platform/SleepWatcher.h"
#include "scoring/MissedHalfHours.h"
#include "update/SelfUpdate.h"
#include "update/UpdateSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

static TrayController::Settings traySettings(const Globals &globals, const AppSettings &settings)
{
    return {settings.durations.checkMark, settings.openInBrowser, settings.autostartEntry,
            settings.autostartExecutable, globals.serverPort, globals.siteURL};
}

AppDelegate::AppDelegate(const Globals &globals, AppSettings settings, QObject *parent)
    : QObject(parent), m_globals(globals), m_settings(std::move(settings)),
      m_store(globals.dataFileURL, globals.defaultCats),
      m_accountSync(m_store, syncConfiguration(globals, m_settings.syncDurations,
                                               [this](const QUrl &url) { m_settings.openInBrowser(url); })),
      m_server(m_store, globals.serverPort),
      m_updater(new SelfUpdate(UpdateSettings::forProduct(globals.siteURL, AppBundle::current(),
                                                          QProcessEnvironment::systemEnvironment()), this)),
      m_schedule(m_store, m_settings.clock),
      m_panels(m_store, m_schedule, m_settings.durations, globals.defaultCats),
      m_tray(m_store, m_schedule, m_accountSync, *m_updater, traySettings(globals, m_settings)),
      m_accountFlow(m_accountSync, m_tray)
{
    // The dashboard's changes are pushed like the panel's; the Google sign-in
    // return page hands its code to the account.
    m_server.accountHooks().planifier = [this] { m_accountSync.planifier(); };
    m_server.accountHooks().mergeBack = &SyncMerge::mergeBack;
    m_server.accountHooks().terminerGoogle = [this](const QString &code, std::function<void(bool)> stored) {
        return m_accountSync.terminerGoogle(code, std::move(stored));
    };
    m_server.accountHooks().answered = [this](const QString &date, const QString &slot) {
        m_panels.answeredElsewhere(date, slot);
        m_tray.showSuccessMark();
        m_tray.updateTooltip();
    };

    connect(m_updater, &SelfUpdate::quitRequested, this, [] { QCoreApplication::quit(); });
    connect(m_updater, &SelfUpdate::menuChanged, &m_tray, &TrayController::construireMenu);
    connect(m_updater, &SelfUpdate::openUrlRequested, this, [this](const QUrl &url) { m_settings.openInBrowser(url); });

    // The schedule says when a panel is due; the panel controller shows it.
    connect(&m_schedule, &ScoringSchedule::panelDue, &m_panels, &PanelController::presentScorePanel);
    connect(&m_schedule, &ScoringSchedule::nextTickScheduled, &m_tray, &TrayController::updateTooltip);
    connect(&m_schedule, &ScoringSchedule::pauseStarted, &m_panels, &PanelController::closePanel);
    connect(&m_schedule, &ScoringSchedule::pauseChanged, &m_tray, &TrayController::construireMenu);
    // A lock takes the open panel away; it comes back on the user's return.
    connect(&m_schedule, &ScoringSchedule::lockStarted, &m_panels, &PanelController::withdrawPanel);
    connect(&m_panels, &PanelController::panelWithdrawn, &m_schedule, &ScoringSchedule::keepPanelWaiting);

    // Every write of the data file asks the account for a push.
    connect(&m_panels, &PanelController::dataChanged, &m_accountSync, &CompteSync::planifier);
    connect(&m_panels, &PanelController::panelShown, &m_tray, &TrayController::updateTooltip);
    connect(&m_panels, &PanelController::answered, &m_tray, &TrayController::showSuccessMark);
    connect(&m_panels, &PanelController::answered, &m_tray, &TrayController::updateTooltip);

    connect(&m_tray, &TrayController::downloadUpdateChosen, m_updater, &SelfUpdate::telechargerMaj);
    connect(&m_tray, &TrayController::scoreNowChosen, &m_panels, &PanelController::scoreNow);
    connect(&m_tray, &TrayController::pauseChosen, &m_schedule, &ScoringSchedule::pause);
    connect(&m_tray, &TrayController::resumeChosen, &m_schedule, &ScoringSchedule::resume);
    connect(&m_tray, &TrayController::manageAccountChosen, &m_accountFlow, &AccountFlow::gererCompte);
    connect(&m_tray, &TrayController::quitChosen, this, [] { QCoreApplication::quit(); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. Single instance. Launched again, from the application menu where no
    // tray shows the running copy, or through an action of the desktop entry:
    // the running copy does what was asked, the dashboard by default.
    if (!m_instance.acquire(m_settings.instanceWait)) {
        qInfo().noquote() << QStringLiteral("Quira : une autre instance tourne déjà, celle-ci se ferme");
        if (!ApplicationBus::request(m_settings.launchAction))
            qWarning().noquote() << QStringLiteral("Quira : la copie qui tourne ne répond pas sur le bus de session");
        QCoreApplication::exit(0);
        return;
    }

    // 2. Started from the download or desktop folder: hand over to the copy
    // in ~/Applications.
    if (m_updater->sInstallerSiNecessaire())
        return;

    // 3. The data file.
    m_panels.setFirstRun(m_store.ensureDataFile(m_globals.legacyDataPath));
    m_panels.setFirstLaunch(recordFirstLaunch(m_settings.clock()));

    // 4. The status item, shown as soon as a tray host exists.
    m_tray.createStatusItem();
    m_tray.showWhenTrayHostAppears();

    // 5. The menu; once, the question of launching at login.
    m_tray.construireMenu();
    m_tray.askLaunchAtLoginOnce();

    // 6. Account changes (a Google sign-in, a refused session) show in the menu.
    connect(&m_accountSync, &CompteSync::quiraCompteChange, &m_tray, &TrayController::construireMenu);

    // 7. The local server: dashboard, data file, Google sign-in return.
    m_server.start();
    // Requests of a copy launched again arrive on the session bus.
    m_applicationBus = new ApplicationBus(QDBusConnection::sessionBus(), this);
    connect(m_applicationBus, &ApplicationBus::activated, &m_tray, &TrayController::openDash);
    connect(m_applicationBus, &ApplicationBus::actionRequested, this, &AppDelegate::requestFromAnotherCopy);
    m_applicationBus->publish();

    // 8. The anti-nap activity.
    m_activiteAntiNap = QStringLiteral("Popup de scoring à la demi-heure pile");

    // 9. Wake from sleep re-arms the half-hour timer, after the panel of a
    // half hour that ended during the sleep.
    m_sleepWatcher = new SleepWatcher(this);
    connect(m_sleepWatcher, &SleepWatcher::woke, &m_schedule, &ScoringSchedule::catchUpTick);
    // No panel while the session is locked or "do not disturb" is on.
    auto *lockWatcher = new SessionLockWatcher(this);
    connect(lockWatcher, &SessionLockWatcher::lockedChanged, &m_schedule, &ScoringSchedule::setLocked);
    auto *doNotDisturb = new DoNotDisturbWatcher(this);
    connect(doNotDisturb, &DoNotDisturbWatcher::changed, &m_schedule, &ScoringSchedule::setDoNotDisturb);

    // The desktop-wide shortcut to the panel, named where it works.
    auto *shortcut = new GlobalShortcut(this);
    connect(shortcut, &GlobalShortcut::activated, &m_panels, &PanelController::focusPanel);
    connect(shortcut, &GlobalShortcut::available, &m_panels, &PanelController::setPanelShortcut);
    connect(shortcut, &GlobalShortcut::available, &m_tray, &TrayController::setPanelShortcut);
    shortcut->start();

    // 10. The half-hour timer.
    m_schedule.scheduleNextTick();

    // 11. The update check, now and every day.
    m_updater->demarrerVerifMaj();

    // 12. Account sync: the periodic pull (does nothing until signed in).
    m_accountSync.demarrerVeille();

    // 13. The first panel, 2 s after launch.
    QTimer::singleShot(m_settings.durations.firstPanel, Qt::PreciseTimer, &m_schedule,
                       &ScoringSchedule::checkPanelDue);
    // Started with --open-dashboard, the dashboard opens too; with
    // --score-now, the first panel is that scoring.
    if (m_settings.launchAction == ApplicationBus::openDashboard())
        m_tray.openDash();
}

void AppDelegate::requestFromAnotherCopy(const QString &action)
{
    if (action == ApplicationBus::scoreNow())
        m_panels.scoreNow();
    else
        m_tray.openDash();
}

void AppDelegate::applicationWillTerminate()
{
    m_server.stop();
}
