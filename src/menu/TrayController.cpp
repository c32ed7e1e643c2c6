/*
 * Drives the tray icon from the application's state. construireMenu reads the update, autostart,
 * language, pause and shortcut state into a MenuState, builds a fresh QMenu from menuModel and
 * hands it to the StatusItem, then refreshes the account item's title and the tooltip. The store,
 * schedule, account sync and updater are held by reference and must outlive the controller. Menu
 * choices come back through onMenuAction, which handles the dashboard, launch at login and
 * language here and emits a signal for each other action. createStatusItem must run first: the
 * menu, tooltip and success mark return early without an item.
 */
#include "menu/TrayController.h"

#include "menu/StatusItem.h"
#include "menu/StatusMenu.h"
#include "platform/Autostart.h"
#include "platform/Language.h"
#include "platform/Preferences.h"
#include "platform/TrayHostWatcher.h"
#include "scoring/HalfHourSlot.h"
#include "scoring/ScoringSchedule.h"
#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "sync/CompteSync.h"
#include "update/SelfUpdate.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

TrayController::TrayController(const DataStore &store, const ScoringSchedule &schedule, CompteSync &accountSync,
                               const SelfUpdate &updater, Settings settings, QObject *parent)
    : QObject(parent), m_store(store), m_schedule(schedule), m_accountSync(accountSync), m_updater(updater), m_settings(std::move(settings))
{
}

void TrayController::createStatusItem()
{
    m_statusItem = new StatusItem(this);
}

void TrayController::showWhenTrayHostAppears()
{
    m_trayHostWatcher = new TrayHostWatcher(this);
    // Needs createStatusItem first, because the host's signal is connected to the item's showIcon;
    // the icon appears only once a tray host is reported.
    connect(m_trayHostWatcher, &TrayHostWatcher::hostAvailable, m_statusItem, &StatusItem::showIcon);
    m_trayHostWatcher->start();
}

void TrayController::construireMenu()
{
    if (!m_statusItem)
        return;
    MenuState state;
    state.french = estFrancais();
    if (m_updater.majDisponible())
        state.updateVersion = m_updater.majDisponible()->version;
    state.updateByPackage = m_updater.byPackageManager();
    state.loginEnabled = Autostart::isEnabled(m_settings.autostartEntry, m_settings.autostartExecutable);
    state.languePref = languePref();
    const QDateTime pausedUntil = m_schedule.pausedUntil();
    // An invalid pausedUntil means no pause runs. The end is shown in local time as HH:mm, for
    // example 14:30.
    state.paused = pausedUntil.isValid();
    if (state.paused)
        state.pausedUntil = QLocale::system().toString(pausedUntil.toLocalTime().time(), QStringLiteral("HH:mm"));
    state.panelShortcut = m_panelShortcut;
    m_statusItem->setPaused(state.paused);
    QMenu *menu = StatusMenu::build(menuModel(state), [this](MenuAction action, const QString &code) {
        onMenuAction(action, code);
    });
    // Both items are looked up in the new menu, so the fields point at the menu being shown, or
    // are null when the model has no such item.
    m_compteItem = StatusMenu::find(menu, MenuAction::ManageAccount);
    m_loginItem = StatusMenu::find(menu, MenuAction::ToggleLogin);
    m_statusItem->setMenu(menu);
    // The account item's text comes from majMenuCompte, not from state.accountTitle, which this
    // method leaves empty.
    majMenuCompte();
    updateTooltip();
}

void TrayController::updateTooltip()
{
    if (!m_statusItem)
        return;
    const QDateTime now = m_schedule.now();
    const QJsonObject document = m_store.document();
    const QDateTime paused = m_schedule.pausedUntil();
    // When no next question is found the result is invalid, and the "No question this week" line
    // is shown instead of a time.
    const QDateTime next = nextQuestion(now, QTimeZone::systemTimeZone(), QuietHours::inDocument(document), paused);
    const QLocale locale = QLocale::system();
    const auto hhmm = [&](const QDateTime &t) { return locale.toString(t.toLocalTime().time(), QStringLiteral("HH:mm")); };
    QString nextLine = next.isValid()
        ? L(QStringLiteral("Prochaine question à %1"), QStringLiteral("Next question at %1")).arg(hhmm(next))
        : L(QStringLiteral("Pas de question cette semaine"), QStringLiteral("No question this week"));
    if (paused.isValid())
        nextLine += L(QStringLiteral(" (en pause jusqu’à %1)"), QStringLiteral(" (paused until %1)")).arg(hhmm(paused));
    // The counting day of this moment: the half hour starting now belongs to it.
    const QString today = pendingSlotAt(now.addSecs(1800), QTimeZone::systemTimeZone(), QLocale::c()).date;
    // Counting half hours become hours: 7 gives 3.5, printed as 3,5 in French and 3.5 in English,
    // with at most four significant digits.
    const double hours = DataDocument::halfHoursThatCount(document, today) / 2.0;
    const QLocale language(estFrancais() ? QLocale::French : QLocale::English);
    m_statusItem->setToolTip(QStringLiteral("Quira\n") + nextLine + QLatin1Char('\n')
                             + L(QStringLiteral("Aujourd’hui : %1 h qui comptent"), QStringLiteral("Today: %1 h that count"))
                                   .arg(language.toString(hours, 'g', 4)));
}

