#include "app/AppDelegate.h"

#include "menu/AccountDialog.h"
#include "platform/AppBundle.h"
#include "platform/ApplicationBus.h"
#include "platform/Autostart.h"
#include "scoring/HalfHourSlot.h"
#include "platform/Language.h"
#include "update/SelfUpdate.h"
#include "scoring/MissedHalfHours.h"
#include "scoring/PanelGeometry.h"
#include "scoring/PanneauScore.h"
#include "platform/Preferences.h"
#include "update/UpdateSettings.h"
#include "store/DataFileKeys.h"
#include "platform/SleepWatcher.h"
#include "app/StatusItem.h"
#include "app/SyncConfiguration.h"
#include "menu/StatusMenu.h"
#include "platform/TrayHostWatcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <utility>

AppDelegate::AppDelegate(const Globals &globals, ScoringDurations durations, SyncSettings syncDurations, QObject *parent)
    : QObject(parent), currentTime(&QDateTime::currentDateTime),
      ouvrirDansNavigateur([](const QUrl &url) { QDesktopServices::openUrl(url); }),
      autostartEntry(Autostart::entryPath()), autostartExecutable(QCoreApplication::applicationFilePath()),
      cats(globals.defaultCats), m_globals(globals), m_durations(durations),
      m_store(globals.dataFileURL, globals.defaultCats),
      m_accountSync(m_store, syncConfiguration(globals, syncDurations, [this](const QUrl &url) { ouvrirDansNavigateur(url); })),
      m_server(m_store, globals.serverPort),
      m_maj(new SelfUpdate(UpdateSettings::forProduct(globals.siteURL, AppBundle::current(),
                                                      QProcessEnvironment::systemEnvironment()), this))
{
    // The dashboard's changes are pushed like the panel's; the Google sign-in
    // return page hands its tokens to the account.
    m_server.accountHooks().planifier = [this] { m_accountSync.planifier(); };
    m_server.accountHooks().terminerGoogle = [this](const QString &access, const QString &refresh) {
        return m_accountSync.terminerGoogle(access, refresh, [](bool) {});
    };

    connect(m_maj, &SelfUpdate::quitRequested, this, [] { QCoreApplication::quit(); });
    connect(m_maj, &SelfUpdate::menuChanged, this, &AppDelegate::construireMenu);
    connect(m_maj, &SelfUpdate::openUrlRequested, this, [this](const QUrl &url) { ouvrirDansNavigateur(url); });

    connect(&m_tickTimer, &WallClockTimer::fired, this, [this] {
        presentScheduledPanel();
        scheduleNextTick();
        majInfobulle(); // the next question moved on, even when this one stayed away
    });
    connect(&m_tickTimer, &WallClockTimer::clockChanged, this, &AppDelegate::catchUpTick);
    m_closeWork.setSingleShot(true);
    m_closeWork.setTimerType(Qt::PreciseTimer); // a coarse timer may be off by 5 %, six seconds here
    connect(&m_closeWork, &QTimer::timeout, this, [this] {
        if (!panel)
            return;
        countPanel(PanelEvent::Ignored);
        closePanel();
    });
}

AppDelegate::~AppDelegate()
{
    delete panel.data();
    delete m_accountDialog.data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. Single instance. Launched again, from the application menu where no
    // tray shows the running copy, or through an action of the desktop entry:
    // the running copy does what was asked, the dashboard by default.
    if (!m_instance.acquire(attenteInstance)) {
        qInfo().noquote() << QStringLiteral("Quira : une autre instance tourne déjà, celle-ci se ferme");
        if (!ApplicationBus::request(actionAuLancement))
            qWarning().noquote() << QStringLiteral("Quira : la copie qui tourne ne répond pas sur le bus de session");
        QCoreApplication::exit(0);
        return;
    }

    // 2. Started from the download or desktop folder: hand over to the copy
    // in ~/Applications.
    if (m_maj->sInstallerSiNecessaire())
        return;

    // 3. The data file.
    m_premierLancement = m_store.ensureDataFile(m_globals.legacyDataPath);

    // 4. The status item, shown as soon as a tray host exists.
    statusItem = new StatusItem(this);
    m_trayHostWatcher = new TrayHostWatcher(this);
    connect(m_trayHostWatcher, &TrayHostWatcher::hostAvailable, statusItem, &StatusItem::showIcon);
    m_trayHostWatcher->start();

    // 5. The menu.
    construireMenu();

    // 6. Account changes (a Google sign-in, a refused session) show in the menu.
    connect(&m_accountSync, &CompteSync::quiraCompteChange, this, &AppDelegate::construireMenu);

    // 7. The local server: dashboard, data file, Google sign-in return.
    m_server.start();
    // Requests of a copy launched again arrive on the session bus.
    m_applicationBus = new ApplicationBus(QDBusConnection::sessionBus(), this);
    connect(m_applicationBus, &ApplicationBus::activated, this, &AppDelegate::openDash);
    connect(m_applicationBus, &ApplicationBus::actionRequested, this, &AppDelegate::demandeDUneAutreCopie);
    m_applicationBus->publish();

    // 8. The anti-nap activity.
    activiteAntiNap = QStringLiteral("Popup de scoring à la demi-heure pile");

    // 9. Wake from sleep re-arms the half-hour timer, after the panel of a
    // half hour that ended during the sleep.
    m_sleepWatcher = new SleepWatcher(this);
    connect(m_sleepWatcher, &SleepWatcher::woke, this, &AppDelegate::catchUpTick);

    // 10. The half-hour timer.
    scheduleNextTick();

    // 11. The update check, now and every day.
    m_maj->demarrerVerifMaj();

    // 12. Account sync: the periodic pull (does nothing until signed in).
    m_accountSync.demarrerVeille();

    // 13. The first panel, 2 s after launch.
    QTimer::singleShot(m_durations.firstPanel, Qt::PreciseTimer, this, &AppDelegate::presentScheduledPanel);
    // Started with --open-dashboard, the dashboard opens too; with
    // --score-now, the first panel is that scoring.
    if (actionAuLancement == ApplicationBus::openDashboard())
        openDash();
}

