#include "update/DeballageArchive.h"

#include "update/OperationsBundle.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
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

const QString tropGrande = QStringLiteral("archive trop grande une fois dépliée");

}

QString DeballageArchive::extraire(const QString &archivePath, const QString &dossier, const Limites &limites)
{
    std::unique_ptr<archive, LibererLecture> lecture(archive_read_new());
    std::unique_ptr<archive, LibererEcriture> ecriture(archive_write_disk_new());
    archive *a = lecture.get();
    archive *w = ecriture.get();
    // ZIP read from its central directory; its own compression methods belong
    // to the format reader, so no filter is enabled.
    archive_read_support_format_zip_seekable(a);
    // Belt and braces: the checks below come first, these catch what they miss
    // (never writing through a link above all). Paths are made absolute here,
    // under the folder, so absolute paths cannot be refused by libarchive.
    // Modes are the archive's (masked below), not bent by the umask: the
    // signature covers them.
    archive_write_disk_set_options(w, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_filename(a, QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return QStringLiteral("archive illisible");

    const QString racine = QDir::cleanPath(QDir(dossier).absolutePath());
    qint64 declares = 0;
    qint64 ecrits = 0;
    qint64 entrees = 0;
    QSet<QString> vus{QStringLiteral(".")};
    QHash<QString, QString> liens;
    archive_entry *entree = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a, &entree)) == ARCHIVE_OK) {
        if (++entrees > limites.entrees)
            return QStringLiteral("trop d’entrées");
        const QString chemin = nomEntree(archive_entry_pathname_utf8(entree), archive_entry_pathname(entree));
        if (!OperationsBundle::cheminRelatifSur(chemin))
            return QStringLiteral("chemin refusé : %1").arg(chemin);
        const QString relatif = QDir::cleanPath(chemin);
        if (relatif == QLatin1String(".")) {
            archive_read_data_skip(a);
            continue;
        }
        if (vus.contains(relatif))
            return QStringLiteral("entrée en double : %1").arg(chemin);
        if (!vus.contains(relatif.contains(QLatin1Char('/')) ? relatif.section(QLatin1Char('/'), 0, -2) : QStringLiteral(".")))
            return QStringLiteral("dossier absent avant son contenu : %1").arg(chemin);
        vus.insert(relatif);

        const auto type = archive_entry_filetype(entree);
        if (archive_entry_hardlink(entree) || archive_entry_hardlink_utf8(entree))
            return QStringLiteral("lien dur refusé : %1").arg(chemin);
        if (type == AE_IFLNK) {
            liens.insert(relatif, nomEntree(archive_entry_symlink_utf8(entree), archive_entry_symlink(entree)));
            if (!OperationsBundle::lienResteDedans(liens, relatif))
                return QStringLiteral("lien vers l’extérieur : %1").arg(chemin);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("fichier spécial : %1").arg(chemin);
        }
        // A sparse entry unpacks to far more than it weighs and than is written.
        if (archive_entry_sparse_count(entree) > 0)
            return QStringLiteral("entrée creuse : %1").arg(chemin);
        qint64 plafond = limites.octetsParEntree;
        if (archive_entry_size_is_set(entree)) {
            const qint64 taille = archive_entry_size(entree);
            declares += taille;
            if (taille < 0 || taille > limites.octetsParEntree || declares > limites.octets)
                return tropGrande;
            plafond = taille;
        }

        archive_entry_update_pathname_utf8(entree, (racine + QLatin1Char('/') + relatif).toUtf8().constData());
        // Without a declared size, libarchive never extends a file beyond what was written.
        archive_entry_unset_size(entree);
        // No set-id bits, nothing writable by others.
        archive_entry_set_perm(entree, archive_entry_perm(entree) & 0755);
        if (archive_write_header(w, entree) != ARCHIVE_OK)
            return QStringLiteral("écriture refusée : %1").arg(chemin);
        const void *bloc = nullptr;
        size_t taille = 0;
        la_int64_t position = 0;
        qint64 ecritsEntree = 0;
        int d = ARCHIVE_OK;
        while ((d = archive_read_data_block(a, &bloc, &taille, &position)) == ARCHIVE_OK) {
            // Data anywhere but right after the previous block would leave a hole.
            if (position != ecritsEntree)
                return QStringLiteral("entrée creuse : %1").arg(chemin);
            ecritsEntree += static_cast<qint64>(taille);
            ecrits += static_cast<qint64>(taille);
            if (ecritsEntree > plafond || ecrits > limites.octets)
                return tropGrande;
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
    // A link that comes later can send an earlier one elsewhere (d -> . after
    // x -> d/..): every link is followed again through the final set.
    for (auto it = liens.cbegin(); it != liens.cend(); ++it) {
        if (!OperationsBundle::lienResteDedans(liens, it.key()))
            return QStringLiteral("lien vers l’extérieur : %1").arg(it.key());
    }
    if (archive_write_close(w) != ARCHIVE_OK)
        return QStringLiteral("écriture impossible");
    return {};
}
