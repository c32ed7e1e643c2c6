/*
 * Builds the tray menu as plain MenuEntry data from a MenuState, without creating widgets. The
 * order is an optional update line, the scoring and dashboard items, Resume or a Pause submenu,
 * the account item, the launch-at-login toggle, a language submenu and Quit, with separators
 * between the groups. accountTitle computes the account item's label from the session state, and
 * dashboardAddress the dashboard URL.
 */
#include "menu/MenuModel.h"

namespace {

// Plain action entries; kind, checkable and code keep MenuEntry's defaults.
MenuEntry item(const QString &title, MenuAction action, const QString &shortcut = {})
{
    MenuEntry entry;
    entry.title = title;
    entry.action = action;
    entry.shortcut = shortcut;
    return entry;
}

MenuEntry separator()
{
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    return entry;
}

}

QList<MenuEntry> menuModel(const MenuState &state)
{
    const auto L = [&](const char *fr, const char *en) { return QString::fromUtf8(state.french ? fr : en); };
    QList<MenuEntry> menu;
    // A package-managed install asks for the package to be updated; both wordings trigger
    // DownloadUpdate, and without updateVersion no update line appears.
    if (state.updateVersion && state.updateByPackage) {
        menu << item(QStringLiteral("⬆️ Quira ") + *state.updateVersion
                         + L(" disponible : mettez à jour le paquet quira…", " available: update the quira package…"),
                     MenuAction::DownloadUpdate)
             << separator();
    } else if (state.updateVersion) {
        menu << item(L("⬆️ Mise à jour disponible (", "⬆️ Update available (") + *state.updateVersion + QStringLiteral(")…"),
                     MenuAction::DownloadUpdate)
             << separator();
    }
    // A tray menu's own keys work only while it is open: the one shortcut
    // shown is the desktop's, which works from anywhere.
    menu << item(L("Scorer la dernière demi-heure", "Score the last half hour"), MenuAction::ScoreNow, state.panelShortcut)
         << item(L("Ouvrir le tableau de bord", "Open dashboard"), MenuAction::OpenDash);

    // While paused, what one needs is at hand: "Resume", with when the pause ends.
    if (state.paused) {
        // An empty pausedUntil gives plain "Resume"; otherwise the end of the pause follows in
        // parentheses.
        menu << item(state.pausedUntil.isEmpty()
                         ? L("Reprendre", "Resume")
                         : L("Reprendre (en pause jusqu’à ", "Resume (paused until ") + state.pausedUntil + QLatin1Char(')'),
                     MenuAction::Resume);
    } else {
        // When not paused, the two pause lengths sit in a submenu instead of the Resume item.
        MenuEntry pause;
        pause.kind = MenuEntry::Kind::Submenu;
        pause.title = L("Pause", "Pause");
        pause.children << item(L("pendant 1 heure", "for 1 hour"), MenuAction::PauseHour)
                       << item(L("jusqu’à demain matin", "until tomorrow morning"), MenuAction::PauseMorning);
        menu << pause;
    }
    menu << separator()
         << item(state.accountTitle, MenuAction::ManageAccount)
         << separator();

    // The check mark mirrors state.loginEnabled; the item sends ToggleLogin either way.
    MenuEntry login = item(L("Lancer à l’ouverture de session", "Launch at login"), MenuAction::ToggleLogin);
    login.checkable = true;
    login.checked = state.loginEnabled;
    menu << login;

    MenuEntry language;
    language.kind = MenuEntry::Kind::Submenu;
    language.title = L("Langue", "Language");
    // Each choice carries its code, and it is checked when languePref equals that code, so an
    // unknown preference leaves none checked.
    const std::pair<QString, QString> choices[] = {
        {QStringLiteral("auto"), L("Automatique (langue du système)", "Automatic (system language)")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("en"), QStringLiteral("English")},
    };
    for (const auto &[code, title] : choices) {
        MenuEntry choice = item(title, MenuAction::ChooseLanguage);
        choice.code = code;
        choice.checkable = true;
        choice.checked = state.languePref == code;
        language.children << choice;
    }
    menu << language << separator() << item(L("Quitter", "Quit"), MenuAction::Quit);
    return menu;
}

// Reconnection is tested first and only matters with a session; without one the label is always
// the connect prompt.
QString accountTitle(bool french, const std::optional<QString> &sessionEmail, bool reconnectionRequired)
{
    if (sessionEmail && reconnectionRequired)
        return french ? QStringLiteral("⚠️ Reconnecter mon compte Quira…") : QStringLiteral("⚠️ Reconnect my Quira account…");
    if (sessionEmail)
        return (french ? QStringLiteral("Déconnecter le compte (") : QStringLiteral("Disconnect account (")) + *sessionEmail + QLatin1Char(')');
    return french ? QStringLiteral("Connecter mon compte Quira…") : QStringLiteral("Connect my Quira account…");
}

QUrl dashboardAddress(bool signedIn, bool french, const QString &languePref, quint16 port, const QString &siteURL)
{
    const QString code = french ? QStringLiteral("fr") : QStringLiteral("en");
    if (!signedIn)
        return QUrl(QStringLiteral("http://localhost:%1/index.html?lang=%2").arg(port).arg(code));
    QString address = siteURL + QStringLiteral("/dashboard.html");
    if (languePref != QLatin1String("auto"))
        address += QStringLiteral("?lang=") + code;
    return QUrl(address);
}