void AppDelegate::demandeDUneAutreCopie(const QString &action)
{
    if (action == ApplicationBus::scoreNow())
        scoreNow();
    else
        openDash();
}

void AppDelegate::applicationWillTerminate()
{
    m_server.stop();
}

void AppDelegate::loadCats()
{
    cats = m_store.loadCats();
}

void AppDelegate::writeEntry(const QString &categoryId, const std::optional<QString> &note,
                             const QStringList &alsoWhereEmpty)
{
    if (m_store.writeEntry(pendingDate, pendingSlot, categoryId, note, alsoWhereEmpty))
        m_accountSync.planifier();
}

void AppDelegate::bumpPopup(PanelEvent event)
{
    if (m_store.bumpPopup(pendingDate, event))
        m_accountSync.planifier();
}

void AppDelegate::countPanel(PanelEvent event)
{
    if (pendingCounted)
        bumpPopup(event);
}

void AppDelegate::changerLangue(const QVariant &choice)
{
    if (choice.typeId() != QMetaType::QString)
        return;
    saveLanguage(choice.toString());
    construireMenu();
}

void AppDelegate::scheduleNextTick()
{
    m_tickTimer.cancel();
    const QDateTime now = currentTime();
    m_tickTimer.arm(now.addMSecs(msecsUntilNextTick(now, QTimeZone::systemTimeZone())));
}

void AppDelegate::catchUpTick()
{
    // A resume cancels the timer rather than firing it, and the wake and the
    // cancel arrive in either order: whichever comes first shows the panel
    // and aims anew, so the other finds the deadline ahead.
    const QDateTime deadline = m_tickTimer.deadline();
    if (deadline.isValid() && deadline <= currentTime())
        presentScheduledPanel();
    scheduleNextTick();
    majInfobulle();
}

void AppDelegate::computePendingSlot()
{
    const HalfHourSlot slot = pendingSlotAt(currentTime(), QTimeZone::systemTimeZone(), QLocale::system());
    pendingDate = slot.date;
    pendingSlot = slot.slot;
    pendingLabel = slot.label;
}

static std::optional<QuietHours> quietHoursIn(const QJsonObject &document)
{
    return QuietHours::fromJson(document.value(DataFileKeys::quietHours));
}

void AppDelegate::presentScorePanel()
{
    // Counted under the open panel's own date, which is still pending.
    if (panel)
        countPanel(PanelEvent::Ignored);
    loadCats();
    computePendingSlot();
    const QJsonObject document = m_store.document();
    pendingAnswer = DataDocument::entryOf(document, pendingDate, pendingSlot);
    const std::optional<QuietHours> quiet = quietHoursIn(document);
    pendingCounted = !pendingAnswer && !panelStaysAway({pendingDate, pendingSlot, pendingLabel}, currentTime(), quiet, pausedUntil());
    pendingMissed = missedBefore(document.value(DataFileKeys::days).toObject().value(pendingDate).toObject(),
                                 QDate::fromString(pendingDate, Qt::ISODate), pendingSlot, quiet);
    countPanel(PanelEvent::Shown);
    buildPanel();
}

void AppDelegate::presentScheduledPanel()
{
    const QDateTime now = currentTime();
    const HalfHourSlot slot = pendingSlotAt(now, QTimeZone::systemTimeZone(), QLocale::system());
    if (!panelStaysAway(slot, now, quietHours(), pausedUntil()))
        presentScorePanel();
}

