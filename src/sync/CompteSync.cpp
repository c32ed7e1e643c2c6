/*
 * Wires the backend client, account session and sync exchange into the calls the application
 * makes, and decides when an exchange runs. Sign-ins start a merge, local changes schedule one
 * debounced run, and a timer pulls periodically; each path ends in m_exchange.run. m_syncEnAttente
 * marks a debounced run that is already waiting, and both planifier and tirer check it.
 */
#include "sync/CompteSync.h"

#include <QTimer>
#include <utility>

// Members are built in declaration order: m_backend reads m_config, m_account takes m_backend, and
// m_exchange takes both, so that order in the class must stay.
CompteSync::CompteSync(DataStore &store, Configuration configuration, QObject *parent)
    : QObject(parent), m_config(std::move(configuration)),
      m_backend(m_config.supabaseURL, m_config.supabaseAnonKey, m_config.durations.requestTimeout),
      m_account(m_backend, m_config.sessionFileURL, m_config.clock), m_exchange(store, m_backend, m_account, m_config.clock)
{
    connect(&m_account, &AccountSession::refreshTokenRefused, this, &CompteSync::quiraCompteChange);
    connect(&m_exchange, &SyncExchange::accountSwitchAsked, this, [this] {
        if (const std::optional<Session> signedIn = session())
            Q_EMIT accountSwitchAsked(signedIn->email);
    });
}

void CompteSync::connecter(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion)
{
    m_account.signIn(email, motDePasse, [this, completion](std::optional<QString> failure) {
        if (failure) {
            completion(failure);
            return;
        }
        // The merge starts first: whatever the completion asks of the sync
        // comes after it.
        fusionnerPuisPousser();
        // The completion is queued, so it runs on a later turn of the event loop, after the
        // exchange has started.
        QMetaObject::invokeMethod(this, [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
    });
}

void CompteSync::ouvrirConnexionGoogle()
{
    const std::optional<QUrl> page = m_account.beginGoogleSignIn(m_config.serverPort);
    if (page && m_config.openInBrowser)
        m_config.openInBrowser(*page);
}

bool CompteSync::terminerGoogle(const QString &code, std::function<void(bool)> completion)
{
    return m_account.finishGoogleSignIn(code, [this, completion](bool stored) {
        // The completion hears the outcome before the account-change signal, the merge and the
        // pull timer.
        completion(stored);
        if (!stored)
            return;
        Q_EMIT quiraCompteChange();
        fusionnerPuisPousser();
        demarrerVeille();
    });
}

void CompteSync::deconnecter()
{
    m_account.signOut();
}

void CompteSync::answerAccountSwitch(AccountSwitch::Choice choice)
{
    m_exchange.answerAccountSwitch(choice);
    m_exchange.run({});
}

void CompteSync::pousser(std::function<void(bool)> completion)
{
    m_exchange.run(completion ? QList<SyncExchange::Completion>{std::move(completion)} : QList<SyncExchange::Completion>{});
}

void CompteSync::fusionnerPuisPousser()
{
    m_exchange.forgetAccountSwitch();
    m_exchange.run({});
}

void CompteSync::planifier()
{
    // The change is noted even when signed out or when a run already waits; only the scheduling is
    // skipped. Three changes within the debounce start one timer and one run.
    m_exchange.noteLocalChange();
    if (!session() || m_syncEnAttente)
        return;
    m_syncEnAttente = true;
    QTimer::singleShot(m_config.durations.debounce, Qt::PreciseTimer, this, [this] {
        m_syncEnAttente = false;
        m_exchange.run({});
    });
}

void CompteSync::demarrerVeille()
{
    if (!session() || m_veilleTimer)
        return;
    m_veilleTimer = new QTimer(this);
    m_veilleTimer->setTimerType(Qt::PreciseTimer);
    // The first pull comes after firstPull; the first timeout switches the interval to pullPeriod
    // for every later one.
    m_veilleTimer->setInterval(m_config.durations.firstPull);
    connect(m_veilleTimer, &QTimer::timeout, this, [this] {
        m_veilleTimer->setInterval(m_config.durations.pullPeriod);
        tirer();
    });
    m_veilleTimer->start();
}

void CompteSync::tirer()
{
    // A scheduled or running exchange reads the account anyway.
    if (!session() || m_syncEnAttente || m_exchange.running())
        return;
    m_exchange.run({});
}
