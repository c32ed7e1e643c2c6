/*
 * Computes where the data lives: an override from QUIRA_DIR, or the generic data location. It also
 * gives the older home-folder file path. Example: QUIRA_DIR "data" with working directory
 * "/home/u/p" gives "/home/u/p/data".
 */
#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace Paths {

QString dataDirectory(const QProcessEnvironment &env, const QString &workingDirectory)
{
    if (env.contains(QStringLiteral("QUIRA_DIR")))
        return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(env.value(QStringLiteral("QUIRA_DIR"))));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quira");
}

QString legacyDataPath(const QProcessEnvironment &env)
{
    // Early builds kept everything in a dot-folder of the home directory.
    return QDir::cleanPath(env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.quira/data.json"));
}

}
