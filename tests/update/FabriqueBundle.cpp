/*
 * Makes on-disk fixtures for the update tests: a minimal Quira.app bundle, the entries found under
 * a folder, and tar or ZIP archives written from entry lists with libarchive. Typically
 * creerBundle builds the bundle, entreesDe lists it, avecDossiers supplies parent folder entries
 * if needed, and ecrireArchive writes the result. An Entree holds all an archive member needs, so
 * tests can also hand-build lists with hard links, devices, pipes or sparse data. Failing to write
 * a fixture or archive throws std::runtime_error.
 */
#include "FabriqueBundle.h"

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

namespace FabriqueBundle {

static void ecrire(const QString &chemin, const QByteArray &contenu)
{
    // Parents are created first so any nested path works; a short write throws instead of leaving
    // a truncated fixture.
    QDir().mkpath(QFileInfo(chemin).path());
    QFile f(chemin);
    if (!f.open(QIODevice::WriteOnly) || f.write(contenu) != contenu.size())
        throw std::runtime_error("cannot write fixture");
}

QString creerBundle(const QString &dossier, const QString &version, const QByteArray &page)
{
    const QString bundle = dossier + "/Quira.app";
    ecrire(bundle + "/Contents/Info.plist",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>app.quira.Quira</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version.toUtf8() + "</string>\n"
           "</dict>\n</plist>\n");
    ecrire(bundle + "/Contents/MacOS/Quira", "#!/bin/sh\nexit 0\n");
    // Execute bits for owner, group and others are added on top of the created mode so the stub
    // can be run.
    QFile::setPermissions(bundle + "/Contents/MacOS/Quira", QFile::permissions(bundle + "/Contents/MacOS/Quira")
                              | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    ecrire(bundle + "/Contents/Resources/index.html", page);
    return bundle;
}

QString versionDe(const QString &bundle)
{
    // Yields the text absent when the plist gives no short version, so tests compare plain
    // strings.
    return AppBundle::shortVersion(bundle + "/Contents/Info.plist").value_or("absent");
}

QList<Entree> entreesDe(const QString &racine)
{
    QList<Entree> entrees;
    QDirIterator it(racine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        struct stat st {};
        // lstat so a symbolic link is reported as a link, not followed to its target.
        lstat(QFile::encodeName(chemin).constData(), &st);
        Entree e;
        // Cutting the root and one slash makes paths relative: racine /tmp/x and
        // /tmp/x/Contents/MacOS/Quira give Contents/MacOS/Quira, which assumes racine has no
        // trailing slash.
        e.chemin = chemin.mid(racine.size() + 1);
        // Only the permission bits; the kind of entry is recorded in type.
        e.perm = st.st_mode & 0777;
        if (S_ISLNK(st.st_mode)) {
            e.type = AE_IFLNK;
            char cible[4096] = {};
            // The buffer is zeroed and readlink may fill one byte less than it, so the target
            // stays NUL-terminated.
            readlink(QFile::encodeName(chemin).constData(), cible, sizeof cible - 1);
            e.lien = QFile::decodeName(cible);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = AE_IFDIR;
        } else {
            // Entries neither link nor folder keep the default regular type and have their bytes
            // read in.
            QFile f(chemin);
            f.open(QIODevice::ReadOnly);
            e.donnees = f.readAll();
        }
        entrees << e;
    }
    return entrees;
}

QList<Entree> avecDossiers(const QList<Entree> &entrees)
{
    QList<Entree> resultat;
    QStringList faits;
    for (const Entree &e : entrees) {
        const QStringList morceaux = QDir::cleanPath(e.chemin).split('/');
        // Every proper prefix is a folder: x/y/z.txt gives x and x/y, emitted as x/ and x/y/
        // before the entry itself.
        for (qsizetype n = 1; n < morceaux.size(); ++n) {
            const QString dossier = morceaux.mid(0, n).join('/');
            if (!faits.contains(dossier)) {
                faits << dossier;
                resultat << Entree{dossier + "/", {}, AE_IFDIR, {}, {}, 0755};
            }
        }
        // A folder entry already in the list counts as done, so nothing under it adds a duplicate;
        // cleanPath turns x/ into x so the names match.
        if (e.type == AE_IFDIR)
            faits << QDir::cleanPath(e.chemin);
        resultat << e;
    }
    return resultat;
}

// ZIP stores the mode in the central directory's external attributes (high
// 16 bits): rewritten there for the entries libarchive would not write.
static void typerDansZip(const QString &fichier, const QHash<QString, unsigned> &modes)
{
    QFile f(fichier);
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot reopen archive");
    QByteArray octets = f.readAll();
    // Reads a little-endian 16-bit field, the byte order ZIP headers use.
    const auto lire16 = [&octets](qsizetype i) { return quint16(quint8(octets[i]) | quint8(octets[i + 1]) << 8); };
    // Each central directory header opens with this signature; its name starts at offset 46, with
    // the name length at offset 28.
    for (qsizetype i = octets.indexOf("PK\x01\x02"); i >= 0; i = octets.indexOf("PK\x01\x02", i + 4)) {
        const QString nom = QString::fromUtf8(octets.mid(i + 46, lire16(i + 28)));
        if (modes.contains(nom)) {
            const unsigned mode = modes.value(nom);
            // Offsets 40 and 41 hold the high half of the external attributes that start at offset
            // 38, where the Unix mode lives: a pipe with perm 0600 gives 0010600, that is 0x1180,
            // stored as 80 then 11.
            octets[i + 40] = char(mode & 0xff);
            octets[i + 41] = char((mode >> 8) & 0xff);
        }
    }
    // Same length as read, so writing from the start overwrites the file in place.
    f.seek(0);
    f.write(octets);
}

void ecrireArchive(const QString &fichier, bool zip, const QList<Entree> &entrees)
{
    QHash<QString, unsigned> modesSpeciaux;
    archive *a = archive_write_new();
    if (zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(fichier).constData()) != ARCHIVE_OK)
        throw std::runtime_error("cannot open archive");
    for (const Entree &e : entrees) {
        archive_entry *entree = archive_entry_new();
        archive_entry_set_pathname_utf8(entree, e.chemin.toUtf8().constData());
        archive_entry_set_perm(entree, static_cast<mode_t>(e.perm));
        // A hard link is written as a zero-size regular header naming its target, with no data
        // after it.
        if (!e.lienDur.isEmpty()) {
            archive_entry_set_filetype(entree, AE_IFREG);
            archive_entry_set_hardlink_utf8(entree, e.lienDur.toUtf8().constData());
            archive_entry_set_size(entree, 0);
        } else if (zip && e.type != AE_IFREG && e.type != AE_IFDIR && e.type != AE_IFLNK) {
            modesSpeciaux.insert(e.chemin, e.type | unsigned(e.perm));
            archive_entry_set_filetype(entree, AE_IFREG);
            archive_entry_set_size(entree, 0);
        } else {
            archive_entry_set_filetype(entree, e.type);
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink_utf8(entree, e.lien.toUtf8().constData());
            if (e.type == AE_IFCHR)
                archive_entry_set_rdev(entree, makedev(1, 3));
            // A sparse entry's size is the hole plus the data: a hole of 8192 before 3 bytes gives
            // 8195, and the sparse map records one 3-byte region at offset 8192.
            archive_entry_set_size(entree, e.type == AE_IFREG ? e.trou + e.donnees.size() : 0);
            if (e.trou > 0)
                archive_entry_sparse_add_entry(entree, e.trou, e.donnees.size());
        }
        if (archive_write_header(a, entree) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        // Only regular entries that are not hard links and have bytes get data written.
        if (e.type == AE_IFREG && e.lienDur.isEmpty() && !e.donnees.isEmpty())
            archive_write_data(a, e.donnees.constData(), static_cast<size_t>(e.donnees.size()));
        archive_entry_free(entree);
    }
    // The central directory is only complete after close, so the mode patch must follow close and
    // free.
    archive_write_close(a);
    archive_write_free(a);
    if (!modesSpeciaux.isEmpty())
        typerDansZip(fichier, modesSpeciaux);
}

}
