#include "update/UpdateInstaller.h"

#include "update/BundleFiles.h"
#include "update/BundleSignature.h"
#include "update/SelfUpdate.h"

#include "platform/AppBundle.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool executablePresent(const QString &bundle)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Quira"));
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// While the maker's key is being rotated, a build pins the old and the new one.
QString verifyUnderAnyKey(const QString &bundle, const QList<QByteArray> &keys, const QString &team)
{
    QString error = QStringLiteral("aucune clé de signature épinglée");
    for (const QByteArray &key : keys) {
        error = BundleSignature::verify(bundle, key, team);
        if (error.isEmpty())
            break;
    }
    return error;
}

// Everything but making and removing the work folder `workDir`; `keep` set
// when the previous installation is left in it.
QString install(const UpdateInstaller::Params &p, const QDir &workDir, bool *keep)
{
    const QString archive = workDir.filePath(QStringLiteral("Quira.zip"));
    if (!BundleFiles::move(p.downloadedArchive, archive)) {
        BundleFiles::remove(p.downloadedArchive);
        return QStringLiteral("archive téléchargée introuvable");
    }

    if (const QString error = ArchiveUnpacker::unpack(archive, workDir.path(), p.unpackLimits); !error.isEmpty())
        return error;
    const QString newCopy = workDir.filePath(QStringLiteral("Quira.app"));
    if (!BundleFiles::isDirectory(newCopy))
        return QStringLiteral("pas de Quira.app dans l’archive");
    if (const QString error = verifyUnderAnyKey(newCopy, p.publicKeys, p.team); !error.isEmpty())
        return error;
    const std::optional<QString> version = AppBundle::shortVersion(newCopy + QStringLiteral("/Contents/Info.plist"));
    if (!version)
        return QStringLiteral("version de la copie téléchargée illisible");
    if (const QString error = UpdateInstaller::versionRefusal(*version, p.offeredVersion, p.ownVersion); !error.isEmpty())
        return error;
    if (!executablePresent(newCopy))
        return QStringLiteral("la copie téléchargée n’a pas d’exécutable");

    const QString previous = workDir.filePath(QStringLiteral("ancienne.app"));
    const bool replacing = BundleFiles::exists(p.target);
    QDir().mkpath(QFileInfo(p.target).path());
    if (replacing && !p.moveBundle(p.target, previous))
        return QStringLiteral("impossible d’écarter l’installation actuelle");
    if (!p.moveBundle(newCopy, p.target)) {
        if (replacing && !p.moveBundle(previous, p.target)) {
            *keep = true;
            return QStringLiteral("impossible de mettre la nouvelle copie en place ; l’installation précédente est restée dans %1").arg(previous);
        }
        return QStringLiteral("impossible de mettre la nouvelle copie en place");
    }
    return {};
}

}

QString UpdateInstaller::versionRefusal(const QString &unpacked, const QString &offered, const QString &own)
{
    // Versions compare as versions ("1.5" is "1.5.0"). An older signed build
    // served in place of the offered one would be a rollback.
    if (SelfUpdate::versionPlusRecente(offered, unpacked))
        return QStringLiteral("la copie téléchargée (%1) est plus ancienne que la version proposée (%2)").arg(unpacked, offered);
    if (!SelfUpdate::versionPlusRecente(unpacked, own))
        return QStringLiteral("la copie téléchargée (%1) n’est pas plus récente").arg(unpacked);
    return {};
}

QString UpdateInstaller::run(const Params &p)
{
    // A folder of this attempt's own, made exclusively, mode 0700, with a name
    // no one can guess: no one else can prepare it, block it, or change what
    // is in it while it is checked, moved or removed.
    QDir().mkpath(p.parentDir);
    QByteArray pattern = QFile::encodeName(QDir(p.parentDir).filePath(QStringLiteral("maj-XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        BundleFiles::remove(p.downloadedArchive);
        return QStringLiteral("dossier de travail impossible à créer");
    }
    // Its real path, once: libarchive refuses to write through a link on the
    // way, and a linked home (/home -> /var/home) or ~/.cache is one.
    char real[PATH_MAX];
    if (!::realpath(pattern.constData(), real)) {
        BundleFiles::remove(QFile::decodeName(pattern));
        BundleFiles::remove(p.downloadedArchive);
        return QStringLiteral("dossier de travail introuvable");
    }
    const QString workDir = QFile::decodeName(real);
    bool keep = false;
    const QString error = install(p, QDir(workDir), &keep);
    if (!keep)
        BundleFiles::remove(workDir);
    return error;
}
