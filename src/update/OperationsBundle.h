#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// File operations on bundles that never follow a link and never leave a
// half-made copy where a complete one is expected.
class OperationsBundle
{
public:
    // A relative path that stays where it is put: not empty, not absolute, no "..".
    static bool cheminRelatifSur(const QString &chemin);
    // Whether the link `lien` of `liens` (paths relative to a root, each with
    // its target) stays under the root when followed as the system follows it:
    // every link met on the way is followed in turn, so that a chain such as
    // d -> . and x -> d/.. is resolved, not only the text of each target.
    static bool lienResteDedans(const QHash<QString, QString> &liens, const QString &lien);
    static QByteArray cibleLien(const QString &lien);

    // A directory and not a link to one.
    static bool estDossier(const QString &chemin);
    // Whether anything, a dangling link included, is at `chemin`.
    static bool existe(const QString &chemin);
    // Removes a file, a link (not what it points to) or a whole folder.
    static bool supprimer(const QString &chemin);
    // Copies a folder with its files, permissions and links; nothing is left
    // at `destination` when it fails.
    static bool copierArborescence(const QString &source, const QString &destination);
    // Renames, or across file systems copies beside the destination, renames
    // that copy into place, then removes the source. `destination` must not exist.
    static bool deplacer(const QString &source, const QString &destination);
};
