#pragma once

#include "sync/AccountSession.h"
#include "sync/BackendClient.h"
#include "sync/SessionFile.h"
#include "sync/SyncExchange.h"
#include "sync/SyncSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class DataStore;
class QTimer;

// The optional account and the sync of the data file with the backend: the
// one object the rest of the application talks to. Behind it, the backend
// client builds the requests, the account session keeps the session file
// and the tokens, and the exchange reconciles the data file with the row.
// Everything runs on the main thread's event loop; completions are called
// there.
//
// The sync keeps the whole data file in one backend row and never writes
// over what it has not read. An exchange follows every local change after
// a debounce, one runs every minute (the version alone when nothing
// changed), one at sign-in.
class CompteSync : public QObject
{
    Q_OBJECT

public:
    using Session = ::Session;

    struct Configuration {
        QString supabaseURL;      // no trailing slash
        QString supabaseAnonKey;  // the publishable key sent as "apikey"
        QString sessionFileURL;
        quint16 serverPort = 8787; // where the Google sign-in comes back
        SyncSettings durations;
        // Opens an address in the browser; empty: nothing is opened.
        std::function<void(const QUrl &)> openInBrowser;
        // The wall clock; empty: the system's.
        std::function<QDateTime()> clock;
    };

    // `store` is the application's data file; it outlives this object.
    CompteSync(DataStore &store, Configuration configuration, QObject *parent = nullptr);

    std::optional<Session> session() const { return m_account.session(); }
    bool reconnexionRequise() const { return m_account.reconnexionRequise(); }

    // Signs in with e-mail and password. The completion gets nothing on
    // success, else a message for the user; a success then merges the remote
    // copy into the data file and pushes.
    void connecter(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion);
    // Opens the backend's Google sign-in in the browser; its answer is
    // awaited for ten minutes.
    void ouvrirConnexionGoogle();
    // Second half of the Google sign-in, with the code the browser handed
    // over, exchanged with the secret of the sign-in this process opened
    // last; the completion gets true when the session was stored. False at
    // once, with nothing done and the completion never called, when no
    // sign-in opened in the last ten minutes awaits a code.
    bool terminerGoogle(const QString &code, std::function<void(bool)> completion);
    void deconnecter();
    // The user's answer to accountSwitchAsked; an exchange follows at once.
    void answerAccountSwitch(AccountSwitch::Choice choice);
    bool accountSwitchPending() const { return m_exchange.accountSwitchPending(); }

    // Reconciles the data file with the account now: reads the remote row,
    // merges three ways against the last agreed copy, writes the local file if
    // the merge changed it, and writes the remote row only if it still holds
    // the version read. The completion, when given, gets true when both sides
    // agree at the end. One exchange runs at a time; a call made meanwhile
    // runs another one after it.
    void pousser(std::function<void(bool)> completion = {});
    // Every local writer calls this after a change: one exchange follows the
    // first change of a burst after `durations.debounce`.
    void planifier();
    // The periodic check: asks the account for its version alone and
    // exchanges only when something changed on either side.
    void tirer();
    // Starts the periodic pull once per process (when signed in).
    void demarrerVeille();

    // Sync state, read by tests and diagnostics.
    std::optional<QString> derniereVersionVue() const { return m_exchange.agreedVersion(); }
    bool syncEnAttente() const { return m_syncEnAttente; }
    bool pullTimerStarted() const { return m_veilleTimer != nullptr; }
    bool exchangeRunning() const { return m_exchange.running(); }

Q_SIGNALS:
    // The account changed under the menu's feet: a Google sign-in, or the
    // backend refused the stored refresh token.
    void quiraCompteChange();
    // The data file belongs to another account than `email`'s, the one
    // signed in: nothing is exchanged until answerAccountSwitch.
    void accountSwitchAsked(const QString &email);

private:
    void fusionnerPuisPousser();

    Configuration m_config;
    BackendClient m_backend;
    AccountSession m_account;
    SyncExchange m_exchange;
    QTimer *m_veilleTimer = nullptr;
    bool m_syncEnAttente = false;
};
