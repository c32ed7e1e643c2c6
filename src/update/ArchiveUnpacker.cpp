#include "update/ArchiveUnpacker.h"

#include "update/BundleFiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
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

// What a path of the archive already is.
enum class Kind { Folder, MadeFolder, Link, Other };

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
    QHash<QString, Kind> seen{{QStringLiteral("."), Kind::Folder}};
    QHash<QString, QString> links;
    // Many zips hold no folder entries (zip -D): a missing folder is made with
    // the plain mode signing gives every folder, so the signature still decides.
    const auto makeFolder = [&](const QString &relative) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> made(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname_utf8(made.get(), (root + QLatin1Char('/') + relative).toUtf8().constData());
        archive_entry_set_filetype(made.get(), AE_IFDIR);
        archive_entry_set_perm(made.get(), 0755);
        return archive_write_header(w, made.get()) == ARCHIVE_OK && archive_write_finish_entry(w) == ARCHIVE_OK;
    };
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
        const auto type = archive_entry_filetype(entry);
        // A folder made for what it holds may still come with its own entry, once.
        const auto earlier = seen.constFind(relative);
        if (earlier != seen.cend() && !(*earlier == Kind::MadeFolder && type == AE_IFDIR))
            return QStringLiteral("entrée en double : %1").arg(path);
        const QStringList parts = relative.split(QLatin1Char('/'));
        for (qsizetype n = 1; n < parts.size(); ++n) {
            const QString parent = parts.mid(0, n).join(QLatin1Char('/'));
            const auto kind = seen.constFind(parent);
            // Through a link: the writer below refuses it.
            if (kind != seen.cend() && *kind == Kind::Link)
                break;
            if (kind != seen.cend() && *kind == Kind::Other)
                return QStringLiteral("chemin refusé : %1").arg(path);
            if (kind != seen.cend())
                continue;
            if (++entryCount > limits.entries)
                return QStringLiteral("trop d’entrées");
            if (!makeFolder(parent))
                return QStringLiteral("écriture refusée : %1").arg(path);
            seen.insert(parent, Kind::MadeFolder);
        }
        seen.insert(relative, type == AE_IFDIR ? Kind::Folder : type == AE_IFLNK ? Kind::Link : Kind::Other);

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
