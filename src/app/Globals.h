#pragma once

#include "store/Category.h"

#include <QProcessEnvironment>
#include <QString>

// The process-wide constants, set once at start-up in this order (later ones
// depend on earlier ones) and never changed.
struct Globals {
    QString appSupportDir;          // the data directory, not created here
    QString dataFileURL;            // <appSupportDir>/data.json
    QString legacyDataPath;         // the data file of an earlier layout
    quint16 serverPort = 8787;      // the local server's port
    QString langueCle;              // the preference key of the language choice
    // (catNoms, the built-in category names, is the language rule's own table)
    QList<Category> defaultCats;    // in the language of the moment
    QString supabaseURL;            // backend base URL, no trailing slash
    QString supabaseAnonKey;        // the backend's publishable key
    QString sessionFileURL;         // <appSupportDir>/session.json
    QString siteURL;                // the maker's site, no trailing slash

    static Globals fromEnvironment(const QProcessEnvironment &env, const QString &workingDirectory);
};

// Set once by the entry point before anything reads it.
const Globals &globals();
void setGlobals(Globals values);
