#pragma once

#include "update/DeballageArchive.h"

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
        QString dossierParent;        // where the attempt makes its own work folder
        QString cible;                // the bundle to replace or create
        QString versionOfferte;       // the unpacked copy must be exactly this one
        QString versionPropre;        // and newer than the running one
        QList<QByteArray> clesPubliques;
        QString equipe;
        DeballageArchive::Limites limites;
        std::function<bool(const QString &, const QString &)> deplacer;
    };

    // Empty on success (the new copy is at `cible`); otherwise why not, with
    // the installation as it was. The work folder, made fresh for this
    // attempt, is removed afterwards, unless it holds the previous
    // installation that could not be put back (the message says where).
    static QString executer(const Parametres &p);
};