void TrayController::showSuccessMark()
{
    if (!m_statusItem)
        return;
    m_statusItem->setTitle(StatusItem::success);
    // The status item is the timer's context, so the timer is dropped if the item goes first. A
    // second success within checkMark does not extend the mark, since the first timer still
    // restores the resting glyph.
    QTimer::singleShot(m_settings.checkMark, Qt::PreciseTimer, m_statusItem,
                       [item = m_statusItem] { item->setTitle(StatusItem::resting); });
}

void TrayController::setPanelShortcut(const QString &shortcut)
{
    m_panelShortcut = shortcut;
    // The whole menu is rebuilt so that it shows the new shortcut, or none when it is empty.
    construireMenu();
}

void TrayController::onMenuAction(MenuAction action, const QString &code)
{
    // The tray's own actions are handled here, and every other action goes out as a signal. The
    // code matters only for ChooseLanguage, where it becomes a QVariant string for changerLangue.
    switch (action) {
    case MenuAction::DownloadUpdate: Q_EMIT downloadUpdateChosen(); break;
    case MenuAction::ScoreNow: Q_EMIT scoreNowChosen(); break;
    case MenuAction::OpenDash: openDash(); break;
    case MenuAction::PauseHour: Q_EMIT pauseChosen(PauseChoice::OneHour); break;
    case MenuAction::PauseMorning: Q_EMIT pauseChosen(PauseChoice::UntilMorning); break;
    case MenuAction::Resume: Q_EMIT resumeChosen(); break;
    case MenuAction::ManageAccount: Q_EMIT manageAccountChosen(); break;
    case MenuAction::ToggleLogin: toggleLogin(); break;
    case MenuAction::ChooseLanguage: changerLangue(code); break;
    case MenuAction::Quit: Q_EMIT quitChosen(); break;
    case MenuAction::None: break;
    }
}

void TrayController::majMenuCompte()
{
    // There is no account item before the first menu, or once its action is deleted, so there is
    // nothing to update.
    if (!m_compteItem)
        return;
    const std::optional<CompteSync::Session> session = m_accountSync.session();
    m_compteItem->setText(accountTitle(estFrancais(), session ? std::optional<QString>(session->email) : std::nullopt,
                                       m_accountSync.reconnexionRequise()));
}

void TrayController::openDash()
{
    const bool signedIn = m_accountSync.session().has_value();
    if (signedIn)
        m_accountSync.pousser();
    m_settings.openInBrowser(
        dashboardAddress(signedIn, estFrancais(), languePref(), m_settings.serverPort, m_settings.siteURL));
}

void TrayController::toggleLogin()
{
    // Failures are not reported: the next menu shows what is really on disk.
    const bool on = !Autostart::isEnabled(m_settings.autostartEntry, m_settings.autostartExecutable);
    if (on)
        Autostart::enable(m_settings.autostartEntry, m_settings.autostartExecutable);
    else
        Autostart::disable(m_settings.autostartEntry);
    if (m_loginItem)
        m_loginItem->setChecked(on);
}

// Any non-empty value under this key means the question was answered; the value stored is "yes" or
// "no".
static const QString loginAskedKey = QStringLiteral("quira-login-asked");

void TrayController::askLaunchAtLoginOnce()
{
    if (!Preferences::value(loginAskedKey).isEmpty()
        || Autostart::isEnabled(m_settings.autostartEntry, m_settings.autostartExecutable))
        return;
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("Quira"),
                                     L(QStringLiteral("Lancer Quira à l’ouverture de session ?"),
                                       QStringLiteral("Start Quira when you log in?")));
    question->setObjectName(QStringLiteral("launchAtLoginQuestion"));
    question->setInformativeText(
        L(QStringLiteral("Quira ne pose ses questions que s’il tourne : sans cela, il s’arrête au prochain "
                         "redémarrage. Tu pourras changer d’avis dans le menu ◑ › Lancer à l’ouverture de session."),
          QStringLiteral("Quira asks only while it runs: otherwise it stops at the next restart. You can change "
                         "this any time in the ◑ menu › Launch at login.")));
    QPushButton *yes = question->addButton(L(QStringLiteral("Lancer à l’ouverture de session"), QStringLiteral("Start at login")),
                                           QMessageBox::YesRole);
    question->addButton(L(QStringLiteral("Pas maintenant"), QStringLiteral("Not now")), QMessageBox::NoRole);
    question->setDefaultButton(yes);
    // open() returns at once, the answer arrives through finished, and the box deletes itself once
    // closed.
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Any answer, closing the window included, is the one answer asked for.
    connect(question, &QMessageBox::finished, this, [this, question, yes] {
        // Closing the window leaves clickedButton different from yes, so "no" is stored and
        // autostart is not enabled.
        Preferences::setValue(loginAskedKey, question->clickedButton() == yes ? QStringLiteral("yes") : QStringLiteral("no"));
        if (question->clickedButton() == yes)
            Autostart::enable(m_settings.autostartEntry, m_settings.autostartExecutable);
        // Rebuilt so that the launch-at-login item shows the state now on disk.
        construireMenu();
    });
    question->open();
}

void TrayController::changerLangue(const QVariant &choice)
{
    // A non-string choice, such as an invalid QVariant, is ignored; any string is passed to
    // saveLanguage.
    if (choice.typeId() != QMetaType::QString)
        return;
    saveLanguage(choice.toString());
    construireMenu();
}
