#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Test fixtures: bundles on disk and archives written with libarchive.
namespace FabriqueBundle {

// <dossier>/Quira.app with Info.plist (version), MacOS/Quira, Resources/index.html.
QString creerBundle(const QString &dossier, const QString &version, const QByteArray &page = "<html>page</html>");
QString versionDe(const QString &bundle);

struct Entree {
    QString chemin;
    QByteArray donnees;
    unsigned type = 0100000;  // AE_IFREG
    QString lien;             // target of a symbolic link
    QString lienDur;          // target of a hard link
    int perm = 0644;
};
// Every entry under `racine`, with paths relative to it.
QList<Entree> entreesDe(const QString &racine);
// zip = true: ZIP; false: pax tar (hard links, devices).
void ecrireArchive(const QString &fichier, bool zip, const QList<Entree> &entrees);

}
