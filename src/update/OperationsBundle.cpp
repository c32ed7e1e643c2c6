/*
 * Implements the bundle file helpers with lstat, readlink, symlink, rename and unlink, so links
 * are examined or made again rather than followed. copierArborescence walks a tree recursively and
 * removes its partial result on failure. deplacer uses it when a rename crosses file systems, then
 * renames the finished copy into place. lienResteDedans checks, from a table of link paths and
 * their targets, whether following a link keeps within the root.
 */
#include "update/OperationsBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray natif(const QString &chemin)
{
    return QFile::encodeName(chemin);
}

}

// Each piece between slashes is tested, and a piece equal to ".." rejects the path. "a/../b" fails
// while "a/..b" passes; "" and "/a" fail at once.
bool OperationsBundle::cheminRelatifSur(const QString &chemin)
{
    if (chemin.isEmpty() || chemin.startsWith(QLatin1Char('/')))
        return false;
    const QStringList morceaux = chemin.split(QLatin1Char('/'));
    return !morceaux.contains(QStringLiteral(".."));
}

// Reads a link's target text without following it. Returns empty on error, or when the target
// fills the 4096-byte buffer and may have been cut short. readlink adds no terminator, hence the
// truncate to n.
QByteArray OperationsBundle::cibleLien(const QString &lien)
{
    QByteArray cible(4096, '\0');
    const ssize_t n = ::readlink(natif(lien).constData(), cible.data(), static_cast<size_t>(cible.size()));
    if (n < 0 || n >= cible.size())
        return {};
    cible.truncate(n);
    return cible;
}

// Walks the table the way the system resolves a path: dossier is the folder reached so far and
// aSuivre holds the pieces left to walk. Take d -> "." and x -> "d/..". Starting at x, its target
// puts d and ".." in front. d is a link whose target "." is skipped, which leaves dossier empty,
// and ".." then tries to leave the root, so the result is false. An empty or absolute target, more
// than 40 links followed or more than 1024 steps also give false.
bool OperationsBundle::lienResteDedans(const QHash<QString, QString> &liens, const QString &lien)
{
    constexpr int maxLiensSuivis = 40;  // the kernel's own limit
    // Bounds the walk whatever the targets hold; no bundle comes near it.
    constexpr int maxMorceaux = 1024;
    QStringList dossier = lien.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (dossier.isEmpty() || !liens.contains(lien))
        return false;
    dossier.removeLast();
    // What is left to walk, from `dossier`; a link met on the way puts its
    // target in front, read from the link's own folder.
    QStringList aSuivre{lien.section(QLatin1Char('/'), -1)};
    int suivis = 0;
    for (int pas = 0; !aSuivre.isEmpty(); ++pas) {
        if (pas > maxMorceaux)
            return false;
        const QString morceau = aSuivre.takeFirst();
        if (morceau == QLatin1String("."))
            continue;
        if (morceau == QLatin1String("..")) {
            if (dossier.isEmpty())
                return false;
            dossier.removeLast();
            continue;
        }
        const QString chemin = dossier.isEmpty() ? morceau : dossier.join(QLatin1Char('/')) + QLatin1Char('/') + morceau;
        const auto cible = liens.constFind(chemin);
        if (cible == liens.cend()) {
            dossier.append(morceau);
            continue;
        }
        if (cible->isEmpty() || cible->startsWith(QLatin1Char('/')) || ++suivis > maxLiensSuivis)
            return false;
        aSuivre = cible->split(QLatin1Char('/'), Qt::SkipEmptyParts) + aSuivre;
    }
    return true;
}

bool OperationsBundle::estDossier(const QString &chemin)
{
    struct stat st {};
    return ::lstat(natif(chemin).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OperationsBundle::existe(const QString &chemin)
{
    struct stat st {};
    return ::lstat(natif(chemin).constData(), &st) == 0;
}

// A link to a folder is unlinked, not emptied, because estDossier uses lstat. A missing path
// counts as already removed.
bool OperationsBundle::supprimer(const QString &chemin)
{
    if (!existe(chemin))
        return true;
    if (estDossier(chemin))
        return QDir(chemin).removeRecursively();
    return ::unlink(natif(chemin).constData()) == 0;
}

// Recurses through a generic lambda that is passed itself. Regular files go through QFile::copy
// and links are made again with the same target text. A folder gets its own permission bits plus
// owner read, write and execute, so that it can be filled. Sockets, devices and fifos fail the
// copy. An existing destination is refused, and on failure whatever was made is removed.
bool OperationsBundle::copierArborescence(const QString &source, const QString &destination)
{
    const auto copier = [](const auto &soi, const QString &src, const QString &dst) -> bool {
        struct stat st {};
        if (::lstat(natif(src).constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            const QByteArray cible = cibleLien(src);
            return !cible.isEmpty() && ::symlink(cible.constData(), natif(dst).constData()) == 0;
        }
        if (S_ISREG(st.st_mode))
            return QFile::copy(src, dst);
        if (!S_ISDIR(st.st_mode) || ::mkdir(natif(dst).constData(), (st.st_mode & 0777) | S_IRWXU) != 0)
            return false;
        const QStringList noms = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &nom : noms) {
            if (!soi(soi, src + QLatin1Char('/') + nom, dst + QLatin1Char('/') + nom))
                return false;
        }
        return true;
    };
    if (existe(destination))
        return false;
    if (copier(copier, source, destination))
        return true;
    supprimer(destination);
    return false;
}

// Refuses an existing destination. Only EXDEV leads to copying; any other rename error fails at
// once. The copy is made as a hidden ".<name>.copie" beside the destination, so the final rename
// stays on one file system. The source is removed only after that rename succeeds.
bool OperationsBundle::deplacer(const QString &source, const QString &destination)
{
    if (existe(destination))
        return false;
    if (std::rename(natif(source).constData(), natif(destination).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: the complete copy takes its place in one rename.
    const QFileInfo dst(destination);
    const QString copie = dst.path() + QStringLiteral("/.") + dst.fileName() + QStringLiteral(".copie");
    supprimer(copie);
    if (!copierArborescence(source, copie))
        return false;
    if (std::rename(natif(copie).constData(), natif(destination).constData()) != 0) {
        supprimer(copie);
        return false;
    }
    supprimer(source);
    return true;
}
