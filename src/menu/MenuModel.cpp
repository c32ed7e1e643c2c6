#include "menu/MenuModel.h"

namespace {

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
    const auto L = [&](const char *fr, const char *en) { return QString::fromUtf8(state.francais ? fr : en); };
    QList<MenuEntry> menu;
    if (state.majVersion && state.majParPaquet) {
        menu << item(QStringLiteral("⬆️ Quira ") + *state.majVersion
                         + L(" disponible : mettez à jour le paquet quira…", " available: update the quira package…"),
                     MenuAction::TelechargerMaj)
             << separator();
    } else if (state.majVersion) {
        menu << item(L("⬆️ Mise à jour disponible (", "⬆️ Update available (") + *state.majVersion + QStringLiteral(")…"),
                     MenuAction::TelechargerMaj)
             << separator();
    }
    menu << item(L("Scorer la dernière demi-heure", "Score the last half hour"), MenuAction::ScoreNow, QStringLiteral("Ctrl+S"))
         << item(L("Ouvrir le tableau de bord", "Open dashboard"), MenuAction::OpenDash, QStringLiteral("Ctrl+O"));

    MenuEntry pause;
    pause.kind = MenuEntry::Kind::Submenu;
    pause.title = L("Pause", "Pause");
    MenuEntry resume = item(L("Reprendre", "Resume"), MenuAction::Resume);
    resume.enabled = state.paused;
    pause.children << item(L("pendant 1 heure", "for 1 hour"), MenuAction::PauseHour)
                   << item(L("jusqu’à demain matin", "until tomorrow morning"), MenuAction::PauseMorning) << resume;
    menu << pause
         << separator()
         << item(state.titreCompte, MenuAction::GererCompte)
         << separator();

    MenuEntry login = item(L("Lancer à l’ouverture de session", "Launch at login"), MenuAction::ToggleLogin);
    login.checkable = true;
    login.checked = state.loginEnabled;
    menu << login;

    MenuEntry langue;
    langue.kind = MenuEntry::Kind::Submenu;
    langue.title = L("Langue", "Language");
    const std::pair<QString, QString> choices[] = {
        {QStringLiteral("auto"), L("Automatique (langue du système)", "Automatic (system language)")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("en"), QStringLiteral("English")},
    };
    for (const auto &[code, title] : choices) {
        MenuEntry choice = item(title, MenuAction::ChangerLangue);
        choice.code = code;
        choice.checkable = true;
        choice.checked = state.languePref == code;
        langue.children << choice;
    }
    menu << langue << separator() << item(L("Quitter", "Quit"), MenuAction::Quit, QStringLiteral("Ctrl+Q"));
    return menu;
}

QString titreCompte(bool francais, const std::optional<QString> &sessionEmail, bool reconnexionRequise)
{
    if (sessionEmail && reconnexionRequise)
        return francais ? QStringLiteral("⚠️ Reconnecter mon compte Quira…") : QStringLiteral("⚠️ Reconnect my Quira account…");
    if (sessionEmail)
        return (francais ? QStringLiteral("Déconnecter le compte (") : QStringLiteral("Disconnect account (")) + *sessionEmail + QLatin1Char(')');
    return francais ? QStringLiteral("Connecter mon compte Quira…") : QStringLiteral("Connect my Quira account…");
}

QUrl dashboardAddress(bool signedIn, bool francais, const QString &languePref, quint16 port, const QString &siteURL)
{
    const QString code = francais ? QStringLiteral("fr") : QStringLiteral("en");
    if (!signedIn)
        return QUrl(QStringLiteral("http://localhost:%1/index.html?lang=%2").arg(port).arg(code));
    QString address = siteURL + QStringLiteral("/dashboard.html");
    if (languePref != QLatin1String("auto"))
        address += QStringLiteral("?lang=") + code;
    return QUrl(address);
}
