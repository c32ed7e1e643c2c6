/*
 * Checks the site's version.json for a newer release of the running bundle, downloads it into a
 * private temporary file, hands the archive to InstallationMaj::executer on a worker thread and
 * restarts the installed copy, or else records the offer for a manual update. verifierMaj, run by
 * the timer that demarrerVerifMaj starts, and telechargerMaj, the menu action, both end in
 * installerMaj. installerMaj picks the target with cible and turns away package-managed or
 * unwritable targets through gereParPaquet. It then streams the body through ecrireTelechargement
 * until telechargementTermine runs. m_majEnCours keeps a second attempt from starting while one
 * runs; proposerMajManuelle or a failed relancer clears it. sInstallerSiNecessaire runs at launch
 * to copy a misplaced bundle into cibleApplications and start that copy.
 */
#include "update/MiseAJour.h"

#include "update/InstallationMaj.h"
#include "update/OperationsBundle.h"

#include "platform/AppBundle.h"
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

namespace {

// Splits a dotted version into numbers and drops empty pieces: "1..2.x" gives [1, 2, 0], because
// the empty piece between the two dots is skipped and "x" fails the pattern.
QList<qint64> morceaux(const QString &version)
{
    QList<qint64> nombres;
    const QStringList textes = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &texte : textes) {
        // An optional sign then digits only; anything else, or out of range, is 0.
        static const QRegularExpression nombre(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const qint64 n = nombre.match(texte).hasMatch() ? texte.toLongLong(&ok, 10) : 0;
        nombres << (ok ? n : 0);
    }
    return nombres;
}

// A version is compared as text with the unpacked copy's and shown in the
// menu: it must stay one plain version text.
bool versionSimple(const QString &version)
{
    // Letters, digits, dot, underscore, plus and minus, 1 to 64 characters. installerMaj checks
    // this before downloading and sends any other version text to the manual path.
    static const QRegularExpression nom(QStringLiteral("^[0-9A-Za-z._+-]{1,64}$"));
    return nom.match(version).hasMatch();
}

// Only absolute http or https addresses with a host pass. installerMaj downloads nothing else, and
// proposerMajManuelle opens nothing else.
bool adresseTelechargeable(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

}

// The timer is only set up here and demarrerVerifMaj starts it. Each timeout runs verifierMaj, so
// with the default periodeVerification of 24 hours the site is asked once a day after the first
// check. m_reseau has this object as parent and is destroyed with it.
MiseAJour::MiseAJour(ReglagesMaj reglages, QObject *parent)
    : QObject(parent), m_reglages(std::move(reglages)), m_reseau(new QNetworkAccessManager(this))
{
    m_majTimer.setInterval(m_reglages.periodeVerification);
    connect(&m_majTimer, &QTimer::timeout, this, &MiseAJour::verifierMaj);
}

MiseAJour::~MiseAJour() = default;

// Compares piece by piece and pads the shorter list with zeros. "1.2" against "1.2.0" is equal, so
// the result is false. "1.10" against "1.9" compares 10 with 9 and returns true. A piece that is
// not numeric counts as 0, so "1.2-beta" reads as [1, 0].
bool MiseAJour::versionPlusRecente(const QString &a, const QString &b)
{
    const QList<qint64> x = morceaux(a);
    const QList<qint64> y = morceaux(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 u = i < x.size() ? x[i] : 0;
        const qint64 v = i < y.size() ? y[i] : 0;
        if (u != v)
            return u > v;
    }
    return false;
}

// Gives an offer only when the JSON is an object whose "linux" member holds a string "version" and
// a string "url"; other members are ignored. A document that does not parse yields values that are
// not strings, so the result is nullopt.
std::optional<MiseAJour::Offre> MiseAJour::lireManifeste(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // A Linux build reads only its own member: a macOS archive is never installed here.
    const QJsonValue linux = doc.object().value(QStringLiteral("linux"));
    const QJsonValue version = linux.toObject().value(QStringLiteral("version"));
    const QJsonValue url = linux.toObject().value(QStringLiteral("url"));
    if (!doc.isObject() || !version.isString() || !url.isString())
        return std::nullopt;
    return Offre{version.toString(), url.toString()};
}

// A bundle is never misplaced outside a bundle or when it already sits at cibleApplications.
// Otherwise it counts as misplaced when its path contains "/AppTranslocation/" or lies strictly
// below the downloads or desktop folder. With a desktop "/home/u/Desktop",
// "/home/u/Desktop/Quira.app" matches, while "/home/u/DesktopOld/Quira.app" does not because of
// the added slash. An empty folder setting is skipped, so an empty prefix cannot match every path.
bool MiseAJour::estMalPlace(const ReglagesMaj &r)
{
    const QString bundle = QDir::cleanPath(r.bundlePath);
    if (r.bundlePath.isEmpty() || bundle == QDir::cleanPath(r.cibleApplications))
        return false;
    if (bundle.contains(QLatin1String("/AppTranslocation/")))
        return true;
    for (const QString &dossier : {r.dossierTelechargements, r.dossierBureau}) {
        if (!dossier.isEmpty() && bundle.startsWith(QDir::cleanPath(dossier) + QLatin1Char('/')))
            return true;
    }
    return false;
}

// A misplaced bundle is not updated where it is: the update goes to cibleApplications, the same
// place sInstallerSiNecessaire copies to.
QString MiseAJour::cible(const ReglagesMaj &r)
{
    return estMalPlace(r) ? r.cibleApplications : r.bundlePath;
}

// True when dpkg's list names the cleaned target exactly, compared line by line after trimming. It
// is also true when this user lacks write access to an existing target or to its existing parent
// folder. A missing or unreadable list counts as not listed. A target that does not exist yet, in
// a writable or missing folder, is not refused.
bool MiseAJour::gereParPaquet(const ReglagesMaj &r, const QString &cibleMaj)
{
    const QString chemin = QDir::cleanPath(cibleMaj);
    QFile liste(r.listePaquet);
    if (!r.listePaquet.isEmpty() && liste.open(QIODevice::ReadOnly)) {
        while (!liste.atEnd()) {
            if (QString::fromUtf8(liste.readLine()).trimmed() == chemin)
                return true;
        }
    }
    // Swapping a bundle renames it: that takes write access to it and to its folder.
    const auto inscriptible = [](const QString &c) { return ::access(QFile::encodeName(c).constData(), W_OK) == 0; };
    const QFileInfo info(chemin);
    return (QFileInfo::exists(info.path()) && !inscriptible(info.path())) || (info.exists() && !inscriptible(chemin));
}

void MiseAJour::demarrerVerifMaj()
{
    // The first check runs at once rather than waiting a full period for the first timeout.
    verifierMaj();
    m_majTimer.start();
}

QNetworkReply *MiseAJour::envoyer(const QUrl &url)
{
    QNetworkRequest requete(url);
    requete.setTransferTimeout(static_cast<int>(m_reglages.delaiReseau.count()));
    requete.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    requete.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    requete.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return m_reseau->get(requete);
}

void MiseAJour::verifierMaj()
{
    // An empty siteURL gives the relative "/version.json", which is rejected here, so nothing is
    // asked for.
    const QUrl adresse(m_reglages.siteURL + QStringLiteral("/version.json"));
    if (!adresse.isValid() || adresse.isRelative())
        return;
    QNetworkReply *reponse = envoyer(adresse);
    // A manifest is a few lines: anything longer is not one.
    connect(reponse, &QNetworkReply::readyRead, reponse, [this, reponse] {
        if (reponse->bytesAvailable() > m_reglages.tailleMaxManifeste)
            reponse->abort();
    });
    connect(reponse, &QNetworkReply::finished, this, [this, reponse] {
        // deleteLater comes first so that every early return still frees the reply.
        reponse->deleteLater();
        if (reponse->error() != QNetworkReply::NoError || reponse->bytesAvailable() > m_reglages.tailleMaxManifeste)
            return;
        const std::optional<Offre> offre = lireManifeste(reponse->readAll());
        // An offer that is not newer than versionPropre is dropped, and so is one that arrives
        // while another attempt runs. m_majEnCours is set before installerMaj, so a timer tick
        // during a download cannot start a second one.
        if (!offre || !versionPlusRecente(offre->version, m_reglages.versionPropre) || m_majEnCours)
            return;
        m_majEnCours = true;
        installerMaj(offre->version, offre->url);
    });
}

// When the target is cibleApplications and the copy there already reports a version at least as
// new as the offer, that copy is started and nothing is downloaded. For example, offer "2.0" and
// installed "2.0" make versionPlusRecente false, so relancer runs. A package-managed or unwritable
// target, a target not ending in ".app", an address that is not absolute http(s) or an unusual
// version text all lead to the manual path, which also clears m_majEnCours.
void MiseAJour::installerMaj(const QString &version, const QString &lien)
{
    const QString cibleMaj = cible(m_reglages);
    if (cibleMaj != m_reglages.bundlePath) {
        const std::optional<QString> installee = AppBundle::shortVersion(cibleMaj + QStringLiteral("/Contents/Info.plist"));
        if (installee && !versionPlusRecente(version, *installee)) {
            relancer(cibleMaj);
            return;
        }
    }
    // proposerMajManuelle reads m_parPaquet to open the site, not the archive link, on a manual
    // attempt.
    if (gereParPaquet(m_reglages, cibleMaj)) {
        m_parPaquet = true;
        proposerMajManuelle(version, lien, QStringLiteral("%1 se met à jour par le gestionnaire de paquets").arg(cibleMaj));
        return;
    }
    const QUrl adresse(lien);
    if (!cibleMaj.endsWith(QLatin1String(".app")) || !adresseTelechargeable(adresse) || !versionSimple(version)) {
        proposerMajManuelle(version, lien, QStringLiteral("pas d’emplacement ou d’adresse valide"));
        return;
    }

    // Made exclusively, mode 0600, with an unpredictable name.
    QDir().mkpath(m_reglages.dossierCache);
    // QTemporaryFile replaces XXXXXX when it opens the file. The file is removed when the object
    // is destroyed, until telechargementTermine turns autoRemove off.
    m_fichierTelecharge = std::make_unique<QTemporaryFile>(m_reglages.dossierCache + QStringLiteral("/telechargement-XXXXXX.zip"));
    if (!m_fichierTelecharge->open()) {
        proposerMajManuelle(version, lien, QStringLiteral("fichier temporaire impossible"));
        return;
    }
    // m_telechargement is read back by telechargementTermine. readyRead writes each chunk to disk
    // as it arrives, so the body never builds up in memory.
    m_telechargement = envoyer(adresse);
    QNetworkReply *reponse = m_telechargement;
    connect(reponse, &QNetworkReply::readyRead, this, [this, reponse] { ecrireTelechargement(reponse); });
    connect(reponse, &QNetworkReply::finished, this, [this, version, lien] { telechargementTermine(version, lien); });
}

// The cap is checked before writing. With the default 512 MiB limit, a file 10 bytes short of it
// that receives a 20-byte block aborts the transfer, and none of that block is written. A short
// write also aborts.
bool MiseAJour::ecrireTelechargement(QNetworkReply *reponse)
{
    const QByteArray bloc = reponse->readAll();
    if (m_fichierTelecharge->size() + bloc.size() > m_reglages.tailleMaxArchive
        || m_fichierTelecharge->write(bloc) != bloc.size()) {
        reponse->abort();
        return false;
    }
    return true;
}

// Runs once the download ends, whether it succeeded or not. The last ecrireTelechargement call
// collects any bytes still buffered, and flush must succeed before the archive is handed on. Only
// a 2xx final status counts, so a 404 fails even when a body arrived.
void MiseAJour::telechargementTermine(const QString &version, const QString &lien)
{
    QNetworkReply *reponse = m_telechargement;
    reponse->deleteLater();
    const int statut = reponse->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool recu = reponse->error() == QNetworkReply::NoError && statut / 100 == 2
        && ecrireTelechargement(reponse) && m_fichierTelecharge->flush();
    if (!recu) {
        // Destroying the QTemporaryFile while autoRemove is still on deletes the partial file.
        m_fichierTelecharge.reset();
        proposerMajManuelle(version, lien, QStringLiteral("téléchargement échoué (%1)").arg(reponse->errorString()));
        return;
    }
    // From here the archive outlives the QTemporaryFile object: with autoRemove off and the file
    // closed, only its path goes to the worker.
    m_fichierTelecharge->setAutoRemove(false);
    m_fichierTelecharge->close();

    // p is copied into the worker lambda, so the worker reads none of this object's members while
    // it runs.
    InstallationMaj::Parametres p;
    p.archiveTelechargee = m_fichierTelecharge->fileName();
    p.dossierParent = m_reglages.dossierCache;
    p.cible = cible(m_reglages);
    p.versionOfferte = version;
    p.versionPropre = m_reglages.versionPropre;
    p.clesPubliques = m_reglages.clesPubliques;
    p.equipe = m_reglages.equipe;
    p.limites = m_reglages.limites;
    p.deplacer = m_reglages.deplacer;
    m_fichierTelecharge.reset();

    // The watcher has this object as parent and its finished signal is handled on the main thread.
    // An empty result means success and leads to a restart from the target; any other text is the
    // reason given on the manual path.
    auto *suivi = new QFutureWatcher<QString>(this);
    connect(suivi, &QFutureWatcher<QString>::finished, this, [this, suivi, version, lien, cibleMaj = p.cible] {
        suivi->deleteLater();
        const QString erreur = suivi->result();
        if (erreur.isEmpty())
            relancer(cibleMaj);
        else
            proposerMajManuelle(version, lien, erreur);
    });
    // QtConcurrent::run queues InstallationMaj::executer on the global thread pool.
    suivi->setFuture(QtConcurrent::run([p] { return InstallationMaj::executer(p); }));
}

// Logs at once but changes state in a queued call, so callers that are still running, such as
// installerMaj or the watcher slot, return before the menu is rebuilt or a URL is opened. Only
// telechargerMaj sets m_essaiManuel, so an automatic failure rebuilds the menu but opens nothing.
// A manual failure opens the archive link, or the site for a package-managed target, and only when
// that address is absolute http(s).
void MiseAJour::proposerMajManuelle(const QString &version, const QString &lien, const QString &raison)
{
    qWarning().noquote() << QStringLiteral("Quira maj : la mise à jour %1 ne s’installe pas toute seule : %2").arg(version, raison);
    QMetaObject::invokeMethod(this, [this, version, lien, raison] {
        m_majEnCours = false;
        m_majDisponible = Offre{version, lien};
        Q_EMIT tentativeEchouee(raison);
        Q_EMIT reconstruireMenu();
        if (m_essaiManuel) {
            m_essaiManuel = false;
            // The package's users find the new package on the site, not in the archive.
            const QUrl adresse(m_parPaquet ? m_reglages.siteURL : lien);
            if (adresseTelechargeable(adresse))
                Q_EMIT ouvrirUrl(adresse);
        }
    }, Qt::QueuedConnection);
}

// Does nothing until an earlier attempt has recorded an offer in m_majDisponible, or while an
// attempt runs. m_essaiManuel makes a failure of this attempt open the browser.
void MiseAJour::telechargerMaj()
{
    if (!m_majDisponible || m_majEnCours)
        return;
    m_majEnCours = true;
    m_essaiManuel = true;
    installerMaj(m_majDisponible->version, m_majDisponible->url);
}

// The shell receives the executable as $0. For a bundle "/home/u/Applications/Quira.app" it sleeps
// one second, then execs ".../Contents/MacOS/Quira" with optionRelance, which gives this process
// time to quit. quitter is queued so that the caller returns first.
bool MiseAJour::relancer(const QString &bundle)
{
    // The path travels as an argument, never inside the command text.
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Quira");
    const QString commande = QStringLiteral("sleep 1; exec \"$0\" ") + QLatin1String(optionRelance);
    if (!m_reglages.demarrerDetache(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commande, executable})) {
        // Quitting now would leave no Quira running at all.
        qWarning().noquote() << QStringLiteral("Quira maj : impossible de démarrer %1, Quira continue").arg(executable);
        m_majEnCours = false;
        return false;
    }
    QMetaObject::invokeMethod(this, [this] { Q_EMIT quitter(); }, Qt::QueuedConnection);
    return true;
}

