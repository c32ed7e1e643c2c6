#pragma once

#include <QByteArray>
#include <QString>

// File operations on bundles that never follow a link and never leave a
// half-made copy where a complete one is expected.
class OperationsBundle
{
public:
    // A relative path that stays where it is put: not empty, not absolute, no "..".
    static bool cheminRelatifSur(const QString &chemin);
    // Whether the link at `lien`, resolved from its folder, stays inside `racine`
    // (lexically, and on disk when its target exists).
    static bool lienInterieur(const QString &racine, const QString &lien);
    static bool cibleInterieure(const QString &racine, const QString &dossierDuLien, const QString &cible);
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
