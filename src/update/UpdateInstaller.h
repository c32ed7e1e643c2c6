#pragma once

#include "update/ArchiveUnpacker.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The blocking half of an update, run on a worker: from a downloaded archive
// to a verified copy in place of the installation. Nothing here touches the
// application object.
class UpdateInstaller
{
public:
    struct Params {
        QString downloadedArchive;  // moved into the work folder
        QString parentDir;          // where the attempt makes its own work folder
        QString target;             // the bundle to replace or create
        QString offeredVersion;     // the unpacked copy may not be older than this one
        QString ownVersion;         // and must be newer than the running one
        QList<QByteArray> publicKeys;
        QString team;
        ArchiveUnpacker::Limits unpackLimits;
        std::function<bool(const QString &, const QString &)> moveBundle;
    };

    // Empty on success (the new copy is at `target`); otherwise why not, with
    // the installation as it was. The work folder, made fresh for this
    // attempt, is removed afterwards, unless it holds the previous
    // installation that could not be put back (the message says where).
    static QString run(const Params &p);

    // Why the unpacked copy's version is refused, empty when it is not: older
    // than the offered one, or not newer than the running one.
    static QString versionRefusal(const QString &unpacked, const QString &offered, const QString &own);
};