// Does nothing unless the bundle is misplaced. If the copy at cibleApplications is already as new
// as this one, that copy is simply started. Otherwise leftovers of an interrupted run are removed,
// and this bundle is copied to a hidden ".Quira.app.nouvelle" beside the target. The existing
// target is renamed to ".Quira.app.ancienne" and the new copy is renamed into place; if that last
// rename fails, the old copy is renamed back. True only when relancer started the new copy.
bool MiseAJour::sInstallerSiNecessaire()
{
    if (!estMalPlace(m_reglages))
        return false;
    const QString cibleApp = m_reglages.cibleApplications;
    const std::optional<QString> installee = AppBundle::shortVersion(cibleApp + QStringLiteral("/Contents/Info.plist"));
    if (installee && !versionPlusRecente(m_reglages.versionPropre, *installee))
        return relancer(cibleApp);
    // The installed copy goes only once the new one is complete beside it.
    const QFileInfo infoCible(cibleApp);
    const QString copie = infoCible.path() + QStringLiteral("/.") + infoCible.fileName() + QStringLiteral(".nouvelle");
    const QString ancienne = infoCible.path() + QStringLiteral("/.") + infoCible.fileName() + QStringLiteral(".ancienne");
    OperationsBundle::supprimer(copie);
    OperationsBundle::supprimer(ancienne);
    QDir().mkpath(infoCible.path());
    if (!OperationsBundle::copierArborescence(m_reglages.bundlePath, copie)) {
        qWarning().noquote() << QStringLiteral("Quira maj : copie vers %1 impossible, Quira reste où il est").arg(cibleApp);
        return false;
    }
    const bool remplace = OperationsBundle::existe(cibleApp);
    if (remplace && !m_reglages.deplacer(cibleApp, ancienne)) {
        OperationsBundle::supprimer(copie);
        qWarning().noquote() << QStringLiteral("Quira maj : %1 ne peut pas être remplacé, Quira reste où il est").arg(cibleApp);
        return false;
    }
    if (!m_reglages.deplacer(copie, cibleApp)) {
        if (remplace)
            m_reglages.deplacer(ancienne, cibleApp);
        OperationsBundle::supprimer(copie);
        qWarning().noquote() << QStringLiteral("Quira maj : mise en place de %1 impossible, Quira reste où il est").arg(cibleApp);
        return false;
    }
    OperationsBundle::supprimer(ancienne);
    return relancer(cibleApp);
}
