#include "CompteSync.h"

#include "AuthRules.h"
#include "DataDocument.h"
#include "Langue.h"
#include "SyncRules.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimeZone>
#include <utility>

namespace {

struct Reponse {
    std::optional<int> status; // none when no HTTP answer came back
    QByteArray corps;
    bool sansErreur = false;   // with a status below 300: the answer arrived whole
};

Reponse lireReponse(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply aborted by the time-out is closed and has nothing to read.
    return {status.isValid() ? std::optional(status.toInt()) : std::nullopt, reply->isOpen() ? reply->readAll() : QByteArray(),
            reply->error() == QNetworkReply::NoError};
}

// Runs `handler` with the answer once, then lets the reply go.
template <typename Handler>
void quandRepondu(QNetworkReply *reply, QObject *context, Handler handler)
{
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, handler = std::move(handler)] {
        reply->deleteLater();
        handler(lireReponse(reply));
    });
}

// Never pass a token or a password to this: log lines end up in the journal.
void journal(const QString &line)
{
    qInfo().noquote() << line;
}

const QString kCheminJetonMotDePasse = QStringLiteral("/auth/v1/token?grant_type=password");
const QString kCheminJetonRafraichi = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
const QString kCheminUtilisateur = QStringLiteral("/auth/v1/user");
const QString kCheminPousser = QStringLiteral("/rest/v1/donnees?on_conflict=user_id&select=updated_at");
const QString kCheminTirer = QStringLiteral("/rest/v1/donnees?select=contenu,updated_at");
const QString kCheminFusion = QStringLiteral("/rest/v1/donnees?select=contenu");

}

CompteSync &CompteSync::shared()
{
    // Lives as long as the process; never destroyed after the application object.
    static CompteSync *const instance = new CompteSync();
    return *instance;
}

CompteSync::CompteSync()
    : CompteSync(Configuration())
{
}

CompteSync::CompteSync(Configuration configuration, QObject *parent)
    : QObject(parent), m_config(std::move(configuration))
{
}

void CompteSync::configurer(Configuration configuration)
{
    m_config = std::move(configuration);
}

QDateTime CompteSync::maintenant() const
{
    return m_config.horloge ? m_config.horloge() : QDateTime::currentDateTimeUtc();
}

// ---- Session and tokens ----

std::optional<CompteSync::Session> CompteSync::session() const
{
    return SessionFile::read(m_config.sessionFileURL);
}

void CompteSync::setSession(const std::optional<Session> &session)
{
    if (session)
        SessionFile::write(m_config.sessionFileURL, *session);
    else
        SessionFile::remove(m_config.sessionFileURL);
}

