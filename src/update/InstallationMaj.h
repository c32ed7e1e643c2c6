#pragma once

#include "DeballageArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The blocking half of an update, run on a worker: from a downloaded archive
// to a verified copy in place of the installation. Nothing here touches the
// application object.
class InstallationMaj
{
public:
    struct Parametres {
        QString archiveTelechargee;   // moved into the work folder
        QString dossierTravail;       // "<temp>/quira-maj-<version>"
        QString cible;                // the bundle to replace or create
        QString versionPropre;        // the unpacked copy must be newer
        QList<QByteArray> clesPubliques;
        QString equipe;
        DeballageArchive::Limites limites;
        std::function<bool(const QString &, const QString &)> deplacer;
    };

    // Empty on success (the new copy is at `cible`); otherwise why not, with
    // the installation as it was.
    static QString executer(const Parametres &p);
};
