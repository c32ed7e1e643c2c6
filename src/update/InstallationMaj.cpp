#include "update/InstallationMaj.h"

#include "update/MiseAJour.h"
#include "update/OperationsBundle.h"
#include "update/SignatureBundle.h"

#include "platform/AppBundle.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool executablePresent(const QString &bundle)
{
    struct stat st {};
    const QByteArray chemin = QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Quira"));
    return ::lstat(chemin.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// While the maker's key is being rotated, a build pins the old and the new one.
QString verifierSousUneCle(const QString &bundle, const QList<QByteArray> &cles, const QString &equipe)
{
    QString erreur = QStringLiteral("aucune clé de signature épinglée");
    for (const QByteArray &cle : cles) {
        erreur = SignatureBundle::verifier(bundle, cle, equipe);
        if (erreur.isEmpty())
            break;
    }
    return erreur;
}

// Everything but making and removing the work folder `travail`; `garder` set
// when the previous installation is left in it.
QString installer(const InstallationMaj::Parametres &p, const QDir &travail, bool *garder)
{
    const QString archive = travail.filePath(QStringLiteral("Quira.zip"));
    if (!OperationsBundle::deplacer(p.archiveTelechargee, archive)) {
        OperationsBundle::supprimer(p.archiveTelechargee);
        return QStringLiteral("archive téléchargée introuvable");
    }

    if (const QString erreur = DeballageArchive::extraire(archive, travail.path(), p.limites); !erreur.isEmpty())
        return erreur;
    const QString nouvelle = travail.filePath(QStringLiteral("Quira.app"));
    if (!OperationsBundle::estDossier(nouvelle))
        return QStringLiteral("pas de Quira.app dans l’archive");
    if (const QString erreur = verifierSousUneCle(nouvelle, p.clesPubliques, p.equipe); !erreur.isEmpty())
        return erreur;
    const std::optional<QString> version = AppBundle::shortVersion(nouvelle + QStringLiteral("/Contents/Info.plist"));
    if (!version)
        return QStringLiteral("version de la copie téléchargée illisible");
    // An older signed build served in place of the offered one would be a rollback.
    if (*version != p.versionOfferte)
        return QStringLiteral("la copie téléchargée (%1) n’est pas la version proposée (%2)").arg(*version, p.versionOfferte);
    if (!MiseAJour::versionPlusRecente(*version, p.versionPropre))
        return QStringLiteral("la copie téléchargée (%1) n’est pas plus récente").arg(*version);
    if (!executablePresent(nouvelle))
        return QStringLiteral("la copie téléchargée n’a pas d’exécutable");

    const QString ancienne = travail.filePath(QStringLiteral("ancienne.app"));
    const bool remplace = OperationsBundle::existe(p.cible);
    QDir().mkpath(QFileInfo(p.cible).path());
    if (remplace && !p.deplacer(p.cible, ancienne))
        return QStringLiteral("impossible d’écarter l’installation actuelle");
    if (!p.deplacer(nouvelle, p.cible)) {
        if (remplace && !p.deplacer(ancienne, p.cible)) {
            *garder = true;
            return QStringLiteral("impossible de mettre la nouvelle copie en place ; l’installation précédente est restée dans %1").arg(ancienne);
        }
        return QStringLiteral("impossible de mettre la nouvelle copie en place");
    }
    return {};
}

}

QString InstallationMaj::executer(const Parametres &p)
{
    // A folder of this attempt's own, made exclusively, mode 0700, with a name
    // no one can guess: no one else can prepare it, block it, or change what
    // is in it while it is checked, moved or removed.
    QDir().mkpath(p.dossierParent);
    QByteArray modele = QFile::encodeName(QDir(p.dossierParent).filePath(QStringLiteral("maj-XXXXXX")));
    if (!::mkdtemp(modele.data())) {
        OperationsBundle::supprimer(p.archiveTelechargee);
        return QStringLiteral("dossier de travail impossible à créer");
    }
    const QString travail = QFile::decodeName(modele);
    bool garder = false;
    const QString erreur = installer(p, QDir(travail), &garder);
    if (!garder)
        OperationsBundle::supprimer(travail);
    return erreur;
}