static const QString pauseCle = QStringLiteral("quira-pause");

void AppDelegate::pause(PauseChoice choice)
{
    const QDateTime end = pauseEnd(choice, currentTime(), QTimeZone::systemTimeZone());
    Preferences::setValue(pauseCle, end.toUTC().toString(Qt::ISODateWithMs));
    if (panel)
        closePanel();
    construireMenu();
}

void AppDelegate::reprendre()
{
    Preferences::setValue(pauseCle, QString());
    construireMenu();
}

QDateTime AppDelegate::pausedUntil() const
{
    const QDateTime end = QDateTime::fromString(Preferences::value(pauseCle), Qt::ISODateWithMs);
    return end.isValid() && currentTime() < end ? end : QDateTime();
}

std::optional<QuietHours> AppDelegate::quietHours() const
{
    return quietHoursIn(m_store.document());
}

void AppDelegate::buildPanel()
{
    closePanel(); // an open panel is replaced, and its automatic close cancelled
    PanelExtras extras;
    if (pendingAnswer) {
        extras.note = pendingAnswer->note;
        for (int i = 0; i < cats.size() && extras.answered < 0; ++i) {
            if (cats.at(i).id == pendingAnswer->category)
                extras.answered = i;
        }
    }
    // The very first panel says where the dashboard is; it offers nothing
    // missed, for nothing could have been answered before.
    if (std::exchange(m_premierLancement, false))
        extras.footnote = L(QStringLiteral("Tableau de bord : menu ◑ › Ouvrir le tableau de bord"),
                            QStringLiteral("Dashboard: ◑ menu › Open dashboard"));
    else
        extras.missedOffer = missedOffer(pendingMissed, estFrancais(), QLocale::system());
    panel = new PanneauScore(cats, pendingLabel, extras);
    noteField = panel->noteField();
    connect(panel, &PanneauScore::categoryClicked, this, &AppDelegate::catClicked);
    connect(panel, &PanneauScore::skipClicked, this, &AppDelegate::skipClicked);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        panel->move(panelPosition(screen->availableGeometry()));
    panel->present();
    m_closeWork.start(m_durations.autoClose);
    majInfobulle();
}

void AppDelegate::catClicked(int tag)
{
    if (tag < 0 || tag >= cats.size())
        return;
    const QString id = cats.at(tag).id;
    const std::optional<QString> note = noteField ? std::optional<QString>(noteField->text()) : std::nullopt;
    const bool alsoMissed = panel && panel->missedOffer() && panel->missedOffer()->isChecked();
    writeEntry(id, note, alsoMissed ? pendingMissed : QStringList());
    countPanel(PanelEvent::Scored);
    closePanel();
    showSuccessMark();
    majInfobulle();
}

void AppDelegate::showSuccessMark()
{
    if (!statusItem)
        return;
    statusItem->setTitle(StatusItem::success);
    QTimer::singleShot(m_durations.checkMark, Qt::PreciseTimer, statusItem,
                       [item = statusItem] { item->setTitle(StatusItem::resting); });
}

void AppDelegate::skipClicked()
{
    countPanel(PanelEvent::Ignored);
    closePanel();
}

void AppDelegate::closePanel()
{
    m_closeWork.stop();
    if (panel) {
        panel->hide();
        panel->deleteLater();
    }
    panel = nullptr;
    noteField = nullptr;
}

void AppDelegate::construireMenu()
{
    if (!statusItem)
        return;
    MenuState state;
    state.francais = estFrancais();
    if (m_maj->majDisponible())
        state.majVersion = m_maj->majDisponible()->version;
    state.majParPaquet = m_maj->byPackageManager();
    state.loginEnabled = Autostart::isEnabled(autostartEntry, autostartExecutable);
    state.languePref = languePref();
    state.paused = pausedUntil().isValid();
    QMenu *menu = StatusMenu::build(menuModel(state), [this](MenuAction action, const QString &code) {
        onMenuAction(action, code);
    });
    compteItem = StatusMenu::find(menu, MenuAction::GererCompte);
    loginItem = StatusMenu::find(menu, MenuAction::ToggleLogin);
    statusItem->setMenu(menu);
    majMenuCompte();
    majInfobulle();
}