QNetworkRequest CompteSync::requete(const QString &chemin) const
{
    QNetworkRequest request(QUrl(m_config.supabaseURL + chemin));
    request.setTransferTimeout(int(m_config.durees.requestTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("apikey", m_config.supabaseAnonKey.toUtf8());
    return request;
}

QNetworkRequest CompteSync::requeteUtilisateur(const QString &chemin, const QString &jeton) const
{
    QNetworkRequest request = requete(chemin);
    request.setRawHeader("Authorization", "Bearer " + jeton.toUtf8());
    return request;
}

QNetworkReply *CompteSync::posterJson(QNetworkRequest request, const QJsonObject &corps)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return m_reseau.post(request, QJsonDocument(corps).toJson(QJsonDocument::Compact));
}

void CompteSync::enFileJeton(std::function<void()> tache)
{
    m_fileJeton.append(std::move(tache));
    QMetaObject::invokeMethod(this, &CompteSync::servirFileJeton, Qt::QueuedConnection);
}

void CompteSync::servirFileJeton()
{
    while (!m_refreshEnCours && !m_fileJeton.isEmpty())
        m_fileJeton.takeFirst()();
}

void CompteSync::accessToken(TokenCompletion completion)
{
    enFileJeton([this, completion = std::move(completion)] {
        if (m_accessCourant && AuthRules::tokenUsable(m_accessExpire, maintenant())) {
            completion(m_accessCourant);
            return;
        }
        const std::optional<Session> stored = session();
        if (!stored) {
            completion(std::nullopt);
            return;
        }
        rafraichir(*stored, completion);
    });
}

void CompteSync::rafraichir(const Session &stored, TokenCompletion completion)
{
    m_refreshEnCours = true;
    QNetworkReply *reply = posterJson(requete(kCheminJetonRafraichi), {{QStringLiteral("refresh_token"), stored.refreshToken}});
    quandRepondu(reply, this, [this, stored, completion](const Reponse &reponse) {
        std::optional<QString> jeton;
        if (const auto refreshed = AuthRules::refreshedToken(reponse.corps)) {
            // The backend rotates refresh tokens: the file keeps the newest,
            // unless the session was signed out or replaced meanwhile.
            if (refreshed->refreshToken && session() == stored)
                setSession(Session{*refreshed->refreshToken, stored.userId, stored.email});
            m_accessCourant = refreshed->accessToken;
            m_accessExpire = maintenant().addMSecs(refreshed->validity.count());
            m_reconnexionRequise = false;
            jeton = refreshed->accessToken;
        } else if (AuthRules::refreshRefused(reponse.status.value_or(0))) {
            m_reconnexionRequise = true;
            journal(QStringLiteral("Quira sync : refresh token refusé (HTTP %1), reconnexion requise").arg(*reponse.status));
            Q_EMIT quiraCompteChange();
        }
        m_refreshEnCours = false;
        completion(jeton);
        servirFileJeton();
    });
}

void CompteSync::connecter(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion)
{
    const QJsonObject corps{{QStringLiteral("email"), email}, {QStringLiteral("password"), motDePasse}};
    quandRepondu(posterJson(requete(kCheminJetonMotDePasse), corps), this, [this, email, completion](const Reponse &reponse) {
        const std::optional<Session> nouvelle = AuthRules::sessionFromSignIn(reponse.corps, email);
        if (!nouvelle) {
            const QString parDefaut = L(QStringLiteral("Email ou mot de passe incorrect."), QStringLiteral("Incorrect email or password."));
            completion(AuthRules::signInFailureMessage(reponse.corps, parDefaut));
            return;
        }
        setSession(nouvelle);
        // A fresh session needs no reconnection; the menu the completion
        // updates must not go on asking for one.
        m_reconnexionRequise = false;
        completion(std::nullopt);
        fusionnerPuisPousser();
    });
}

void CompteSync::ouvrirConnexionGoogle()
{
    const QUrl adresse(AuthRules::googleSignInAddress(m_config.supabaseURL, m_config.serverPort), QUrl::StrictMode);
    if (!adresse.isValid())
        return;
    m_googleOuvertA = maintenant();
    if (m_config.ouvrirNavigateur)
        m_config.ouvrirNavigateur(adresse);
    else
        QDesktopServices::openUrl(adresse);
}

bool CompteSync::terminerGoogle(const QString &access, const QString &refresh, std::function<void(bool)> completion)
{
    // Tokens that no sign-in of ours asked for would sign the user in to
    // someone else's account and upload the whole history there.
    const QDateTime ouvertA = std::exchange(m_googleOuvertA, QDateTime());
    if (!AuthRules::googleReturnExpected(ouvertA, maintenant()))
        return false;
    QNetworkReply *reply = m_reseau.get(requeteUtilisateur(kCheminUtilisateur, access));
    quandRepondu(reply, this, [this, access, refresh, completion](const Reponse &reponse) {
        const std::optional<AuthRules::BackendUser> user = AuthRules::userFromLookup(reponse.corps);
        if (!user) {
            completion(false);
            return;
        }
        setSession(Session{refresh, user->id, user->email});
        enFileJeton([this, access] {
            // The return address does not carry the token's lifetime: 50 minutes are assumed.
            m_accessCourant = access;
            m_accessExpire = maintenant().addSecs(3000);
        });
        m_reconnexionRequise = false;
        completion(true);
        Q_EMIT quiraCompteChange();
        fusionnerPuisPousser();
        demarrerVeille();
    });
    return true;
}

void CompteSync::deconnecter()
{
    setSession(std::nullopt);
    enFileJeton([this] {
        m_accessCourant.reset();
        m_accessExpire = QDateTime();
    });
    m_reconnexionRequise = false;
}

// ---- Sync engine ----

std::optional<QJsonObject> CompteSync::documentLocal() const
{
    const std::optional<QByteArray> bytes = m_config.store.readBytes();
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    // Only a data document goes out: anything else would overwrite the good
    // remote copy with something no reader understands.
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void CompteSync::pousser(std::function<void(bool)> completion)
{
    auto terminer = [completion](bool ok) {
        if (completion)
            completion(ok);
    };
    const std::optional<Session> stored = session();
    if (!stored) {
        terminer(false);
        return;
    }
    const std::optional<QJsonObject> contenu = documentLocal();
    if (!contenu) {
        terminer(false);
        return;
    }
    accessToken([this, userId = stored->userId, contenu = *contenu, terminer](std::optional<QString> jeton) {
        if (!jeton) {
            terminer(false);
            return;
        }
        QNetworkRequest request = requeteUtilisateur(kCheminPousser, *jeton);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Prefer", "resolution=merge-duplicates,return=representation");
        QNetworkReply *reply = m_reseau.post(request, SyncRules::pushBody(userId, contenu, maintenant()));
        ++m_poussesEnVol;
        quandRepondu(reply, this, [this, terminer](const Reponse &reponse) {
            --m_poussesEnVol;
            // An answer cut short confirms nothing: the push counts as failed.
            const bool ok = reponse.status && *reponse.status < 300 && reponse.sansErreur;
            if (!ok) {
                journal(QStringLiteral("Quira sync : échec HTTP %1").arg(reponse.status.value_or(-1)));
            } else if (const auto version = SyncRules::pushedVersion(reponse.corps)) {
                m_derniereVersionVue = version;
                journal(QStringLiteral("Quira sync : poussé (version %1)").arg(*version));
            }
            terminer(ok);
        });
    });
}

void CompteSync::planifier()
{
    if (!session() || m_syncEnAttente)
        return;
    m_syncEnAttente = true;
    QTimer::singleShot(m_config.durees.debounce, Qt::PreciseTimer, this, [this] {
        m_syncEnAttente = false;
        pousser();
    });
}

void CompteSync::demarrerVeille()
{
    if (!session() || m_veilleTimer)
        return;
    m_veilleTimer = new QTimer(this);
    m_veilleTimer->setTimerType(Qt::PreciseTimer);
    m_veilleTimer->setInterval(m_config.durees.firstPull);
    connect(m_veilleTimer, &QTimer::timeout, this, [this] {
        m_veilleTimer->setInterval(m_config.durees.pullPeriod);
        tirer();
    });
    m_veilleTimer->start();
}

void CompteSync::tirer()
{
    if (!session() || m_syncEnAttente)
        return;
    accessToken([this](std::optional<QString> jeton) {
        if (!jeton) {
            journal(QStringLiteral("Quira tirer : pas de jeton"));
            return;
        }
        const std::optional<QString> versionAuDepart = m_derniereVersionVue;
        quandRepondu(m_reseau.get(requeteUtilisateur(kCheminTirer, *jeton)), this, [this, versionAuDepart](const Reponse &reponse) {
            journal(QStringLiteral("Quira tirer : HTTP %1, %2 octets").arg(reponse.status.value_or(-1)).arg(reponse.corps.size()));
            const std::optional<SyncRules::RemoteRow> row = SyncRules::pulledRow(reponse.corps);
            if (!row) {
                // No row yet: this user's first push creates it.
                if (!m_derniereVersionVue)
                    pousser();
                return;
            }
            journal(QStringLiteral("Quira tirer : version distante %1, vue %2")
                        .arg(row->version, m_derniereVersionVue.value_or(QStringLiteral("nil"))));
            // A local change made while the pull was in flight must not be
            // overwritten: its push is scheduled or on its way, or has landed
            // and made this answer older than the remote copy. The next pull
            // decides again.
            if (m_syncEnAttente || m_poussesEnVol > 0 || m_derniereVersionVue != versionAuDepart)
                return;
            const QFileInfo fichier(m_config.store.path());
            const QDateTime modifie = fichier.exists() ? fichier.lastModified()
                                                        : QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
            switch (SyncRules::decide(m_derniereVersionVue, row->version, modifie)) {
            case SyncRules::PullDecision::Nothing:
                return;
            case SyncRules::PullDecision::PushLocal:
                pousser();
                return;
            case SyncRules::PullDecision::ReplaceLocal:
                remplacerParDistant(row->version, row->contenu);
                return;
            }
        });
    });
}

void CompteSync::remplacerParDistant(const QString &version, const QJsonValue &contenu)
{
    if (!contenu.isObject()) {
        journal(QStringLiteral("Quira tirer : contenu distant qui n’est pas un document, fichier local gardé"));
        return;
    }
    // replaceDocument copies the current file into the rolling backups first.
    if (!m_config.store.replaceDocument(DataDocument::serialize(contenu.toObject()))) {
        journal(QStringLiteral("Quira tirer : écriture du fichier de données impossible, nouvel essai au prochain passage"));
        return;
    }
    m_derniereVersionVue = version;
    journal(QStringLiteral("Quira sync : modifications du tableau de bord en ligne rapatriées"));
}

void CompteSync::fusionnerPuisPousser()
{
    accessToken([this](std::optional<QString> jeton) {
        if (!jeton) {
            pousser();
            return;
        }
        quandRepondu(m_reseau.get(requeteUtilisateur(kCheminFusion, *jeton)), this, [this](const Reponse &reponse) {
            const std::optional<QJsonObject> distant = SyncRules::mergeSource(reponse.corps);
            const std::optional<QJsonObject> local = distant ? documentLocal() : std::nullopt;
            if (distant && local)
                m_config.store.replaceDocument(DataDocument::serialize(SyncRules::merge(*local, *distant)));
            pousser();
        });
    });
}
