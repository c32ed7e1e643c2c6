/*
 * Filesystem helpers for bundle folders, built on lstat, readlink, symlink, unlink and rename, so
 * that a link is examined or copied as itself and never followed. linkStaysInside resolves link
 * chains in memory only, from a map of relative paths to targets, without touching the disk.
 * copyTree recurses through a lambda that is passed itself, and removes its partial result when it
 * fails. move falls back on copyTree across file systems, then renames the finished copy into
 * place.
 */
#include "update/BundleFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString &path)
{
    // Converts to the local 8-bit file-name encoding that the POSIX calls below take.
    return QFile::encodeName(path);
}

}

bool BundleFiles::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // Only whole components are compared: "a/../b" is refused, while "a/..b" and "./a" pass.
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QByteArray BundleFiles::linkTarget(const QString &link)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(nativePath(link).constData(), target.data(), static_cast<size_t>(target.size()));
    // readlink adds no terminator. A result that fills all 4096 bytes may have been cut short, so
    // it is refused like a failure, and callers read the empty result as unusable.
    if (n < 0 || n >= target.size())
        return {};
    target.truncate(n);
    return target;
}

bool BundleFiles::linkStaysInside(const QHash<QString, QString> &links, const QString &link)
{
    constexpr int maxLinksFollowed = 40;  // the kernel's own limit
    // Bounds the walk whatever the targets hold; no bundle comes near it.
    constexpr int maxSteps = 1024;
    // For "a/b/l", folder starts as [a, b] and the walk begins with "l" itself, so the link's own
    // entry is looked up first.
    QStringList folder = link.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (folder.isEmpty() || !links.contains(link))
        return false;
    folder.removeLast();
    // What is left to walk, from `folder`; a link met on the way puts its
    // target in front, read from the link's own folder.
    QStringList toWalk{link.section(QLatin1Char('/'), -1)};
    int followed = 0;
    for (int step = 0; !toWalk.isEmpty(); ++step) {
        if (step > maxSteps)
            return false;
        const QString part = toWalk.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Going above the root fails. With links {d: ".", x: "d/.."} and link x: x expands to
            // [d, ..], d expands to [., ..], and the final ".." finds folder empty.
            if (folder.isEmpty())
                return false;
            folder.removeLast();
            continue;
        }
        const QString path = folder.isEmpty() ? part : folder.join(QLatin1Char('/')) + QLatin1Char('/') + part;
        const auto target = links.constFind(path);
        // Not a link, so it is taken as a folder to descend into; whether it exists is not
        // checked.
        if (target == links.cend()) {
            folder.append(part);
            continue;
        }
        // An absolute or empty target ends the walk as outside. The follow count stops cycles such
        // as a -> b, b -> a after 41 follows.
        if (target->isEmpty() || target->startsWith(QLatin1Char('/')) || ++followed > maxLinksFollowed)
            return false;
        // The target's parts are walked before what remained, starting from the link's own folder,
        // which is where the system resolves a relative target.
        toWalk = target->split(QLatin1Char('/'), Qt::SkipEmptyParts) + toWalk;
    }
    return true;
}

bool BundleFiles::isDirectory(const QString &path)
{
    struct stat st {};
    // lstat, so a link to a folder does not count as a folder.
    return ::lstat(nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool BundleFiles::exists(const QString &path)
{
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

bool BundleFiles::remove(const QString &path)
{
    // Nothing there counts as already removed.
    if (!exists(path))
        return true;
    if (isDirectory(path))
        return QDir(path).removeRecursively();
    // unlink removes a file or the link itself, never what it points to.
    return ::unlink(nativePath(path).constData()) == 0;
}

bool BundleFiles::copyTree(const QString &source, const QString &destination)
{
    const auto copyOne = [](const auto &self, const QString &src, const QString &dst) -> bool {
        struct stat st {};
        if (::lstat(nativePath(src).constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            const QByteArray target = linkTarget(src);
            return !target.isEmpty() && ::symlink(target.constData(), nativePath(dst).constData()) == 0;
        }
        if (S_ISREG(st.st_mode))
            return QFile::copy(src, dst);
        // Anything but a link, a file or a folder fails the copy. The owner's rwx bits are added
        // so the children can be created inside.
        if (!S_ISDIR(st.st_mode) || ::mkdir(nativePath(dst).constData(), (st.st_mode & 0777) | S_IRWXU) != 0)
            return false;
        const QStringList names = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!self(self, src + QLatin1Char('/') + name, dst + QLatin1Char('/') + name))
                return false;
        }
        return true;
    };
    // An existing destination is refused, so the cleanup below only removes what this copy made.
    if (exists(destination))
        return false;
    if (copyOne(copyOne, source, destination))
        return true;
    remove(destination);
    return false;
}

bool BundleFiles::move(const QString &source, const QString &destination)
{
    if (exists(destination))
        return false;
    if (std::rename(nativePath(source).constData(), nativePath(destination).constData()) == 0)
        return true;
    // Only a cross-device rename falls back to copying.
    if (errno != EXDEV)
        return false;
    // Another file system: the complete copy takes its place in one rename.
    const QFileInfo dst(destination);
    // For example, "/x/Quira.app" is first copied to "/x/.Quira.app.copie", on the destination's
    // file system.
    const QString copy = dst.path() + QStringLiteral("/.") + dst.fileName() + QStringLiteral(".copie");
    // A copy left over from an earlier attempt would make copyTree refuse.
    remove(copy);
    if (!copyTree(source, copy))
        return false;
    if (std::rename(nativePath(copy).constData(), nativePath(destination).constData()) != 0) {
        remove(copy);
        return false;
    }
    // The destination is complete by now, so true is returned whatever removing the source gives.
    remove(source);
    return true;
}