void AppDelegate::majInfobulle()
{
    if (!statusItem)
        return;
    const QDateTime now = currentTime();
    const QJsonObject document = m_store.document();
    const QDateTime paused = pausedUntil();
    const QDateTime next = nextQuestion(now, QTimeZone::systemTimeZone(), quietHoursIn(document), paused);
    const QLocale locale = QLocale::system();
    const auto hhmm = [&](const QDateTime &t) { return locale.toString(t.toLocalTime().time(), QStringLiteral("HH:mm")); };
    QString nextLine = next.isValid()
        ? L(QStringLiteral("Prochaine question à %1"), QStringLiteral("Next question at %1")).arg(hhmm(next))
        : L(QStringLiteral("Pas de question cette semaine"), QStringLiteral("No question this week"));
    if (paused.isValid())
        nextLine += L(QStringLiteral(" (en pause jusqu’à %1)"), QStringLiteral(" (paused until %1)")).arg(hhmm(paused));
    // The counting day of this moment: the half hour starting now belongs to it.
    const QString today = pendingSlotAt(now.addSecs(1800), QTimeZone::systemTimeZone(), QLocale::c()).date;
    const double hours = DataDocument::halfHoursThatCount(document, today) / 2.0;
    const QLocale language(estFrancais() ? QLocale::French : QLocale::English);
    statusItem->setToolTip(QStringLiteral("Quira\n") + nextLine + QLatin1Char('\n')
                           + L(QStringLiteral("Aujourd’hui : %1 h qui comptent"), QStringLiteral("Today: %1 h that count"))
                                 .arg(language.toString(hours, 'g', 4)));
}

void AppDelegate::onMenuAction(MenuAction action, const QString &code)
{
    switch (action) {
    case MenuAction::TelechargerMaj: telechargerMaj(); break;
    case MenuAction::ScoreNow: scoreNow(); break;
    case MenuAction::OpenDash: openDash(); break;
    case MenuAction::PauseHour: pause(PauseChoice::OneHour); break;
    case MenuAction::PauseMorning: pause(PauseChoice::UntilMorning); break;
    case MenuAction::Resume: reprendre(); break;
    case MenuAction::GererCompte: gererCompte(); break;
    case MenuAction::ToggleLogin: toggleLogin(); break;
    case MenuAction::ChangerLangue: changerLangue(code); break;
    case MenuAction::Quit: QCoreApplication::quit(); break;
    case MenuAction::None: break;
    }
}

void AppDelegate::majMenuCompte()
{
    if (!compteItem)
        return;
    const std::optional<CompteSync::Session> session = m_accountSync.session();
    compteItem->setText(titreCompte(estFrancais(), session ? std::optional<QString>(session->email) : std::nullopt,
                                    m_accountSync.reconnexionRequise()));
}

void AppDelegate::openDash()
{
    const bool signedIn = m_accountSync.session().has_value();
    if (signedIn)
        m_accountSync.pousser();
    ouvrirDansNavigateur(dashboardAddress(signedIn, estFrancais(), languePref(), m_globals.serverPort, m_globals.siteURL));
}

void AppDelegate::toggleLogin()
{
    // Failures are not reported: the next menu shows what is really on disk.
    const bool on = !Autostart::isEnabled(autostartEntry, autostartExecutable);
    if (on)
        Autostart::enable(autostartEntry, autostartExecutable);
    else
        Autostart::disable(autostartEntry);
    if (loginItem)
        loginItem->setChecked(on);
}

void AppDelegate::gererCompte()
{
    // One account window at a time: the dialog, or the alert of a failed sign-in.
    if (QWidget *open = m_accountDialog ? static_cast<QWidget *>(m_accountDialog) : m_connexionAlert.data()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    if (m_accountSync.session() && !m_accountSync.reconnexionRequise()) {
        m_accountSync.deconnecter();
        construireMenu();
        return;
    }
    // Not modal: the half-hour panel still comes while the dialog is open.
    m_accountDialog = new AccountDialog(estFrancais());
    m_accountDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_accountDialog, &QDialog::finished, this, [this, dialog = m_accountDialog](int answer) {
        if (answer == AccountDialog::LogIn) {
            m_accountSync.connecter(dialog->email(), dialog->motDePasse(),
                               [self = QPointer<AppDelegate>(this)](const std::optional<QString> &erreur) {
                                   if (self)
                                       self->connexionTerminee(erreur);
                               });
        } else if (answer == AccountDialog::Google) {
            m_accountSync.ouvrirConnexionGoogle();
        }
    });
    m_accountDialog->show();
    m_accountDialog->raise();
    m_accountDialog->activateWindow();
}

void AppDelegate::connexionTerminee(const std::optional<QString> &erreur)
{
    if (erreur) {
        auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quira"),
                                      L(QStringLiteral("Connexion impossible"), QStringLiteral("Couldn't log in")));
        alert->setInformativeText(*erreur);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowFlag(Qt::WindowStaysOnTopHint);
        alert->setObjectName(QStringLiteral("connexionImpossible"));
        m_connexionAlert = alert;
        alert->show();
    } else {
        showSuccessMark();
        m_accountSync.demarrerVeille();
    }
    majMenuCompte();
}

void AppDelegate::telechargerMaj()
{
    m_maj->telechargerMaj();
}
