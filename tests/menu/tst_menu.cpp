/*
 * Checks the tray menu at two levels: the plain entry list that menuModel derives from a
 * MenuState, and the Qt menu that StatusMenu::build makes from that list. Both are flattened into
 * the same text lines, so one expected list checks both. The other slots check four things: the
 * paused glyph, by counting amber pixels; the dashboard address chosen from sign-in state and
 * language; the account dialog's fields, buttons and email trimming; and the autostart entry's
 * quoting and its enable/disable round trip on a temporary path. Each slot named X_data supplies
 * the rows that QTest feeds to X one at a time.
 */
#include "menu/AccountDialog.h"
#include "platform/Autostart.h"
#include "MenuLines.h"
#include "menu/MenuModel.h"
#include "menu/StatusItem.h"
#include "menu/StatusMenu.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>

namespace {

// One line per entry: "title (✓)", "(off)" when disabled, "---" for
// a separator, submenu items indented.
QStringList describe(const QList<MenuEntry> &entries, const QString &indent = {})
{
    QStringList lines;
    for (const MenuEntry &e : entries) {
        // A separator yields only "---"; its title, shortcut and flags are never looked at.
        if (e.kind == MenuEntry::Kind::Separator) {
            lines << indent + QStringLiteral("---");
            continue;
        }
        QString line = indent + e.title;
        if (!e.shortcut.isEmpty())
            line += QStringLiteral(" [") + e.shortcut + QLatin1Char(']');
        // The check mark is appended before "(off)", so a checked, disabled entry reads "title (✓)
        // (off)", the same order the QMenu overload in MenuLines.h uses.
        if (e.checked)
            line += QStringLiteral(" (✓)");
        if (!e.enabled)
            line += QStringLiteral(" (off)");
        lines << line;
        // Children are recursed into unconditionally; a leaf adds nothing. Each level indents two
        // more spaces, so "  pendant 1 heure" is a child of "Pause".
        lines << describe(e.children, indent + QStringLiteral("  "));
    }
    return lines;
}

}

