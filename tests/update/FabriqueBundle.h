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
    qint64 trou = 0;          // a hole this long before the data: a sparse entry (tar only)
};
// Every entry under `racine`, with paths relative to it, each folder before
// what it holds.
QList<Entree> entreesDe(const QString &racine);
// `entrees` with an entry (0755) for every folder they need, before its first use.
QList<Entree> avecDossiers(const QList<Entree> &entrees);
// zip = true: ZIP, where a device, pipe or socket is written as a file whose
// mode, in the central directory, says what it is; false: pax tar (hard
// links, devices, sparse entries).
void ecrireArchive(const QString &fichier, bool zip, const QList<Entree> &entrees);

}
