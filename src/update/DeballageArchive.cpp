#include "DeballageArchive.h"

#include "OperationsBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace {

struct LibererLecture {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct LibererEcriture {
    void operator()(archive *a) const { archive_write_free(a); }
};

QString nomEntree(const char *utf8, const char *brut)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    return brut ? QFile::decodeName(brut) : QString();
}

}

QString DeballageArchive::extraire(const QString &archivePath, const QString &dossier, const Limites &limites)
{
    std::unique_ptr<archive, LibererLecture> lecture(archive_read_new());
    std::unique_ptr<archive, LibererEcriture> ecriture(archive_write_disk_new());
    archive *a = lecture.get();
    archive *w = ecriture.get();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    // Belt and braces: the checks below come first, these catch what they miss
    // (never writing through a link above all). Paths are made absolute here,
    // under the folder, so absolute paths cannot be refused by libarchive.
    archive_write_disk_set_options(w, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(a, QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return QStringLiteral("archive illisible");

    const QString racine = QDir::cleanPath(QDir(dossier).absolutePath());
    qint64 ecrits = 0;
    qint64 entrees = 0;
    archive_entry *entree = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a, &entree)) == ARCHIVE_OK) {
        if (++entrees > limites.entrees)
            return QStringLiteral("trop d’entrées");
        const QString chemin = nomEntree(archive_entry_pathname_utf8(entree), archive_entry_pathname(entree));
        if (!OperationsBundle::cheminRelatifSur(chemin))
            return QStringLiteral("chemin refusé : %1").arg(chemin);
        const QString destination = QDir::cleanPath(racine + QLatin1Char('/') + chemin);
        if (destination == racine) {
            archive_read_data_skip(a);
            continue;
        }
        const QString lienDur = nomEntree(archive_entry_hardlink_utf8(entree), archive_entry_hardlink(entree));
        const auto type = archive_entry_filetype(entree);
        if (!lienDur.isEmpty()) {
            if (!OperationsBundle::cheminRelatifSur(lienDur))
                return QStringLiteral("lien dur vers l’extérieur : %1").arg(chemin);
            archive_entry_update_hardlink_utf8(entree, (racine + QLatin1Char('/') + lienDur).toUtf8().constData());
        } else if (type == AE_IFLNK) {
            const QString cible = nomEntree(archive_entry_symlink_utf8(entree), archive_entry_symlink(entree));
            if (!OperationsBundle::cibleInterieure(racine, QFileInfo(destination).path(), cible))
                return QStringLiteral("lien vers l’extérieur : %1").arg(chemin);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("fichier spécial : %1").arg(chemin);
        }
        archive_entry_update_pathname_utf8(entree, destination.toUtf8().constData());
        // Without a declared size, libarchive never extends a file beyond what was written.
        archive_entry_unset_size(entree);
        // No set-id bits, nothing writable by others.
        archive_entry_set_perm(entree, archive_entry_perm(entree) & 0755);
        if (archive_write_header(w, entree) != ARCHIVE_OK)
            return QStringLiteral("écriture refusée : %1").arg(chemin);
        const void *bloc = nullptr;
        size_t taille = 0;
        la_int64_t position = 0;
        int d = ARCHIVE_OK;
        while ((d = archive_read_data_block(a, &bloc, &taille, &position)) == ARCHIVE_OK) {
            ecrits += static_cast<qint64>(taille);
            if (ecrits > limites.octets)
                return QStringLiteral("archive trop grande une fois dépliée");
            if (archive_write_data_block(w, bloc, taille, position) != ARCHIVE_OK)
                return QStringLiteral("écriture impossible : %1").arg(chemin);
        }
        if (d != ARCHIVE_EOF)
            return QStringLiteral("archive abîmée : %1").arg(chemin);
        if (archive_write_finish_entry(w) != ARCHIVE_OK)
            return QStringLiteral("écriture impossible : %1").arg(chemin);
    }
    if (r != ARCHIVE_EOF)
        return entrees == 0 ? QStringLiteral("archive illisible") : QStringLiteral("archive abîmée");
    if (archive_write_close(w) != ARCHIVE_OK)
        return QStringLiteral("écriture impossible");
    return {};
}
