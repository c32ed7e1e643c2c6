/*
 * Checks the site's version.json for a newer Linux release, downloads the archive into a private
 * temporary file, runs UpdateInstaller::run on a worker thread and restarts the installed bundle,
 * or else records the offer for a manual update. verifierMaj, run by the timer that
 * demarrerVerifMaj starts, and telechargerMaj, the menu action, both go through installerMaj.
 * There route chooses between installing, leaving the update to the package manager and refusing a
 * read-only target. appendDownload writes each chunk to disk until downloadFinished hands the
 * archive over. m_majEnCours blocks overlapping attempts until proposerMajManuelle or a failed
 * relancer clears it.
 */
#include "update/SelfUpdate.h"

#include "update/BundleFiles.h"
#include "update/UpdateInstaller.h"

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
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

namespace {

// Splits on dots and skips empty pieces: "1..3.rc" gives [1, 3, 0], because "rc" fails the pattern
// and counts as 0, and "1.-2" gives [1, -2].
QList<qint64> versionPieces(const QString &version)
{
    QList<qint64> numbers;
    const QStringList texts = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &text : texts) {
        // An optional sign then digits only; anything else, or out of range, is 0.
        static const QRegularExpression number(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
        bool ok = false;
        const qint64 n = number.match(text).hasMatch() ? text.toLongLong(&ok, 10) : 0;
        numbers << (ok ? n : 0);
    }
    return numbers;
}

// A version is shown in the menu and logged: it must stay one plain version text.
bool isPlainVersion(const QString &version)
{
    // anchoredPattern requires the whole text to match: 1 to 64 letters, digits, dots,
    // underscores, plus or minus signs. installerMaj sends any other version to the manual path.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z._+-]{1,64}")));
    return pattern.match(version).hasMatch();
}

// Only absolute http or https addresses with a host pass. It is used both before downloading and
// before asking to open a URL.
bool isDownloadAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

}

