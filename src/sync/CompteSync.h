#pragma once

#include "DataStore.h"
#include "SessionFile.h"
#include "SyncSettings.h"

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
// The sync keeps the whole data file in one backend row: a debounced push
// after every local change, a pull every minute, a merge at sign-in.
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

    // Sends the whole data file; the completion, when given, gets true when
    // the backend answered below 300.
    void pousser(std::function<void(bool)> completion = {});
    // Every local writer calls this after a change: one push follows the
    // first change of a burst after `durees.debounce`.
    void planifier();
    // Fetches the remote copy and applies it by the version and date rules.
    void tirer();
    // Starts the periodic pull once per process (when signed in).
    void demarrerVeille();

    // Sync state, read by tests and diagnostics.
    std::optional<QString> derniereVersionVue() const { return m_derniereVersionVue; }
    bool syncEnAttente() const { return m_syncEnAttente; }
    bool veilleDemarree() const { return m_veilleTimer != nullptr; }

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
    void remplacerParDistant(const QString &version, const QJsonValue &contenu);
    QDateTime maintenant() const;

    Configuration m_config;
    QNetworkAccessManager m_reseau;

    std::optional<QString> m_accessCourant;
    QDateTime m_accessExpire; // invalid: the distant past
    QList<std::function<void()>> m_fileJeton;
    bool m_refreshEnCours = false;
    bool m_reconnexionRequise = false;
    QDateTime m_googleOuvertA; // invalid: no Google sign-in awaits its answer

    std::optional<QString> m_derniereVersionVue;
    QTimer *m_veilleTimer = nullptr;
    bool m_syncEnAttente = false;
    int m_poussesEnVol = 0;   // pushes sent and not answered yet
};
