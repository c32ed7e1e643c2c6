// The tray menu and the account dialog through the application object, on the
// offscreen platform, with the shared account pointed at the stand-in backend
// over 127.0.0.1: the menu follows the account, the language and an available
// update; the dashboard, launch-at-login and account actions do what they say.
#include "menu/AccountDialog.h"
#include "app/AppDelegate.h"
#include "platform/Autostart.h"
#include "platform/Preferences.h"
#include "sync/CompteSync.h"
#include "app/Globals.h"
#include "platform/Language.h"
#include "MenuLines.h"
#include "update/SelfUpdate.h"
#include "sync/AgreedCopy.h"
#include "sync/SessionFile.h"
#include "StandInBackend.h"
#include "menu/StatusItem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace std::chrono_literals;

// These titles are French because each test stores the "auto" choice, and the menus under it come
// out in French, as accountItemFollowsTheAccount shows.
static const QString kConnect = QStringLiteral("Connecter mon compte Quira…");
static const QString kReconnect = QStringLiteral("⚠️ Reconnecter mon compte Quira…");
// The signed-in account title names the account's email.
static QString disconnectTitle(const QString &email) { return "Déconnecter le compte (" + email + ")"; }

// The tests hold no pointer to the message boxes and dialogs the application opens, so they find
// them here: visible top-level widgets of the given type, filtered by object name unless the name
// is empty.
template<typename Widget>
static QList<Widget *> visibleTopLevels(const QString &objectName = {})
{
    QList<Widget *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *typed = qobject_cast<Widget *>(w); typed && typed->isVisible()
                                                      && (objectName.isEmpty() || typed->objectName() == objectName))
            found << typed;
    return found;
}