// The timer is only set up here and starts in demarrerVerifMaj. m_network has this object as
// parent and is destroyed with it.
SelfUpdate::SelfUpdate(UpdateSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(new QNetworkAccessManager(this))
{
    m_majTimer.setInterval(m_settings.checkPeriod);
    connect(&m_majTimer, &QTimer::timeout, this, &SelfUpdate::verifierMaj);
}

SelfUpdate::~SelfUpdate() = default;

// Missing pieces count as 0, so "2.0" and "2" are equal and give false. "3" against "2.9.9"
// decides on the first piece, 3 against 2, and gives true.
bool SelfUpdate::versionPlusRecente(const QString &a, const QString &b)
{
    const QList<qint64> x = versionPieces(a);
    const QList<qint64> y = versionPieces(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 u = i < x.size() ? x[i] : 0;
        const qint64 v = i < y.size() ? y[i] : 0;
        if (u != v)
            return u > v;
    }
    return false;
}

// nullopt unless the JSON is an object whose "linux" member holds a string "version" and a string
// "url". A parse failure yields values that are not strings and so ends here too.
std::optional<SelfUpdate::Offer> SelfUpdate::parseManifest(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // A Linux build reads only its own member: a macOS archive is never installed here.
    const QJsonValue linux = doc.object().value(QStringLiteral("linux"));
    const QJsonValue version = linux.toObject().value(QStringLiteral("version"));
    const QJsonValue url = linux.toObject().value(QStringLiteral("url"));
    if (!doc.isObject() || !version.isString() || !url.isString())
        return std::nullopt;
    return Offer{version.toString(), url.toString()};
}

// With a downloads folder "/home/u/Downloads", "/home/u/Downloads/Quira.app" is misplaced but
// "/home/u/Downloads2/Quira.app" is not, because of the added slash. A bundle already at
// applicationsTarget, or no bundle at all, is never misplaced. Empty folder settings are skipped.
bool SelfUpdate::isMisplaced(const UpdateSettings &r)
{
    const QString bundle = QDir::cleanPath(r.bundlePath);
    if (r.bundlePath.isEmpty() || bundle == QDir::cleanPath(r.applicationsTarget))
        return false;
    if (bundle.contains(QLatin1String("/AppTranslocation/")))
        return true;
    for (const QString &folder : {r.downloadDir, r.desktopDir}) {
        if (!folder.isEmpty() && bundle.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
            return true;
    }
    return false;
}

// A misplaced bundle is updated at applicationsTarget, where sInstallerSiNecessaire also puts it.
QString SelfUpdate::updateTarget(const UpdateSettings &r)
{
    return isMisplaced(r) ? r.applicationsTarget : r.bundlePath;
}

// Maps two facts to three routes: listed gives PackageManager whatever replaceable says; otherwise
// replaceable gives Install and anything else ReadOnly.
SelfUpdate::Route SelfUpdate::route(bool listedByDpkg, bool replaceable)
{
    // The package's copy is never replaced, not even by a user who could:
    // dpkg would no longer know what it installed.
    if (listedByDpkg)
        return Route::PackageManager;
    return replaceable ? Route::Install : Route::ReadOnly;
}

// Write access is tested only on a parent folder and a target that exist. A target not yet made in
// a folder not yet made locks nothing, so a first install is allowed.
bool SelfUpdate::isReplaceable(const QString &target)
{
    // Swapping a bundle renames it: that takes write access to it and to its folder.
    const auto writable = [](const QString &c) { return ::access(QFile::encodeName(c).constData(), W_OK) == 0; };
    const QFileInfo info(QDir::cleanPath(target));
    const bool folderLocked = QFileInfo::exists(info.path()) && !writable(info.path());
    const bool bundleLocked = info.exists() && !writable(info.filePath());
    return !folderLocked && !bundleLocked;
}

// The query's output goes to the null device and only the exit status counts. A path such as
// "/opt/a[1]/Quira.app" is passed as "/opt/a\[1]/Quira.app". After 5 seconds the query is killed.
// A killed process ends with CrashExit, so the result is true.
bool SelfUpdate::listedByDpkg(const QString &path)
{
    // Not a path (outside a bundle): nothing dpkg could list.
    if (!QDir::isAbsolutePath(path))
        return false;
    // dpkg-query reads a path holding *, ?, [ or \ as a pattern: escaped, it
    // is looked up as it is.
    QString exact;
    for (const QChar c : QDir::cleanPath(path)) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            exact += QLatin1Char('\\');
        exact += c;
    }
    QProcess query;
    query.setProcessChannelMode(QProcess::MergedChannels);
    query.setStandardOutputFile(QProcess::nullDevice());
    query.start(QStringLiteral("dpkg-query"), {QStringLiteral("--search"), exact});
    // No dpkg: nothing here is dpkg's.
    if (!query.waitForStarted())
        return false;
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished();
    }
    // Exit status 1: not listed. A query that fails or stalls counts as
    // listed, so that a copy that may be the package's is never replaced.
    return !(query.exitStatus() == QProcess::NormalExit && query.exitCode() == 1);
}

// The first check runs at once rather than after a full checkPeriod.
void SelfUpdate::demarrerVerifMaj()
{
    verifierMaj();
    m_majTimer.start();
}

// Caching is off both ways so that a stale manifest or archive is never reused, and HTTP/2 is
// turned off. The transfer timeout is networkTimeout in milliseconds.
QNetworkReply *SelfUpdate::sendGet(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_settings.networkTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return m_network->get(request);
}

void SelfUpdate::verifierMaj()
{
    // An empty siteURL gives the relative "/version.json", which is rejected, so nothing is asked
    // for.
    const QUrl address(m_settings.siteURL + QStringLiteral("/version.json"));
    if (!address.isValid() || address.isRelative())
        return;
    QNetworkReply *reply = sendGet(address);
    // A manifest is a few lines: anything longer is not one.
    connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
        if (reply->bytesAvailable() > m_settings.maxManifestSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Freeing the reply first means every early return below still releases it.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > m_settings.maxManifestSize)
            return;
        const std::optional<Offer> offer = parseManifest(reply->readAll());
        // m_majEnCours is set before installerMaj, so a timer tick during a download cannot start
        // a second attempt.
        if (!offer || !versionPlusRecente(offer->version, m_settings.ownVersion) || m_majEnCours)
            return;
        m_majEnCours = true;
        installerMaj(offer->version, offer->url);
    });
}

