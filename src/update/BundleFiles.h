#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// File operations on bundles that never follow a link and never leave a
// half-made copy where a complete one is expected.
class BundleFiles
{
public:
    // A relative path that stays where it is put: not empty, not absolute, no "..".
    static bool isSafeRelativePath(const QString &path);
    // Whether the link `link` of `links` (paths relative to a root, each with
    // its target) stays under the root when followed as the system follows it:
    // every link met on the way is followed in turn, so that a chain such as
    // d -> . and x -> d/.. is resolved, not only the text of each target.
    static bool linkStaysInside(const QHash<QString, QString> &links, const QString &link);
    static QByteArray linkTarget(const QString &link);

    // A directory and not a link to one.
    static bool isDirectory(const QString &path);
    // Whether anything, a dangling link included, is at `path`.
    static bool exists(const QString &path);
    // Removes a file, a link (not what it points to) or a whole folder.
    static bool remove(const QString &path);
    // Copies a folder with its files, permissions and links; nothing is left
    // at `destination` when it fails.
    static bool copyTree(const QString &source, const QString &destination);
    // Renames, or across file systems copies beside the destination, renames
    // that copy into place, then removes the source. `destination` must not exist.
    static bool move(const QString &source, const QString &destination);
};
