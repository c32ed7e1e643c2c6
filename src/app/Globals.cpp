#include "app/Globals.h"

#include "platform/Language.h"
#include "platform/Paths.h"
#include "platform/SystemLanguages.h"

#include <QDebug>
#include <QDir>

namespace {

// Stays default-constructed until setGlobals is called; globals() returns a reference to this
// object, so it sees each later replacement.
Globals g_globals;

QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// A variable set but empty counts as unset, as in the shell's ${VAR:-default}.
QString setting(const QProcessEnvironment &env, const char *variable, const char *builtIn)
{
    const QString value = env.value(QLatin1String(variable));
    return value.isEmpty() ? QString::fromUtf8(builtIn) : value;
}

QString urlSetting(const QProcessEnvironment &env, const char *variable, const char *builtIn)
{
    return withoutTrailingSlash(setting(env, variable, builtIn));
}

quint16 portSetting(const QProcessEnvironment &env)
{
    const QString value = env.value(QStringLiteral("QUIRA_PORT"));
    // An unset or empty variable gives 8787 without a warning.
    if (value.isEmpty())
        return 8787;
    bool ok = false;
    const uint port = value.toUInt(&ok);
    // A value that is not a number, or is out of range such as "0" or "70000", is logged and
    // replaced by 8787.
    if (ok && port >= 1 && port <= 65535)
        return static_cast<quint16>(port);
    qWarning().noquote() << QStringLiteral("Quira : QUIRA_PORT invalide (%1), port 8787 utilisé").arg(value);
    return 8787;
}

}

Globals Globals::fromEnvironment(const QProcessEnvironment &env, const QString &workingDirectory)
{
    Globals g;
    g.appSupportDir = Paths::dataDirectory(env, workingDirectory);
    g.dataFileURL = QDir(g.appSupportDir).filePath(QStringLiteral("data.json"));
    g.legacyDataPath = Paths::legacyDataPath(env);
    g.serverPort = portSetting(env);
    g.langueCle = ::langueCle;
    g.defaultCats = defaultCategories(estFrancais(languePref(), systemLanguages(env)));
    g.supabaseURL = urlSetting(env, "QUIRA_BACKEND_URL", QUIRA_DEFAULT_BACKEND_URL);
    // The key goes with the backend: one pointed elsewhere at run time brings its own.
    g.supabaseAnonKey = setting(env, "QUIRA_ANON_KEY", QUIRA_DEFAULT_ANON_KEY);
    g.sessionFileURL = QDir(g.appSupportDir).filePath(QStringLiteral("session.json"));
    g.siteURL = urlSetting(env, "QUIRA_SITE_URL", QUIRA_DEFAULT_SITE_URL);
    return g;
}

const Globals &globals()
{
    return g_globals;
}

void setGlobals(Globals values)
{
    g_globals = std::move(values);
}