// When the target is applicationsTarget and the copy there reports a version at least as new as
// the offer, that copy is restarted instead of downloading anything. The target must end in
// ".app", the URL must be absolute http(s) and the version plain before the download starts.
void SelfUpdate::installerMaj(const QString &version, const QString &url)
{
    const QString target = updateTarget(m_settings);
    if (target != m_settings.bundlePath) {
        const std::optional<QString> installed = AppBundle::shortVersion(target + QStringLiteral("/Contents/Info.plist"));
        if (installed && !versionPlusRecente(version, *installed)) {
            relancer(target);
            return;
        }
    }
    // m_byPackageManager is set from this route on every attempt; proposerMajManuelle reads it to
    // open the site rather than the archive.
    const Route way = route(m_settings.listedByPackageManager(target), isReplaceable(target));
    m_byPackageManager = way == Route::PackageManager;
    if (way == Route::PackageManager) {
        proposerMajManuelle(version, url, QStringLiteral("%1 se met à jour par le gestionnaire de paquets").arg(target));
        return;
    }
    if (way == Route::ReadOnly) {
        proposerMajManuelle(version, url, QStringLiteral("%1 ne peut pas être remplacé par cet utilisateur").arg(target));
        return;
    }
    const QUrl address(url);
    if (!target.endsWith(QLatin1String(".app")) || !isDownloadAddress(address) || !isPlainVersion(version)) {
        proposerMajManuelle(version, url, QStringLiteral("pas d’emplacement ou d’adresse valide"));
        return;
    }

    // Made exclusively, mode 0600, with an unpredictable name.
    QDir().mkpath(m_settings.cacheDir);
    // QTemporaryFile fills in XXXXXX on open and deletes the file when the object is destroyed,
    // until downloadFinished turns autoRemove off.
    m_downloadFile = std::make_unique<QTemporaryFile>(m_settings.cacheDir + QStringLiteral("/telechargement-XXXXXX.zip"));
    if (!m_downloadFile->open()) {
        proposerMajManuelle(version, url, QStringLiteral("fichier temporaire impossible"));
        return;
    }
    m_download = sendGet(address);
    QNetworkReply *reply = m_download;
    // Each chunk is written as it arrives, so the archive never sits whole in memory.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { appendDownload(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, version, url] { downloadFinished(version, url); });
}

// The cap is checked before the write. With maxArchiveSize at 512 MiB, a file at 512 MiB receiving
// any further byte is aborted and that block is not written. A short write aborts too.
bool SelfUpdate::appendDownload(QNetworkReply *reply)
{
    const QByteArray block = reply->readAll();
    if (m_downloadFile->size() + block.size() > m_settings.maxArchiveSize
        || m_downloadFile->write(block) != block.size()) {
        reply->abort();
        return false;
    }
    return true;
}

// The last appendDownload call picks up bytes still buffered. A non-2xx final status, such as 404,
// fails even when a body arrived. A failed flush fails as well.
void SelfUpdate::downloadFinished(const QString &version, const QString &url)
{
    QNetworkReply *reply = m_download;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool received = reply->error() == QNetworkReply::NoError && status / 100 == 2
        && appendDownload(reply) && m_downloadFile->flush();
    if (!received) {
        // autoRemove is still on, so destroying the temporary file deletes the partial archive.
        m_downloadFile.reset();
        proposerMajManuelle(version, url, QStringLiteral("téléchargement échoué (%1)").arg(reply->errorString()));
        return;
    }
    // With autoRemove off and the file closed, the archive stays on disk after the object is
    // reset; only its path goes on.
    m_downloadFile->setAutoRemove(false);
    m_downloadFile->close();

    // The parameters are copied into the worker lambda, so the worker reads none of this object's
    // members while it runs.
    UpdateInstaller::Params p;
    p.downloadedArchive = m_downloadFile->fileName();
    p.parentDir = m_settings.cacheDir;
    p.target = updateTarget(m_settings);
    p.offeredVersion = version;
    p.ownVersion = m_settings.ownVersion;
    p.publicKeys = m_settings.publicKeys;
    p.team = m_settings.team;
    p.unpackLimits = m_settings.unpackLimits;
    p.moveBundle = m_settings.moveBundle;
    m_downloadFile.reset();

    // The watcher has this object as parent and finished is handled on the main thread. An empty
    // string means success and restarts from the target; any other text becomes the reason on the
    // manual path.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, version, url, target = p.target] {
        watcher->deleteLater();
        const QString error = watcher->result();
        if (error.isEmpty())
            relancer(target);
        else
            proposerMajManuelle(version, url, error);
    });
    watcher->setFuture(QtConcurrent::run([p] { return UpdateInstaller::run(p); }));
}