// QFETCH looks columns up by name and type, so each row's values must match the addColumn
// declarations of its _data slot exactly.
class TestMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty update string stands for no offer; account holds the title that accountTitle
    // computes for that row, and byPackage switches the update wording.
    void menuModel_data()
    {
        QTest::addColumn<bool>("french");
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("byPackage");
        // With "auto" stored, only the automatic item is checked, whatever the display language.
        QTest::newRow("French, signed out, auto")
            << true << QString() << accountTitle(true, std::nullopt, false) << false << "auto"
            << QStringList{"Scorer la dernière demi-heure", "Ouvrir le tableau de bord", "Pause", "  pendant 1 heure", "  jusqu’à demain matin", "---",
                           "Connecter mon compte Quira…", "---", "Lancer à l’ouverture de session", "Langue",
                           "  Automatique (langue du système) (✓)", "  Français", "  English", "---", "Quitter"} << false;
        // An update offer adds its line and a separator at the top, pushing every other item down
        // by two.
        QTest::newRow("English, update, reconnect, login on, en")
            << false << "1.4.2" << accountTitle(false, QStringLiteral("a@b.c"), true) << true << "en"
            << QStringList{"⬆️ Update available (1.4.2)…", "---", "Score the last half hour", "Open dashboard", "Pause", "  for 1 hour", "  until tomorrow morning", "---",
                           "⚠️ Reconnect my Quira account…", "---", "Launch at login (✓)", "Language",
                           "  Automatic (system language)", "  Français", "  English (✓)", "---", "Quit"} << false;
        // With byPackage set, the update line points at the package instead of showing a plain
        // "update available".
        QTest::newRow("French, update through the package manager")
            << true << "1.4.2" << accountTitle(true, std::nullopt, false) << false << "auto"
            << QStringList{"⬆️ Quira 1.4.2 disponible : mettez à jour le paquet quira…", "---",
                           "Scorer la dernière demi-heure", "Ouvrir le tableau de bord", "Pause", "  pendant 1 heure", "  jusqu’à demain matin", "---",
                           "Connecter mon compte Quira…", "---", "Lancer à l’ouverture de session", "Langue",
                           "  Automatique (langue du système) (✓)", "  Français", "  English", "---", "Quitter"} << true;
        QTest::newRow("English, update through the package manager")
            << false << "1.4.2" << accountTitle(false, std::nullopt, false) << false << "auto"
            << QStringList{"⬆️ Quira 1.4.2 available: update the quira package…", "---",
                           "Score the last half hour", "Open dashboard", "Pause", "  for 1 hour", "  until tomorrow morning", "---", "Connect my Quira account…", "---",
                           "Launch at login", "Language", "  Automatic (system language) (✓)", "  Français", "  English", "---", "Quit"} << true;
        QTest::newRow("French, signed in, fr")
            << true << QString() << accountTitle(true, QStringLiteral("léa@exemple.fr"), false) << false << "fr"
            << QStringList{"Scorer la dernière demi-heure", "Ouvrir le tableau de bord", "Pause", "  pendant 1 heure", "  jusqu’à demain matin", "---",
                           "Déconnecter le compte (léa@exemple.fr)", "---", "Lancer à l’ouverture de session", "Langue",
                           "  Automatique (langue du système)", "  Français (✓)", "  English", "---", "Quitter"} << false;
        // "FR" differs from "fr" only by case, yet no language item is checked: the stored choice
        // is matched case-sensitively, and an unmatched choice checks none.
        QTest::newRow("an unknown stored choice marks none")
            << false << QString() << accountTitle(false, std::nullopt, false) << false << "FR"
            << QStringList{"Score the last half hour", "Open dashboard", "Pause", "  for 1 hour", "  until tomorrow morning", "---", "Connect my Quira account…", "---",
                           "Launch at login", "Language", "  Automatic (system language)", "  Français", "  English", "---", "Quit"} << false;
    }
    void menuModel()
    {
        QFETCH(bool, french);
        QFETCH(QString, update);
        QFETCH(QString, account);
        QFETCH(bool, login);
        QFETCH(QString, language);
        QFETCH(QStringList, lines);
        QFETCH(bool, byPackage);
        // The aggregate relies on MenuState's member order; an empty update becomes nullopt, and
        // the three trailing members are left at false and empty.
        MenuState state{french, update.isEmpty() ? std::nullopt : std::optional<QString>(update), account, login, language, byPackage, false, {}, {}};
        const QList<MenuEntry> model = ::menuModel(state);
        QCOMPARE(describe(model), lines);

        // The Qt menu shows the same, and each item reports its own action.
        QList<std::pair<MenuAction, QString>> triggered;
        // Every triggered item reports its MenuAction and a code string through this callback, in
        // the order the items are triggered.
        QMenu *menu = StatusMenu::build(model, [&](MenuAction a, const QString &code) { triggered.append({a, code}); });
        // This call resolves to the QMenu* overload from MenuLines.h, so the built menu must read
        // exactly like the model.
        QCOMPARE(describe(menu), lines);
        StatusMenu::find(menu, MenuAction::ScoreNow)->trigger();
        // The language item is third from the end of the top level: Language, separator, Quit.
        QAction *languageMenu = menu->actions().at(menu->actions().size() - 3);
        // Index 2 of the submenu is English (after Automatic and Français), so it reports
        // ChooseLanguage with code "en".
        languageMenu->menu()->actions().at(2)->trigger();
        // ScoreNow carries no code, hence the empty string in the expected pair.
        QCOMPARE(triggered, (QList<std::pair<MenuAction, QString>>{{MenuAction::ScoreNow, {}}, {MenuAction::ChooseLanguage, "en"}}));
        // The account item shows exactly the title the row computed with accountTitle.
        QCOMPARE(StatusMenu::find(menu, MenuAction::ManageAccount)->text(), account);
        QCOMPARE(StatusMenu::find(menu, MenuAction::ToggleLogin)->isChecked(), login);
        delete menu;
    }

    // "Pause" follows "Open dashboard"; while paused, "Resume" takes its
    // place at the top level, with when the pause ends.
    void pauseMenu_data()
    {
        QTest::addColumn<bool>("french");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QStringList>("lines"); // the first four
        QTest::addColumn<QList<MenuAction>>("actions");
        QTest::newRow("running") << false << false
            << QStringList{"Score the last half hour", "Open dashboard", "Pause", "  for 1 hour"}
            << QList<MenuAction>{MenuAction::PauseHour, MenuAction::PauseMorning};
        QTest::newRow("paused") << false << true
            << QStringList{"Score the last half hour", "Open dashboard", "Resume (paused until 14:30)", "---"}
            << QList<MenuAction>{MenuAction::Resume};
        QTest::newRow("en pause") << true << true
            << QStringList{"Scorer la dernière demi-heure", "Ouvrir le tableau de bord", "Reprendre (en pause jusqu’à 14:30)", "---"}
            << QList<MenuAction>{MenuAction::Resume};
    }
    void pauseMenu()
    {
        QFETCH(bool, french);
        QFETCH(bool, paused);
        QFETCH(QStringList, lines);
        QFETCH(QList<MenuAction>, actions);
        // A default MenuState; only language, pause flag and pause end are set here.
        MenuState state;
        state.french = french;
        state.paused = paused;
        // pausedUntil is a preformatted string, shown verbatim inside the Resume title.
        state.pausedUntil = "14:30";
        QList<MenuAction> triggered;
        QMenu *menu = StatusMenu::build(::menuModel(state), [&](MenuAction a, const QString &) { triggered.append(a); });
        // Only the first four lines are compared: when running they end with Pause and its first
        // child; when paused, with Resume and a separator.
        QCOMPARE(describe(menu).mid(0, 4), lines);
        // The third top-level action is either the Pause submenu or the Resume item itself.
        QAction *third = menu->actions().at(2);
        // A submenu triggers each of its children in order (PauseHour, then PauseMorning); a plain
        // item triggers itself, so one expected list covers both rows.
        for (QAction *item : third->menu() ? third->menu()->actions() : QList<QAction *>{third})
            item->trigger();
        QCOMPARE(triggered, actions);
        delete menu;
    }

    // The paused icon: the glyph dimmed, with two amber bars across it.
    void pausedIcon()
    {
        // Both icons are rendered at 22 px, and their sizes are checked equal, so the pixel counts
        // cover the same area.
        const QImage resting = StatusItem::glyphIcon(StatusItem::resting).pixmap(22).toImage();
        const QImage paused = StatusItem::glyphIcon(StatusItem::resting, true).pixmap(22).toImage();
        QCOMPARE(paused.size(), resting.size());
        const auto amber = [](const QImage &image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // A pixel is amber when red > 200, 120 < green < 200 and blue < 90. For
                    // example, (255,170,0) counts; white fails on green ≥ 200; pure red fails on
                    // green ≤ 120. The bool adds 1 or 0.
                    count += c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 90;
                }
            return count;
        };
        // The resting glyph must hold no amber at all; the paused one needs more than 20 such
        // pixels, and the count is printed on failure.
        QCOMPARE(amber(resting), 0);
        QVERIFY2(amber(paused) > 20, qPrintable(QString::number(amber(paused))));
    }

    // Only a shortcut that works from anywhere is shown, on "Score the last half hour".
    void shortcuts()
    {
        MenuState state;
        state.french = false;
        const auto shortcutsOf = [](const QList<MenuEntry> &entries) {
            QStringList shown;
            for (const MenuEntry &entry : entries)
                if (!entry.shortcut.isEmpty())
                    shown << entry.title + '=' + entry.shortcut;
            return shown;
        };
        // With no panel shortcut set, no entry anywhere in the model carries a shortcut.
        QCOMPARE(shortcutsOf(::menuModel(state)), QStringList());
        state.panelShortcut = "Ctrl+Alt+Q";
        // Once set, the shortcut appears on the score entry only.
        QCOMPARE(shortcutsOf(::menuModel(state)), QStringList{"Score the last half hour=Ctrl+Alt+Q"});
    }

    void dashboardAddress_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("french");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("address");
        // Signed out, the address is the local server on the given port and always carries lang;
        // "auto" with French resolves to fr.
        QTest::newRow("signed out, French") << false << true << "auto" << "http://localhost:8787/index.html?lang=fr";
        QTest::newRow("signed out, English") << false << false << "en" << "http://localhost:8787/index.html?lang=en";
        // Signed in with "auto", the site address has no lang query; an explicit choice adds it.
        QTest::newRow("signed in, auto") << true << true << "auto" << "https://quira.app/dashboard.html";
        QTest::newRow("signed in, fr") << true << true << "fr" << "https://quira.app/dashboard.html?lang=fr";
        QTest::newRow("signed in, en") << true << false << "en" << "https://quira.app/dashboard.html?lang=en";
    }
    void dashboardAddress()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, french);
        QFETCH(QString, language);
        QFETCH(QString, address);
        // Port and site are passed in, so the expected addresses are fixed strings.
        QCOMPARE(::dashboardAddress(signedIn, french, language, 8787, QStringLiteral("https://quira.app")).toString(), address);
    }

    void accountDialog()
    {
        // A fresh dialog for each language, so nothing typed in one pass carries into the next.
        for (const bool french : {true, false}) {
            AccountDialog dialog(french);
            QCOMPARE(dialog.emailField()->placeholderText(), french ? QStringLiteral("ton@exemple.fr") : QStringLiteral("you@example.com"));
            QCOMPARE(dialog.passwordField()->placeholderText(), french ? QStringLiteral("mot de passe") : QStringLiteral("password"));
            QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Password);
            // The two fields are 280×24 and sit 34 px apart vertically.
            QCOMPARE(dialog.emailField()->geometry(), QRect(0, 4, 280, 24));
            QCOMPARE(dialog.passwordField()->geometry(), QRect(0, 38, 280, 24));
            // The expected order below (log in, other sign-in, cancel) relies on findChildren
            // returning the buttons in creation order; buttons[0] is the log-in button and must be
            // the default.
            const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
            QStringList titles;
            for (QPushButton *b : buttons)
                titles << b->text();
            const QStringList expected = french ? QStringList{"Se connecter", "Continuer avec Google", "Annuler"}
                                                  : QStringList{"Log in", "Continue with Google", "Cancel"};
            QCOMPARE(titles, expected);
            QVERIFY(buttons[0]->isDefault());

            // Surrounding spaces and tabs are typed into both fields to show the email is trimmed
            // while the password is not.
            dialog.emailField()->setText(QStringLiteral(" \tlea@exemple.fr\t "));
            dialog.passwordField()->setText(QStringLiteral("  secret  "));
            // The dialog is shown before the click, so the mouse event goes to a visible button.
            dialog.show();
            QTest::mouseClick(buttons[0], Qt::LeftButton);
            // The log-in button closes the dialog with the LogIn answer as its result.
            QCOMPARE(dialog.result(), int(AccountDialog::LogIn));
            QCOMPARE(dialog.email(), QStringLiteral("lea@exemple.fr"));
            QCOMPARE(dialog.password(), QStringLiteral("  secret  "));
        }
    }

    // Every Unicode space separator and the tab go; line breaks and
    // invisible characters of other kinds stay.
    void trimmedEmail_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        // Only leading and trailing space separators and tabs are removed.
        QTest::newRow("spaces and tabs") << " \t a@b\t " << "a@b";
        QTest::newRow("no-break space pasted from a page") << "\u00A0a@b\u00A0" << "a@b";
        QTest::newRow("narrow no-break and em spaces") << "\u202F\u2003a@b\u2009" << "a@b";
        QTest::newRow("ideographic space") << "\u3000a@b\u3000" << "a@b";
        // Inner spaces, the no-break one included, are kept.
        QTest::newRow("inner spaces kept") << " a\u00A0@ b " << "a\u00A0@ b";
        // Nothing is trimmed here: the trimming stops at the newline at each end, so the spaces
        // beside it stay too.
        QTest::newRow("line breaks kept") << "\n a@b \n" << "\n a@b \n";
        // A zero-width space is a format character, not a space separator, so it stays.
        QTest::newRow("zero-width space kept") << "\u200Ba@b" << "\u200Ba@b";
    }
    void trimmedEmail()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QCOMPARE(AccountDialog::trimmedEmail(typed), sent);
    }

    void autostartExecQuoting_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << "/usr/bin/quira";
        QTest::newRow("spaces") << "/home/léa/My Apps/Quira.app/Contents/MacOS/Quira";
        // Quote, backtick, dollar, backslash and percent all need escaping in the entry's Exec
        // value.
        QTest::newRow("reserved characters") << "/tmp/a\"b`c$d\\e%f/quira";
    }
    void autostartExecQuoting()
    {
        QFETCH(QString, executable);
        // The value must open with a double quote, and parsing it back must give exactly one
        // argument equal to the original path.
        const QString value = Autostart::execValue(executable);
        QVERIFY(value.startsWith(QLatin1Char('"')));
        QCOMPARE(Autostart::execArguments(value), QStringList{executable});
    }

    void autostartRoundTrip()
    {
        QTemporaryDir home;
        // The config/autostart folders do not exist in the fresh temporary directory; enable
        // succeeding and the file then opening shows they get created.
        const QString entry = home.filePath(QStringLiteral("config/autostart/quira.desktop"));
        const QString me = QCoreApplication::applicationFilePath();
        // No file yet, so not enabled.
        QVERIFY(!Autostart::isEnabled(entry, me));
        QVERIFY(Autostart::enable(entry, me));
        QVERIFY(Autostart::isEnabled(entry, me));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        // The entry carries keys for desktop environments that start programs after the panel or
        // need a tray.
        QVERIFY(text.contains("X-KDE-autostart-after=panel"));
        QVERIFY(text.contains("X-LXQt-Need-Tray=true"));

        // Another program's entry, a hidden one, one switched off for GNOME: not ours, not on.
        QVERIFY(!Autostart::isEnabled(entry, QStringLiteral("/usr/bin/true")));
        // Each pass rewrites the original text with one off marker in place of the enabled line,
        // so each marker is tested alone. This relies on enable having written
        // "X-GNOME-Autostart-enabled=true" literally.
        for (const QByteArray &off : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(text).replace("X-GNOME-Autostart-enabled=true", off));
            file.close();
            QVERIFY(!Autostart::isEnabled(entry, me));
        }
        // disable removes the file and still reports success when it is already gone.
        QVERIFY(Autostart::disable(entry));
        QVERIFY(!QFile::exists(entry));
        QVERIFY(Autostart::disable(entry)); // already off
    }
};

// QTEST_MAIN creates a QApplication, which the menus and the dialog need.
QTEST_MAIN(TestMenu)
#include "tst_menu.moc"