// Port 0 lets the system pick a free port; the probe is destroyed on return, releasing the port
// for the application's local server.
static quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// m_config lives for the whole run; the backend, directories, globals and delegate are rebuilt in
// init and torn down in cleanup for each test.
class TestMenuApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config; // XDG_CONFIG_HOME for the whole run: the language choice and the autostart entry
    // Per test: the data folder and the runtime folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInBackend> m_backend;
    // Rebuilt in each init from the edited environment.
    Globals m_globals;
    std::unique_ptr<AppDelegate> m_delegate;
    // Every address the application asks to open in a browser, collected here instead of launching
    // one.
    QList<QUrl> m_opened;

    // An application object with its status item and first menu; `launch`
    // runs the whole launch routine instead.
    void makeDelegate(ScoringDurations durations = {.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms},
                      bool launch = false, const QString &launchAction = {})
    {
        // With launch set, applicationDidFinishLaunching builds the status item and menu itself
        // and runs the rest of the launch (such as the launch-at-login question); otherwise only
        // the item and the first menu are built.
        AppSettings settings;
        settings.durations = durations;
        settings.openInBrowser = [this](const QUrl &url) { m_opened << url; };
        settings.launchAction = launchAction;
        // Assigning a new delegate destroys the previous one first.
        m_delegate = std::make_unique<AppDelegate>(m_globals, std::move(settings));
        if (launch) {
            m_delegate->applicationDidFinishLaunching();
            return;
        }
        tray().createStatusItem();
        tray().construireMenu();
    }

    TrayController &tray() const { return m_delegate->tray(); }
    AccountFlow &account() const { return m_delegate->accountFlow(); }
    QMenu *menu() const { return tray().statusItem()->menu(); }
    // Empty when no account item exists.
    QString accountTitle() const { return tray().compteItem() ? tray().compteItem()->text() : QString(); }
    QString sessionPath() const { return m_globals.sessionFileURL; }

    // A session for u-1 as an earlier run would have left it.
    void storeSession(const QString &email = "a@x")
    {
        // Adds the user and writes a session file with a fresh refresh token, so the application
        // starts signed in without any sign-in request.
        m_backend->addUser(email, "pw", "u-1");
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", email}));
    }

    // The backend refuses the stored refresh token, as it does once the
    // session was revoked elsewhere.
    void requireReconnection()
    {
        // Only the refresh-token grant is answered with 401 invalid_grant; nullopt lets the
        // backend handle every other request as usual.
        m_backend->script = [](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.target.endsWith("grant_type=refresh_token"))
                return BackendResponse{401, "{\"error\":\"invalid_grant\"}"};
            return std::nullopt;
        };
        std::optional<bool> pushed;
        // The push needs a token, so it is what sends the refused refresh; it fails and leaves the
        // sync asking for reconnection.
        m_delegate->accountSync().pousser([&](bool ok) { pushed = ok; });
        QTRY_VERIFY(pushed.has_value());
        QVERIFY(!*pushed);
        QVERIFY(m_delegate->accountSync().reconnexionRequise());
        // The script is cleared so later requests reach the backend normally.
        m_backend->script = {};
    }

    // An application object whose account is "signed out", "signed in" or
    // "reconnection required", its menu built for that state.
    void enterState(const QString &state)
    {
        // Every state except "signed out" starts from a stored session.
        if (state != "signed out")
            storeSession();
        makeDelegate();
        if (state == "reconnection required") {
            requireReconnection();
            tray().construireMenu(); // what the launch's account-change observer does
        }
    }

    QPushButton *dialogButton(AccountDialog::Answer answer) const
    {
        // Buttons are found by object name "answer<N>", where N is the Answer value as an integer.
        return account().accountDialog()->findChild<QPushButton *>(QString("answer%1").arg(int(answer)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The launch looks for a tray on the session bus: never start one here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        QVERIFY(m_config.isValid());
        // Set before any delegate exists, so the language choice and the autostart entry land in
        // the temporary folder that toggleLogin checks.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Asked by the tests of that question alone.
        Preferences::setValue("quira-login-asked", "asked");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The runtime folder is fresh for each test and gets owner-only permissions, the mode the
        // XDG base directory rules require.
        qputenv("XDG_RUNTIME_DIR", m_dir->filePath("run").toUtf8());
        QDir().mkpath(m_dir->filePath("run"));
        QFile::setPermissions(m_dir->filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The backend takes the build's publishable key; it also serves the
        // maker's site (the update manifest, the online dashboard's address).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The key comes from the same environment the application reads, so the backend accepts
        // what the application sends.
        m_backend = std::make_unique<StandInBackend>(Globals::fromEnvironment(env, QDir::currentPath()).supabaseAnonKey.toUtf8());
        // With no port given, the backend picks its own.
        QVERIFY(m_backend->listen());
        // The data folder, backend, site and local server port all point at this run's own
        // resources; the port is a free one, which openDash checks differs from 8787.
        env.insert("QUIRA_DIR", m_dir->filePath("data"));
        env.insert("QUIRA_BACKEND_URL", m_backend->url());
        env.insert("QUIRA_SITE_URL", m_backend->url());
        env.insert("QUIRA_PORT", QString::number(freePort()));
        m_globals = Globals::fromEnvironment(env, QDir::currentPath());
        QDir().mkpath(m_globals.appSupportDir);
        // The data file exists before any delegate reads it.
        DataStore(m_globals.dataFileURL, m_globals.defaultCats).ensureDataFile(m_globals.legacyDataPath);
        // Every test starts from the automatic language choice.
        saveLanguage("auto");
        m_opened.clear();
    }

    void cleanup()
    {
        // The delegate is destroyed before the backend and the directories it uses.
        m_delegate.reset();
        // Message boxes and account dialogs left open by a test are deleted, so the next test's
        // visibleTopLevels starts empty.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) || qobject_cast<AccountDialog *>(w))
                delete w;
        m_backend.reset();
        m_dir.reset();
        // m_config outlives each test, so the language choice and the autostart entry are reset by
        // hand.
        saveLanguage("auto");
        QFile::remove(Autostart::entryPath());
    }

    // ---- The menu follows the account and the language ----

    void accountItemFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::newRow("signed out") << "signed out" << kConnect;
        QTest::newRow("signed in") << "signed in" << disconnectTitle("a@x");
        QTest::newRow("reconnection required") << "reconnection required" << kReconnect;
    }
    void accountItemFollowsTheAccount()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        enterState(state);
        QVERIFY(menu());
        // The menu shown holds the tray's current account item.
        QVERIFY(menu()->actions().contains(tray().compteItem()));
        QCOMPARE(accountTitle(), title);
        // Apart from the account title, the menu is the same in all three states.
        QCOMPARE(describe(menu()), (QStringList{"Scorer la dernière demi-heure", "Ouvrir le tableau de bord", "Pause", "  pendant 1 heure", "  jusqu’à demain matin", "---", title,
                                                "---", "Lancer à l’ouverture de session", "Langue",
                                                "  Automatique (langue du système) (✓)", "  Français", "  English", "---",
                                                "Quitter"}));
    }

    // Started through the desktop entry's "Open dashboard" while no copy
    // runs: the dashboard opens once the launch is done.
    void openDashboardAtLaunch()
    {
        // The launch action "open-dashboard" makes the launch open the dashboard once it has built
        // the status item.
        makeDelegate({.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms}, true, "open-dashboard");
        QVERIFY(tray().statusItem());
        // Exactly one address is opened: the signed-out local dashboard in French for "auto".
        QCOMPARE(m_opened, QList<QUrl>{dashboardAddress(false, true, "auto", m_globals.serverPort, m_globals.siteURL)});
    }

    // The launch listens for account changes: a Google sign-in completing in
    // the browser, then the backend refusing the stored session.
    void accountChangesRebuildTheMenu()
    {
        makeDelegate({.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms}, true);
        QVERIFY(tray().statusItem());
        QCOMPARE(accountTitle(), kConnect);

        // The QPointer goes null once the old menu is deleted.
        QPointer<QMenu> before = menu();
        m_backend->addUser("g@x", "pw", "u-1");
        std::optional<bool> stored;
        // This opens the sign-in page through openInBrowser; the backend then visits that page as
        // user u-1 and returns the redirect whose query carries the code.
        m_delegate->accountSync().ouvrirConnexionGoogle(); // the browser comes back with a code
        m_backend->googleUserId = "u-1";
        const QString code = QUrlQuery(m_backend->browseSignInPage(m_opened.last())).queryItemValue("code");
        // The code exchange stores the session as g@x, which is u-1 here.
        m_delegate->accountSync().terminerGoogle(code, [&](bool ok) { stored = ok; });
        QTRY_VERIFY(stored.has_value());
        QVERIFY(*stored);
        // The account change rebuilt the menu with a new title.
        QVERIFY(menu() != before);
        QCOMPARE(accountTitle(), disconnectTitle("g@x"));
        QTRY_VERIFY(!before); // the old menu goes with its items

        before = menu();
        QTest::qWait(100); // let the sign-in's merge and push settle first
        m_delegate->accountSync().deconnecter(); // empties the token cache; the session file comes back below
        QVERIFY(SessionFile::write(sessionPath(), {m_backend->issueRefreshToken("u-1"), "u-1", "g@x"}));
        requireReconnection();
        QVERIFY(menu() != before);
        QCOMPARE(accountTitle(), kReconnect);
    }

    void languageChangeRebuildsTheMenu()
    {
        makeDelegate();
        QPointer<QMenu> before = menu();
        // A value that is not a string is ignored: the menu is not rebuilt and the choice stays
        // "auto".
        tray().changerLangue(QVariant(42)); // not a language code: nothing happens
        QCOMPARE(menu(), before.data());
        QCOMPARE(languePref(), QString("auto"));

        // A valid code stores the choice and rebuilds the menu in that language.
        tray().changerLangue(QString("en"));
        QVERIFY(menu() != before);
        QCOMPARE(languePref(), QString("en"));
        QCOMPARE(describe(menu()), (QStringList{"Score the last half hour", "Open dashboard", "Pause", "  for 1 hour", "  until tomorrow morning", "---",
                                                "Connect my Quira account…", "---", "Launch at login", "Language",
                                                "  Automatic (system language)", "  Français", "  English (✓)", "---",
                                                "Quit"}));

        // Back through the menu itself: the language items carry their codes.
        const QList<QAction *> languages = menu()->actions().at(7)->menu()->actions();
        // Top-level index 7 is Language (score, dashboard, pause, separator, account, separator,
        // launch at login); item 1 of its submenu is Français.
        languages.at(1)->trigger();
        QCOMPARE(languePref(), QString("fr"));
        QCOMPARE(accountTitle(), kConnect);
        // The rebuilt menu marks Français.
        QVERIFY(menu()->actions().at(7)->menu()->actions().at(1)->isChecked());
    }

    // ---- The dashboard ----

    void openDash_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("address"); // "<port>" and "<site>" stand for this run's
        QTest::newRow("signed out, auto") << false << "auto" << "http://localhost:<port>/index.html?lang=fr";
        QTest::newRow("signed out, en") << false << "en" << "http://localhost:<port>/index.html?lang=en";
        QTest::newRow("signed in, auto") << true << "auto" << "<site>/dashboard.html";
        QTest::newRow("signed in, fr") << true << "fr" << "<site>/dashboard.html?lang=fr";
        QTest::newRow("signed in, en") << true << "en" << "<site>/dashboard.html?lang=en";
    }
    void openDash()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, choice);
        QFETCH(QString, address);
        // The placeholders become this run's local port and backend address.
        address.replace("<port>", QString::number(m_globals.serverPort)).replace("<site>", m_globals.siteURL);
        // A port other than 8787 shows the address is built from the configured port.
        QVERIFY(m_globals.serverPort != 8787);
        if (signedIn)
            storeSession();
        saveLanguage(choice);
        makeDelegate();

        // Through the menu's own item.
        QAction *item = menu()->actions().at(1);
        // With no update offer, index 1 is the dashboard item.
        item->trigger();
        QCOMPARE(m_opened, QList<QUrl>{QUrl(address)});
        if (signedIn) {
            // Signed in, opening the dashboard sends exactly one POST to the data route, which
            // creates u-1's row.
            QTRY_COMPARE(m_backend->requestsTo("/rest/v1/donnees", "POST").size(), 1);
            QVERIFY(m_backend->row("u-1").has_value());
        } else {
            // Signed out, no request at all reaches the backend within 100 ms.
            QTest::qWait(100);
            QCOMPARE(m_backend->requests.size(), 0);
        }
    }

    // ---- Launch at login ----

    void toggleLogin()
    {
        // The entry lives under XDG_CONFIG_HOME, which initTestCase pointed at m_config.
        const QString entry = m_config.filePath("autostart/quira.desktop");
        makeDelegate();
        // The default settings resolve to that same path.
        QCOMPARE(AppSettings().autostartEntry, entry);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!tray().loginItem()->isChecked());

        // Triggering the item writes the entry, and both the item and a rebuilt menu agree with
        // what is on disk.
        tray().loginItem()->trigger();
        QVERIFY(QFile::exists(entry));
        QVERIFY(tray().loginItem()->isChecked());
        QVERIFY(Autostart::isEnabled(entry, AppSettings().autostartExecutable));
        tray().construireMenu();
        QVERIFY(tray().loginItem()->isChecked());

        // Triggering again removes the entry; the rebuilt menu again reads the disk.
        tray().loginItem()->trigger();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!tray().loginItem()->isChecked());
        tray().construireMenu();
        QVERIFY(!tray().loginItem()->isChecked());
    }

    // The first launch asks once whether to start at login; the answer
    // (closing the question included) is kept, and the item shows it.
    void launchAtLoginAskedOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("yes") << "Lancer à l’ouverture de session" << true;
        QTest::newRow("not now") << "Pas maintenant" << false;
        // An empty answer stands for closing the question without a button.
        QTest::newRow("closed") << "" << false;
    }
    void launchAtLoginAskedOnce()
    {
        QFETCH(QString, answer);
        QFETCH(bool, enabled);
        // The flag is cleared so this launch asks; it is restored at the end.
        Preferences::setValue("quira-login-asked", QString());
        makeDelegate({.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms}, true);
        QList<QMessageBox *> questions = visibleTopLevels<QMessageBox>("launchAtLoginQuestion");
        // Exactly one question is shown.
        QCOMPARE(questions.size(), 1);
        QMessageBox *question = questions.first();
        QCOMPARE(question->text(), QString("Lancer Quira à l’ouverture de session ?"));
        if (answer.isEmpty()) {
            question->close();
        } else {
            QPushButton *button = nullptr;
            // Buttons are matched by their visible text.
            for (QAbstractButton *b : question->buttons())
                if (b->text() == answer)
                    button = qobject_cast<QPushButton *>(b);
            QVERIFY(button);
            button->click();
        }
        // Whichever answer was given, the question goes away.
        QTRY_VERIFY(visibleTopLevels<QMessageBox>("launchAtLoginQuestion").isEmpty());
        // The entry on disk and the item both reflect the answer.
        QCOMPARE(Autostart::isEnabled(Autostart::entryPath(), AppSettings().autostartExecutable), enabled);
        QCOMPARE(tray().loginItem()->isChecked(), enabled);

        // Never asked again, whatever the item says later.
        if (enabled)
            tray().toggleLogin();
        m_delegate.reset();
        makeDelegate({.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms}, true);
        QVERIFY(visibleTopLevels<QMessageBox>("launchAtLoginQuestion").isEmpty());
        // Restored for the tests that follow.
        Preferences::setValue("quira-login-asked", "asked");
    }

    // Launch at login already on: nothing to ask.
    void launchAtLoginOnNotAsked()
    {
        Preferences::setValue("quira-login-asked", QString());
        // The entry is enabled before a launch with the flag cleared.
        QVERIFY(Autostart::enable(Autostart::entryPath(), AppSettings().autostartExecutable));
        makeDelegate({.firstPanel = 1h, .autoClose = 60s, .checkMark = 300ms}, true);
        QVERIFY(visibleTopLevels<QMessageBox>("launchAtLoginQuestion").isEmpty());
        Preferences::setValue("quira-login-asked", "asked");
    }

    // The item shows what was asked; the next menu shows what is on disk.
    void toggleLoginThatCannotWrite()
    {
        // A plain file stands where the autostart folder should be, so the entry cannot be
        // written.
        QDir(m_config.filePath("autostart")).removeRecursively();
        QFile blocker(m_config.filePath("autostart")); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        makeDelegate();
        tray().toggleLogin();
        // The item shows the requested state right after the toggle, even though the write failed.
        QVERIFY(tray().loginItem()->isChecked());
        tray().construireMenu();
        // The rebuilt menu reads the disk and shows it off.
        QVERIFY(!tray().loginItem()->isChecked());
        // Removed so later tests can write the entry again.
        QVERIFY(QFile::remove(m_config.filePath("autostart")));
    }

    // ---- The account item ----

    void signedInSignsOutAtOnce()
    {
        storeSession();
        makeDelegate();
        QPointer<QMenu> before = menu();
        // Signed in, the account item signs out directly: no dialog is shown, the session file is
        // removed, and the menu is rebuilt.
        tray().compteItem()->trigger();
        QVERIFY(!account().accountDialog());
        QVERIFY(visibleTopLevels<QDialog>().isEmpty());
        QVERIFY(!QFile::exists(sessionPath()));
        QVERIFY(menu() != before);
        QCOMPARE(accountTitle(), kConnect);
    }

    void dialogOpensOnceAndCancelChangesNothing_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::newRow("signed out") << "signed out" << kConnect;
        QTest::newRow("reconnection required") << "reconnection required" << kReconnect;
    }
    void dialogOpensOnceAndCancelChangesNothing()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        enterState(state);
        // A snapshot of the session file (empty when there is none), compared after cancelling.
        const QByteArray sessionBefore = [this] {
            QFile f(sessionPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const qsizetype requestsBefore = m_backend->requests.size();

        tray().compteItem()->trigger();
        QPointer<AccountDialog> dialog = account().accountDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->emailField()->text().isEmpty());
        QVERIFY(dialog->passwordField()->text().isEmpty());

        // A second request reuses the open dialog rather than opening another.
        account().gererCompte();
        QCOMPARE(account().accountDialog(), dialog.data());
        QCOMPARE(visibleTopLevels<AccountDialog>().size(), 1);

        // Cancelling deletes the dialog (the QPointer goes null) and sends nothing within 100 ms.
        dialogButton(AccountDialog::Cancel)->click();
        QTRY_VERIFY(!dialog);
        QTest::qWait(100);
        QCOMPARE(m_backend->requests.size(), requestsBefore);
        QVERIFY(visibleTopLevels<QMessageBox>().isEmpty());
        QFile f(sessionPath());
        // No alert is shown, the session file is byte for byte unchanged, the title stays, and the
        // status icon rests.
        QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), sessionBefore);
        QCOMPARE(accountTitle(), title);
        QCOMPARE(tray().statusItem()->title(), StatusItem::resting);
    }

    void failedSignIn()
    {
        // The user exists, but the password typed below does not match.
        m_backend->addUser("a@x", "pw", "u-1");
        makeDelegate();
        account().gererCompte();
        QVERIFY(account().accountDialog());
        account().accountDialog()->emailField()->setText("a@x");
        account().accountDialog()->passwordField()->setText("wrong");
        dialogButton(AccountDialog::LogIn)->click();

        // The failure shows one alert, named "connexionImpossible", whose informative text is
        // checked word for word.
        QTRY_COMPARE(visibleTopLevels<QMessageBox>("connexionImpossible").size(), 1);
        QMessageBox *alert = visibleTopLevels<QMessageBox>("connexionImpossible").first();
        QCOMPARE(alert->text(), QString("Connexion impossible"));
        QCOMPARE(alert->informativeText(), QString("Invalid login credentials"));
        // After a further 200 ms, still only that one message box is open.
        QTest::qWait(200);
        QCOMPARE(visibleTopLevels<QMessageBox>().size(), 1);
        QCOMPARE(accountTitle(), kConnect);
        QVERIFY(!QFile::exists(sessionPath()));
        QCOMPARE(tray().statusItem()->title(), StatusItem::resting);

        // While the alert is shown, the account item brings it forward instead
        // of opening a second window.
        account().gererCompte();
        // The account item brings the alert forward instead of opening the dialog.
        QVERIFY(!account().accountDialog());
        QCOMPARE(visibleTopLevels<QMessageBox>().size(), 1);
    }

    void successfulSignIn_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("reconnection required") << "reconnection required";
    }
    void successfulSignIn()
    {
        QFETCH(QString, state);
        m_backend->addUser("b@x", " p w ", "u-2"); // a password with spaces is sent as typed
        enterState(state);
        account().gererCompte();
        QVERIFY(account().accountDialog());
        // The email's surrounding spaces and tabs are trimmed away, while the password must arrive
        // exactly as typed to match.
        account().accountDialog()->emailField()->setText(" \t b@x\t  ");
        account().accountDialog()->passwordField()->setText(" p w ");
        dialogButton(AccountDialog::LogIn)->click();

        // The status icon shows success, then returns to resting within 3 s.
        QTRY_COMPARE_WITH_TIMEOUT(tray().statusItem()->title(), StatusItem::success, 5000);
        QCOMPARE(accountTitle(), disconnectTitle("b@x"));
        QCOMPARE(SessionFile::read(sessionPath())->email, QString("b@x"));
        QCOMPARE(SessionFile::read(sessionPath())->userId, QString("u-2"));
        // Periodic pulls start once signed in.
        QVERIFY(m_delegate->accountSync().pullTimerStarted());
        QTRY_COMPARE_WITH_TIMEOUT(tray().statusItem()->title(), StatusItem::resting, 3000);
        QVERIFY(visibleTopLevels<QMessageBox>().isEmpty());
        QVERIFY(!account().accountDialog());
        // The merge that follows the sign-in reaches the new account.
        QTRY_VERIFY(m_backend->row("u-2").has_value());
        // A rebuilt menu keeps the signed-in title.
        tray().construireMenu();
        QCOMPARE(accountTitle(), disconnectTitle("b@x"));
    }

    // Signing in to another account than the one the data file agreed with
    // asks first; only "add" sends this machine's answers to the new account.
    void signInToAnotherAccountAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("added");
        QTest::newRow("add") << "Ajouter les réponses de cette machine à b@x" << true;
        QTest::newRow("keep aside") << "Les garder de côté" << false;
    }
    void signInToAnotherAccountAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, added);
        m_backend->addUser("b@x", "pw", "u-2");
        // One answer written on this machine.
        const QByteArray mine = R"({"categories":[],"days":{"2026-12-01":{"0700":{"c":"this machine"}}}})";
        QFile file(m_globals.dataFileURL);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mine);
        file.close();
        // The agreed copy says this data file last agreed with u-1, so signing in as u-2 counts as
        // a switch to another account.
        QVERIFY(AgreedCopy::write(AgreedCopy::pathBeside(m_globals.dataFileURL),
                                  {"u-1", "2026-12-01T07:00:00.000000+00:00", QJsonDocument::fromJson(mine).object()}));
        makeDelegate();
        account().gererCompte();
        account().accountDialog()->emailField()->setText("b@x");
        account().accountDialog()->passwordField()->setText("pw");
        dialogButton(AccountDialog::LogIn)->click();

        QTRY_COMPARE_WITH_TIMEOUT(visibleTopLevels<QMessageBox>("accountSwitchQuestion").size(), 1, 5000);
        QMessageBox *question = visibleTopLevels<QMessageBox>("accountSwitchQuestion").first();
        // Nothing has been written to the new account while the question is open.
        QVERIFY(!m_backend->row("u-2").has_value());
        QPushButton *button = nullptr;
        for (QAbstractButton *b : question->buttons())
            if (b->text() == answer)
                button = qobject_cast<QPushButton *>(b);
        QVERIFY(button);
        button->click();
        QTRY_VERIFY(visibleTopLevels<QMessageBox>("accountSwitchQuestion").isEmpty());
        // Either answer ends with a row for u-2; the exchange must finish before its content is
        // read.
        QTRY_VERIFY(m_backend->row("u-2").has_value());
        QTRY_VERIFY(!m_delegate->accountSync().exchangeRunning());
        // Only "add" carries this machine's answer into the new account's row.
        QCOMPARE(QJsonDocument(m_backend->row("u-2")->contenu.toObject()).toJson().contains("this machine"), added);
        QVERIFY(visibleTopLevels<QMessageBox>("accountSwitchQuestion").isEmpty());
    }

    // ---- An available update ----

    void updateItem()
    {
        makeDelegate();
        // With no offer yet, the score item comes first.
        QCOMPARE(menu()->actions().first()->text(), QString("Scorer la dernière demi-heure"));
        const QString url = "https://quira.app/Quira-9.4.2-linux.tar.gz";
        // Only the update manifest is scripted, with a linux entry; every other request passes
        // through.
        m_backend->script = [=](const BackendRequest &r) -> std::optional<BackendResponse> {
            if (r.path() == "/version.json")
                return BackendResponse{200, ("{\"linux\":{\"version\":\"9.4.2\",\"url\":\"" + url + "\"}}").toUtf8()};
            return std::nullopt;
        };
        QPointer<QMenu> before = menu();
        // Fetches the manifest; the offer arrives asynchronously.
        m_delegate->updater().verifierMaj();
        QTRY_VERIFY(m_delegate->updater().majDisponible().has_value());
        QTRY_VERIFY(menu() != before); // rebuilt once the offer is known
        // The offer line and a separator come before the score item.
        QCOMPARE(describe(menu()).mid(0, 3),
                 (QStringList{"⬆️ Mise à jour disponible (9.4.2)…", "---", "Scorer la dernière demi-heure"}));
        QCOMPARE(accountTitle(), kConnect);

        // Rebuilt in English, the item follows.
        tray().changerLangue(QString("en"));
        // The language change rebuilds the menu, and the update item is rebuilt in English.
        QCOMPARE(menu()->actions().first()->text(), QString("⬆️ Update available (9.4.2)…"));

        // Not installable from here: the item opens the download page.
        menu()->actions().first()->trigger();
        // Triggering the update item opens the manifest's download address through openInBrowser.
        QTRY_COMPARE(m_opened, QList<QUrl>{QUrl(url)});
    }
};

// QTEST_MAIN creates the QApplication the widgets need.
QTEST_MAIN(TestMenuApp)
#include "tst_menu_app.moc"
