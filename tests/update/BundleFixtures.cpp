/*
 * Builds on-disk fixtures for the update tests: a minimal Quira.app bundle, the list of entries
 * found under a folder, and tar or ZIP archives written from such lists with libarchive. A usual
 * path is makeBundle, then entriesOf on its folder, optionally withFolders to supply parent
 * entries, then writeArchive. Because an Entry carries everything an archive member needs, tests
 * can also build lists by hand with hard links, devices, pipes or sparse data. A fixture or
 * archive that cannot be written makes these functions throw std::runtime_error.
 */
#include "BundleFixtures.h"

#include "platform/AppBundle.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace BundleFixtures {

static void writeFixture(const QString &path, const QByteArray &content)
{
    // Parent folders are made first so callers may pass any nested path; a short write throws
    // rather than leave a truncated fixture behind.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        throw std::runtime_error("cannot write fixture");
}

QString makeBundle(const QString &folder, const QString &version, const QByteArray &page)
{
    const QString bundle = folder + "/Quira.app";
    writeFixture(bundle + "/Contents/Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                 "\t<key>CFBundleIdentifier</key>\n\t<string>app.quira.Quira</string>\n"
                 "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version.toUtf8() + "</string>\n"
                 "</dict>\n</plist>\n");
    writeFixture(bundle + "/Contents/MacOS/Quira", "#!/bin/sh\nexit 0\n");
    // Execute bits for owner, group and others are added to whatever mode the stub was created
    // with, so the bundle's program can be run.
    QFile::setPermissions(bundle + "/Contents/MacOS/Quira", QFile::permissions(bundle + "/Contents/MacOS/Quira")
                              | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    writeFixture(bundle + "/Contents/Resources/index.html", page);
    return bundle;
}

QString versionOf(const QString &bundle)
{
    // Falls back to the text absent when the plist yields no short version, so tests compare plain
    // strings.
    return AppBundle::shortVersion(bundle + "/Contents/Info.plist").value_or("absent");
}

QList<Entry> entriesOf(const QString &root)
{
    QList<Entry> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat rather than stat, so a symbolic link is seen as a link and not as its target.
        lstat(QFile::encodeName(path).constData(), &st);
        Entry e;
        // The root and its slash are cut off: root /tmp/x and /tmp/x/Contents/Info.plist give
        // Contents/Info.plist, so root must not end with a slash.
        e.path = path.mid(root.size() + 1);
        // Only permission bits are kept here; what kind of entry it is goes into type.
        e.perm = st.st_mode & 0777;
        if (S_ISLNK(st.st_mode)) {
            e.type = AE_IFLNK;
            char target[4096] = {};
            // Reading at most one byte less than the zeroed buffer keeps the target
            // NUL-terminated.
            readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            e.symlinkTarget = QFile::decodeName(target);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = AE_IFDIR;
        } else {
            // Anything neither link nor folder keeps the default regular type and has its bytes
            // read as data.
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            e.data = f.readAll();
        }
        entries << e;
    }
    return entries;
}

QList<Entry> withFolders(const QList<Entry> &entries)
{
    QList<Entry> result;
    QStringList done;
    for (const Entry &e : entries) {
        const QStringList parts = QDir::cleanPath(e.path).split('/');
        // Each proper prefix of the path is a folder: a/b/c.txt yields a and a/b, added as a/ and
        // a/b/ ahead of the file.
        for (qsizetype n = 1; n < parts.size(); ++n) {
            const QString folder = parts.mid(0, n).join('/');
            if (!done.contains(folder)) {
                done << folder;
                result << Entry{folder + "/", {}, AE_IFDIR, {}, {}, 0755};
            }
        }
        // A folder already present in the list is marked done so entries under it add no second
        // entry for it; cleanPath drops the trailing slash so a/ matches a.
        if (e.type == AE_IFDIR)
            done << QDir::cleanPath(e.path);
        result << e;
    }
    return result;
}

// ZIP stores the mode in the central directory's external attributes (high
// 16 bits): rewritten there for the entries libarchive would not write.
static void setZipModes(const QString &file, const QHash<QString, unsigned> &modes)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot reopen archive");
    QByteArray bytes = f.readAll();
    // Little-endian 16-bit read, the byte order of ZIP header fields.
    const auto read16 = [&bytes](qsizetype i) { return quint16(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8); };
    // Each central directory header starts with this signature; the file name begins at offset 46
    // and its length sits at offset 28.
    for (qsizetype i = bytes.indexOf("PK\x01\x02"); i >= 0; i = bytes.indexOf("PK\x01\x02", i + 4)) {
        const QString name = QString::fromUtf8(bytes.mid(i + 46, read16(i + 28)));
        if (modes.contains(name)) {
            const unsigned mode = modes.value(name);
            // Bytes 40 and 41 are the high half of the four-byte external attributes at offset 38,
            // where a Unix mode goes: a pipe with perm 0644 gives 0010644, that is 0x11A4, stored
            // as A4 then 11.
            bytes[i + 40] = char(mode & 0xff);
            bytes[i + 41] = char((mode >> 8) & 0xff);
        }
    }
    // The patched bytes keep their length, so writing them over the file from the start replaces
    // it in place.
    f.seek(0);
    f.write(bytes);
}

void writeArchive(const QString &file, bool zip, const QList<Entry> &entries)
{
    QHash<QString, unsigned> specialModes;
    archive *a = archive_write_new();
    if (zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(file).constData()) != ARCHIVE_OK)
        throw std::runtime_error("cannot open archive");
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.toUtf8().constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.perm));
        // A hard link is a zero-size regular header naming its target; the check before writing
        // data keeps any bytes from following it.
        if (!e.hardLinkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink_utf8(entry, e.hardLinkTarget.toUtf8().constData());
            archive_entry_set_size(entry, 0);
        } else if (zip && e.type != AE_IFREG && e.type != AE_IFDIR && e.type != AE_IFLNK) {
            specialModes.insert(e.path, e.type | unsigned(e.perm));
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, e.type);
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink_utf8(entry, e.symlinkTarget.toUtf8().constData());
            if (e.type == AE_IFCHR)
                archive_entry_set_rdev(entry, makedev(1, 3));
            // A sparse entry's size counts the hole plus the data: a hole of 4096 before 5 bytes
            // gives 4101, and the sparse map notes one 5-byte data region at offset 4096.
            archive_entry_set_size(entry, e.type == AE_IFREG ? e.hole + e.data.size() : 0);
            if (e.hole > 0)
                archive_entry_sparse_add_entry(entry, e.hole, e.data.size());
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        // Data is written only for regular entries that are not hard links and have bytes.
        if (e.type == AE_IFREG && e.hardLinkTarget.isEmpty() && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size()));
        archive_entry_free(entry);
    }
    // The central directory exists only once the archive is closed, so mode patching has to come
    // after close and free.
    archive_write_close(a);
    archive_write_free(a);
    if (!specialModes.isEmpty())
        setZipModes(file, specialModes);
}

}
