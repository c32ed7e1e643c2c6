#pragma once

#include "store/DataStore.h"
#include "sync/SessionFile.h"
#include "sync/SyncRules.h"
#include "sync/SyncSettings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkReply;

// The optional account and the sync of the data file with the backend.
//
// Signed in means the session file holds a session; it is read afresh on
// every access and never cached. Access tokens are cached in memory only and
// refreshed on demand, one refresh at a time. Everything runs on the main
// thread's event loop; completions are called there.
//
// The sync keeps the whole data file in one backend row and never writes
// over what it has not read: every exchange reads the row, merges, and
// writes conditionally on the version it read. A debounced exchange follows
// every local change, a check every minute, one at sign-in.
class CompteSync : public QObject
{
    Q_OBJECT

public:
    using Session = ::Session;

    struct Configuration {
        QString supabaseURL;      // no trailing slash
        QString supabaseAnonKey;  // the publishable key sent as "apikey"
        QString sessionFileURL;
        DataStore store{QString(), {}};
        quint16 serverPort = 8787; // where the Google sign-in comes back
        SyncSettings durees;
        // Opens an address in the browser; empty: the desktop's default browser.
        std::function<void(const QUrl &)> ouvrirNavigateur;
        // The wall clock; empty: the system's.
        std::function<QDateTime()> horloge;
    };

    // The one instance the application uses; configured once at start-up.
    static CompteSync &shared();

    CompteSync();
    explicit CompteSync(Configuration configuration, QObject *parent = nullptr);
    void configurer(Configuration configuration);

    std::optional<Session> session() const;
    void setSession(const std::optional<Session> &session);
    bool reconnexionRequise() const { return m_reconnexionRequise; }

    // Signs in with e-mail and password. The completion gets nothing on
    // success, else a message for the user; a success then merges the remote
    // copy into the data file and pushes.
    void connecter(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion);
    // Opens the backend's Google sign-in in the browser; its answer is
    // awaited for ten minutes.
    void ouvrirConnexionGoogle();
    // Second half of the Google sign-in, with the tokens the browser handed
    // over; the completion gets true when the session was stored. False at
    // once, with nothing done and the completion never called, unless it
    // answers the sign-in this process opened last, first and in time.
    bool terminerGoogle(const QString &access, const QString &refresh, std::function<void(bool)> completion);
    void deconnecter();

    // Reconciles the data file with the account now: reads the remote row,
    // merges three ways against the last agreed copy, writes the local file if
    // the merge changed it, and writes the remote row only if it still holds
    // the version read. The completion, when given, gets true when both sides
    // agree at the end. One exchange runs at a time; a call made meanwhile
    // runs another one after it.
    void pousser(std::function<void(bool)> completion = {});
    // Every local writer calls this after a change: one exchange follows the
    // first change of a burst after `durees.debounce`.
    void planifier();
    // The periodic check: asks the account for its version alone and
    // exchanges only when something changed on either side.
    void tirer();
    // Starts the periodic pull once per process (when signed in).
    void demarrerVeille();

    // Sync state, read by tests and diagnostics.
    std::optional<QString> derniereVersionVue() const
    {
        return m_versionConvenue ? std::optional(m_versionConvenue->version) : std::nullopt;
    }
    bool syncEnAttente() const { return m_syncEnAttente; }
    bool veilleDemarree() const { return m_veilleTimer != nullptr; }
    bool echangeEnCours() const { return m_echange.has_value(); }

Q_SIGNALS:
    // The account changed under the menu's feet: a Google sign-in, or the
    // backend refused the stored refresh token.
    void quiraCompteChange();

private:
    using TokenCompletion = std::function<void(std::optional<QString>)>;

    // A valid access token, or none; waiting callers are served in order and
    // at most one refresh is in flight.
    void accessToken(TokenCompletion completion);
    void fusionnerPuisPousser();

    // The token queue: tasks run in order; a refresh holds the queue until
    // its answer has been handled.
    void enFileJeton(std::function<void()> tache);
    void servirFileJeton();
    void rafraichir(const Session &session, TokenCompletion completion);

    QNetworkRequest requete(const QString &chemin) const;
    QNetworkRequest requeteUtilisateur(const QString &chemin, const QString &jeton) const;
    QNetworkReply *posterJson(QNetworkRequest request, const QJsonObject &corps);
    std::optional<QJsonObject> documentLocal() const;
    QDateTime maintenant() const;

    // The exchange, step by step; each step ends by calling the next or finirEchange.
    using Completion = std::function<void(bool)>;
    void echanger(QList<Completion> completions);
    void lireVersion();
    void lireLigne();
    void reconcilier(const std::optional<SyncRules::RemoteRow> &distant);
    bool changerDeCompte(const std::optional<SyncRules::RemoteRow> &distant);
    void ecrire(const std::optional<QString> &versionLue, const QJsonObject &contenu);
    bool retenirBase(const QString &version, const QJsonObject &contenu);
    void convenir(const QString &version, const QJsonObject &contenu);
    void finirEchange(bool ok);
    QNetworkRequest requeteTable(const QString &requeteSql) const;
    QString cheminCopieConvenue() const;
    qint64 prochainInstant();

    Configuration m_config;
    QNetworkAccessManager m_reseau;

    std::optional<QString> m_accessCourant;
    QDateTime m_accessExpire; // invalid: the distant past
    QList<std::function<void()>> m_fileJeton;
    bool m_refreshEnCours = false;
    bool m_reconnexionRequise = false;
    QDateTime m_googleOuvertA; // invalid: no Google sign-in awaits its answer

    struct Echange {
        Session session;
        QString jeton;
        QList<Completion> completions;
        int ecritures = 0;          // conditional writes refused so far
        quint64 generationLue = 0;  // the local changes the merge has seen
    };
    std::optional<Echange> m_echange;   // the exchange in flight
    bool m_echangeDemande = false;      // another one is to follow it
    QList<Completion> m_completionsSuivantes;
    // Every local change counts; the agreed copy holds every change up to
    // m_generationConvenue. Unknown at start: the file may have changed while
    // Quira was not running.
    quint64 m_generationLocale = 1;
    quint64 m_generationConvenue = 0;
    qint64 m_dernierInstant = 0;        // of the last version written, in µs

    // The agreed copy's account and version, kept in memory once read or
    // written, so that the check every minute never parses the whole copy.
    struct VersionConvenue {
        QString userId, version;
    };
    std::optional<VersionConvenue> m_versionConvenue;
    QTimer *m_veilleTimer = nullptr;
    bool m_syncEnAttente = false;
};
