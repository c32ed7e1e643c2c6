#include "update/ArchiveUnpacker.h"

#include "update/BundleFiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace {

struct FreeReader {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct FreeWriter {
    void operator()(archive *a) const { archive_write_free(a); }
};

QString entryName(const char *utf8, const char *raw)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    return raw ? QFile::decodeName(raw) : QString();
}

const QString tooLarge = QStringLiteral("archive trop grande une fois dépliée");

}

QString ArchiveUnpacker::unpack(const QString &archivePath, const QString &folder, const Limits &limits)
{
    std::unique_ptr<archive, FreeReader> reader(archive_read_new());
    std::unique_ptr<archive, FreeWriter> writer(archive_write_disk_new());
    archive *a = reader.get();
    archive *w = writer.get();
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

    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    qint64 declared = 0;
    qint64 written = 0;
    qint64 entryCount = 0;
    QSet<QString> seen{QStringLiteral(".")};
    QHash<QString, QString> links;
    archive_entry *entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (++entryCount > limits.entries)
            return QStringLiteral("trop d’entrées");
        const QString path = entryName(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        if (!BundleFiles::isSafeRelativePath(path))
            return QStringLiteral("chemin refusé : %1").arg(path);
        const QString relative = QDir::cleanPath(path);
        if (relative == QLatin1String(".")) {
            archive_read_data_skip(a);
            continue;
        }
        if (seen.contains(relative))
            return QStringLiteral("entrée en double : %1").arg(path);
        if (!seen.contains(relative.contains(QLatin1Char('/')) ? relative.section(QLatin1Char('/'), 0, -2) : QStringLiteral(".")))
            return QStringLiteral("dossier absent avant son contenu : %1").arg(path);
        seen.insert(relative);

        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_hardlink_utf8(entry))
            return QStringLiteral("lien dur refusé : %1").arg(path);
        if (type == AE_IFLNK) {
            links.insert(relative, entryName(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)));
            if (!BundleFiles::linkStaysInside(links, relative))
                return QStringLiteral("lien vers l’extérieur : %1").arg(path);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("fichier spécial : %1").arg(path);
        }
        // A sparse entry unpacks to far more than it weighs and than is written.
        if (archive_entry_sparse_count(entry) > 0)
            return QStringLiteral("entrée creuse : %1").arg(path);
        qint64 cap = limits.bytesPerEntry;
        if (archive_entry_size_is_set(entry)) {
            const qint64 size = archive_entry_size(entry);
            declared += size;
            if (size < 0 || size > limits.bytesPerEntry || declared > limits.bytes)
                return tooLarge;
            cap = size;
        }

        archive_entry_update_pathname_utf8(entry, (root + QLatin1Char('/') + relative).toUtf8().constData());
        // Without a declared size, libarchive never extends a file beyond what was written.
        archive_entry_unset_size(entry);
        // No set-id bits, nothing writable by others.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(w, entry) != ARCHIVE_OK)
            return QStringLiteral("écriture refusée : %1").arg(path);
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t position = 0;
        qint64 writtenForEntry = 0;
        int d = ARCHIVE_OK;
        while ((d = archive_read_data_block(a, &block, &size, &position)) == ARCHIVE_OK) {
            // Data anywhere but right after the previous block would leave a hole.
            if (position != writtenForEntry)
                return QStringLiteral("entrée creuse : %1").arg(path);
            writtenForEntry += static_cast<qint64>(size);
            written += static_cast<qint64>(size);
            if (writtenForEntry > cap || written > limits.bytes)
                return tooLarge;
            if (archive_write_data_block(w, block, size, position) != ARCHIVE_OK)
                return QStringLiteral("écriture impossible : %1").arg(path);
        }
        if (d != ARCHIVE_EOF)
            return QStringLiteral("archive abîmée : %1").arg(path);
        if (archive_write_finish_entry(w) != ARCHIVE_OK)
            return QStringLiteral("écriture impossible : %1").arg(path);
    }
    if (r != ARCHIVE_EOF)
        return entryCount == 0 ? QStringLiteral("archive illisible") : QStringLiteral("archive abîmée");
    // A link that comes later can send an earlier one elsewhere (d -> . after
    // x -> d/..): every link is followed again through the final set.
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (!BundleFiles::linkStaysInside(links, it.key()))
            return QStringLiteral("lien vers l’extérieur : %1").arg(it.key());
    }
    if (archive_write_close(w) != ARCHIVE_OK)
        return QStringLiteral("écriture impossible");
    return {};
}
