#pragma once

#include "store/Category.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTextStream>
#include <QTimeZone>

// What a command of the command line works with: the data file, the local
// server's port, the moment and the zone it runs in, and where it writes.
struct CommandContext {
    QString dataFile;
    QString legacyDataFile;
    QList<Category> defaultCats;
    quint16 serverPort = 8787;
    QDateTime now;
    QTimeZone zone;
    QTextStream &out;
    QTextStream &err;
};