// Logs at once and applies the state in a queued call, so the caller returns before the menu
// changes or a URL opens. Only an attempt started by telechargerMaj opens a browser: the site for
// a package-managed target, otherwise the archive link, provided it is an absolute http(s)
// address.
void SelfUpdate::proposerMajManuelle(const QString &version, const QString &url, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("Quira maj : la mise à jour %1 ne s’installe pas toute seule : %2").arg(version, reason);
    QMetaObject::invokeMethod(this, [this, version, url, reason] {
        m_majEnCours = false;
        m_majDisponible = Offer{version, url};
        Q_EMIT attemptFailed(reason);
        Q_EMIT menuChanged();
        if (m_essaiManuel) {
            m_essaiManuel = false;
            // The package's users find the new package on the site, not in the archive.
            const QUrl address(m_byPackageManager ? m_settings.siteURL : url);
            if (isDownloadAddress(address))
                Q_EMIT openUrlRequested(address);
        }
    }, Qt::QueuedConnection);
}

// Needs an offer recorded by an earlier attempt and no attempt running. m_essaiManuel makes a
// failure of this one open the browser.
void SelfUpdate::telechargerMaj()
{
    if (!m_majDisponible || m_majEnCours)
        return;
    m_majEnCours = true;
    m_essaiManuel = true;
    installerMaj(m_majDisponible->version, m_majDisponible->url);
}

// sh gets the executable as $0. It sleeps one second, so this process can quit, then execs the
// executable with restartOption. quitRequested is queued so that the caller returns first. On
// failure m_majEnCours is cleared so a later check can retry.
bool SelfUpdate::relancer(const QString &bundle)
{
    // The path travels as an argument, never inside the command text.
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Quira");
    const QString command = QStringLiteral("sleep 1; exec \"$0\" ") + QLatin1String(restartOption);
    if (!m_settings.startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command, executable})) {
        // Quitting now would leave no Quira running at all.
        qWarning().noquote() << QStringLiteral("Quira maj : impossible de démarrer %1, Quira continue").arg(executable);
        m_majEnCours = false;
        return false;
    }
    QMetaObject::invokeMethod(this, [this] { Q_EMIT quitRequested(); }, Qt::QueuedConnection);
    return true;
}

// Runs at launch. A misplaced bundle whose target copy is already as new is handed over by
// starting that copy. Otherwise stale leftovers are removed, this bundle is copied to
// ".Quira.app.nouvelle" beside the target, and the target moves to ".Quira.app.ancienne". The copy
// then takes the target's name; if that move fails, the old copy is moved back. Returns true only
// when relancer started the new copy.
bool SelfUpdate::sInstallerSiNecessaire()
{
    if (!isMisplaced(m_settings))
        return false;
    const QString target = m_settings.applicationsTarget;
    const std::optional<QString> installed = AppBundle::shortVersion(target + QStringLiteral("/Contents/Info.plist"));
    if (installed && !versionPlusRecente(m_settings.ownVersion, *installed))
        return relancer(target);
    // The installed copy goes only once the new one is complete beside it.
    const QFileInfo targetInfo(target);
    const QString copy = targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".nouvelle");
    const QString previous = targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".ancienne");
    BundleFiles::remove(copy);
    BundleFiles::remove(previous);
    QDir().mkpath(targetInfo.path());
    if (!BundleFiles::copyTree(m_settings.bundlePath, copy)) {
        qWarning().noquote() << QStringLiteral("Quira maj : copie vers %1 impossible, Quira reste où il est").arg(target);
        return false;
    }
    const bool replacing = BundleFiles::exists(target);
    if (replacing && !m_settings.moveBundle(target, previous)) {
        BundleFiles::remove(copy);
        qWarning().noquote() << QStringLiteral("Quira maj : %1 ne peut pas être remplacé, Quira reste où il est").arg(target);
        return false;
    }
    if (!m_settings.moveBundle(copy, target)) {
        if (replacing)
            m_settings.moveBundle(previous, target);
        BundleFiles::remove(copy);
        qWarning().noquote() << QStringLiteral("Quira maj : mise en place de %1 impossible, Quira reste où il est").arg(target);
        return false;
    }
    BundleFiles::remove(previous);
    return relancer(target);
}
