#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace Paths {

// The data directory: QUIRA_DIR when the variable exists (even empty), taken
// relative to the working directory; otherwise $XDG_DATA_HOME/Quira.
// Nothing is created here.
QString dataDirectory(const QProcessEnvironment &env, const QString &workingDirectory);

// Where the data file lived before it moved under the data directory.
QString legacyDataPath(const QProcessEnvironment &env);

}
