#include "sync/CompteSync.h"

#include "sync/AgreedCopy.h"
#include "sync/AuthRules.h"
#include "store/DataDocument.h"
#include "platform/Langue.h"
#include "sync/SyncMerge.h"
#include "sync/SyncRules.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkReply>
#include <chrono>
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
const QString kCheminVersion = QStringLiteral("/rest/v1/donnees?select=updated_at");
const QString kCheminLigne = QStringLiteral("/rest/v1/donnees?select=contenu,updated_at");
const QString kCheminInserer = QStringLiteral("/rest/v1/donnees?on_conflict=user_id&select=updated_at");
const QString kCheminModifier = QStringLiteral("/rest/v1/donnees?%1&select=updated_at");

// Conditional writes refused in a row before the exchange gives up until the
// next one: someone else keeps writing.
constexpr int kEcrituresRefuseesMax = 5;

// The rows a read answered with; nothing (and a log line) when the answer
// is not the table's.
std::optional<SyncRules::Rows> lignesLues(const Reponse &reponse)
{
    journal(QStringLiteral("Quira tirer : HTTP %1, %2 octets").arg(reponse.status.value_or(-1)).arg(reponse.corps.size()));
    if (!reponse.status || *reponse.status >= 300 || !reponse.sansErreur)
        return std::nullopt;
    return SyncRules::rows(reponse.corps);
}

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
        // The merge starts first: whatever the completion asks of the sync
        // comes after it.
        fusionnerPuisPousser();
        QMetaObject::invokeMethod(this, [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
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

QString CompteSync::cheminCopieConvenue() const
{
    return AgreedCopy::pathBeside(m_config.store.path());
}

qint64 CompteSync::prochainInstant()
{
    using namespace std::chrono;
    const qint64 now = m_config.horloge ? m_config.horloge().toMSecsSinceEpoch() * 1000
                                        : duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Two writes never share a version.
    m_dernierInstant = std::max(now, m_dernierInstant + 1);
    return m_dernierInstant;
}

void CompteSync::pousser(std::function<void(bool)> completion)
{
    echanger(completion ? QList<Completion>{std::move(completion)} : QList<Completion>{});
}

void CompteSync::fusionnerPuisPousser()
{
    echanger({});
}

void CompteSync::planifier()
{
    ++m_generationLocale;
    if (!session() || m_syncEnAttente)
        return;
    m_syncEnAttente = true;
    QTimer::singleShot(m_config.durees.debounce, Qt::PreciseTimer, this, [this] {
        m_syncEnAttente = false;
        echanger({});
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
    // A scheduled or running exchange reads the account anyway.
    if (!session() || m_syncEnAttente || m_echange)
        return;
    echanger({});
}

void CompteSync::echanger(QList<Completion> completions)
{
    if (m_echange) {
        m_echangeDemande = true;
        m_completionsSuivantes += completions;
        return;
    }
    const std::optional<Session> stored = session();
    if (!stored) {
        for (const Completion &completion : completions)
            completion(false);
        return;
    }
    m_echange = Echange{*stored, QString(), std::move(completions)};
    accessToken([this](std::optional<QString> jeton) {
        if (!jeton) {
            journal(QStringLiteral("Quira tirer : pas de jeton"));
            finirEchange(false);
            return;
        }
        m_echange->jeton = *jeton;
        lireVersion();
    });
}

QNetworkRequest CompteSync::requeteTable(const QString &chemin) const
{
    return requeteUtilisateur(chemin, m_echange->jeton);
}

void CompteSync::lireVersion()
{
    const QString userId = m_echange->session.userId;
    if (!m_versionConvenue || m_versionConvenue->userId != userId) {
        const std::optional<AgreedCopy> convenue = AgreedCopy::read(cheminCopieConvenue());
        m_versionConvenue = convenue ? std::optional(VersionConvenue{convenue->userId, convenue->version}) : std::nullopt;
    }
    if (!m_versionConvenue || m_versionConvenue->userId != userId) {
        lireLigne(); // nothing to compare the version with: the content is needed
        return;
    }
    const QString convenue = m_versionConvenue->version;
    quandRepondu(m_reseau.get(requeteTable(kCheminVersion)), this, [this, convenue](const Reponse &reponse) {
        const std::optional<SyncRules::Rows> lues = lignesLues(reponse);
        if (!lues) {
            finirEchange(false);
            return;
        }
        if (!lues->first) {
            reconcilier(std::nullopt);
            return;
        }
        journal(QStringLiteral("Quira tirer : version distante %1, vue %2").arg(lues->first->version, convenue));
        if (!SyncRules::sameVersion(lues->first->version, convenue)) {
            lireLigne();
            return;
        }
        // The account still holds the agreed copy: only local changes can be new.
        if (m_generationLocale == m_generationConvenue) {
            finirEchange(true);
            return;
        }
        reconcilier(SyncRules::RemoteRow{convenue, QJsonValue::Undefined});
    });
}

void CompteSync::lireLigne()
{
    quandRepondu(m_reseau.get(requeteTable(kCheminLigne)), this, [this](const Reponse &reponse) {
        const std::optional<SyncRules::Rows> lues = lignesLues(reponse);
        if (!lues) {
            finirEchange(false);
            return;
        }
        reconcilier(lues->first);
    });
}

bool CompteSync::changerDeCompte(const std::optional<SyncRules::RemoteRow> &distant)
{
    // Nothing this file agreed with another account goes to this one: the
    // file is kept aside whole, and this account's copy takes its place.
    if (const std::optional<QByteArray> bytes = m_config.store.readBytes()) {
        if (!m_config.store.keepAside(*bytes, QStringLiteral("autre-compte")))
            return false;
    }
    journal(QStringLiteral("Quira sync : le fichier local appartenait à un autre compte, il est gardé dans les sauvegardes"));
    const QJsonObject contenu = distant && distant->contenu.isObject() ? distant->contenu.toObject()
                                                                       : DataDocument::defaultDocument(m_config.store.defaultCats());
    if (!m_config.store.replaceDocument(DataDocument::serialize(contenu)))
        return false;
    AgreedCopy::remove(cheminCopieConvenue());
    m_versionConvenue.reset();
    return true;
}

void CompteSync::reconcilier(const std::optional<SyncRules::RemoteRow> &distant)
{
    std::optional<AgreedCopy> convenue = AgreedCopy::read(cheminCopieConvenue());
    if (convenue && convenue->userId != m_echange->session.userId) {
        if (!changerDeCompte(distant)) {
            finirEchange(false);
            return;
        }
        convenue.reset();
    }
    // A row read for its version alone, still at the agreed one: its content is the agreed copy's.
    std::optional<SyncRules::RemoteRow> ligne = distant;
    if (ligne && ligne->contenu.isUndefined() && convenue && SyncRules::sameVersion(ligne->version, convenue->version))
        ligne->contenu = convenue->contenu;
    // Read, merged and written back in one turn of the event loop: no other
    // writer of the file can come in between.
    const std::optional<QJsonObject> local = documentLocal();
    if (!local) {
        journal(QStringLiteral("Quira sync : fichier de données illisible, rien n’est échangé"));
        finirEchange(false);
        return;
    }
    const quint64 generation = m_generationLocale;
    const std::optional<QJsonObject> distante =
        ligne && ligne->contenu.isObject() ? std::optional(ligne->contenu.toObject()) : std::nullopt;
    // A write whose answer never came may have landed; it is not taken for
    // the base even when the account holds exactly what it sent, as another
    // machine may have sent the same: a panel counted twice is better than one lost.
    const std::optional<QJsonObject> base = convenue ? std::optional(convenue->contenu) : std::nullopt;

    // Without a usable remote document, the account is taken as unchanged.
    const SyncMerge::Result fusion = SyncMerge::fusionner(base, *local, distante.value_or(base.value_or(*local)));
    if (!fusion.conflicts.isEmpty()) {
        for (const SyncMerge::Conflict &conflit : fusion.conflicts)
            journal(QStringLiteral("Quira sync : conflit sur %1, la valeur de cette machine est gardée, celle du compte est mise de côté")
                        .arg(conflit.where));
        m_config.store.keepAside(DataDocument::serialize(*distante), QStringLiteral("conflit-compte"));
    }
    if (fusion.document != *local) {
        if (!m_config.store.replaceDocument(DataDocument::serialize(fusion.document))) {
            journal(QStringLiteral("Quira tirer : écriture du fichier de données impossible, nouvel essai au prochain passage"));
            finirEchange(false);
            return;
        }
        journal(QStringLiteral("Quira sync : modifications du tableau de bord en ligne rapatriées"));
    }
    m_echange->generationLue = generation;
    if (distante && fusion.document == *distante) {
        convenir(ligne->version, fusion.document);
        finirEchange(true);
        return;
    }
    // The account's copy is now part of the local file: it is what both sides
    // share, and the base of any merge that follows, even if the write below
    // never lands (a merge against an older base would count the account's
    // new panels twice).
    if (distante && (!convenue || convenue->version != ligne->version))
        retenirBase(ligne->version, *distante);
    ecrire(ligne ? std::optional(ligne->version) : std::nullopt, fusion.document);
}

void CompteSync::ecrire(const std::optional<QString> &versionLue, const QJsonObject &contenu)
{
    const QString version = SyncRules::versionText(prochainInstant());
    QNetworkReply *reply = nullptr;
    if (versionLue) {
        QNetworkRequest request = requeteTable(kCheminModifier.arg(SyncRules::conditionalWriteQuery(m_echange->session.userId, *versionLue)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Prefer", "return=representation");
        reply = m_reseau.sendCustomRequest(request, "PATCH", SyncRules::updateBody(contenu, version));
    } else {
        // The first row of this account: never over one that appeared meanwhile.
        QNetworkRequest request = requeteTable(kCheminInserer);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Prefer", "resolution=ignore-duplicates,return=representation");
        reply = m_reseau.post(request, SyncRules::insertBody(m_echange->session.userId, contenu, version));
    }
    quandRepondu(reply, this, [this, contenu](const Reponse &reponse) {
        const bool ok = reponse.status && *reponse.status < 300 && reponse.sansErreur;
        // 409: a backend that does not ignore the duplicate says so instead.
        const bool refusee = reponse.status == 409;
        if (!ok && !refusee) {
            journal(QStringLiteral("Quira sync : échec HTTP %1").arg(reponse.status.value_or(-1)));
            finirEchange(false);
            return;
        }
        const std::optional<SyncRules::Rows> lues = ok ? SyncRules::rows(reponse.corps) : SyncRules::Rows{};
        if (!lues) {
            journal(QStringLiteral("Quira sync : réponse illisible après l’envoi, nouvel essai au prochain passage"));
            finirEchange(false);
            return;
        }
        if (!lues->first) {
            // Someone wrote since the read: read and merge again.
            if (++m_echange->ecritures >= kEcrituresRefuseesMax) {
                journal(QStringLiteral("Quira sync : le compte change sans cesse, nouvel essai au prochain passage"));
                finirEchange(false);
                return;
            }
            journal(QStringLiteral("Quira sync : le compte a changé pendant l’envoi, nouvelle fusion"));
            lireLigne();
            return;
        }
        journal(QStringLiteral("Quira sync : poussé (version %1)").arg(lues->first->version));
        convenir(lues->first->version, contenu);
        finirEchange(true);
    });
}

bool CompteSync::retenirBase(const QString &version, const QJsonObject &contenu)
{
    if (!AgreedCopy::write(cheminCopieConvenue(), {m_echange->session.userId, version, contenu})) {
        journal(QStringLiteral("Quira sync : copie convenue impossible à écrire"));
        return false;
    }
    m_versionConvenue = VersionConvenue{m_echange->session.userId, version};
    return true;
}

void CompteSync::convenir(const QString &version, const QJsonObject &contenu)
{
    if (retenirBase(version, contenu))
        m_generationConvenue = m_echange->generationLue;
}

void CompteSync::finirEchange(bool ok)
{
    const QList<Completion> completions = std::move(m_echange->completions);
    m_echange.reset();
    for (const Completion &completion : completions)
        completion(ok);
    if (m_echangeDemande && !m_echange) {
        m_echangeDemande = false;
        echanger(std::exchange(m_completionsSuivantes, {}));
    }
}
