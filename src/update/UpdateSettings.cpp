/*
 * Builds the self-update settings for the running product from the bundle and the process
 * environment. It fills in the home, cache, download and desktop folders and the pinned public
 * keys. It also sets the real actions for starting a program, moving a bundle and asking dpkg
 * about a path. xdgUserDir resolves a named user folder in three steps: the XDG variable, then the
 * user-dirs.dirs file, then a fallback inside the home folder.
 */
#include "update/UpdateSettings.h"

#include "update/BundleFiles.h"
#include "update/SelfUpdate.h"

#include "platform/AppBundle.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Only a leading "$HOME" (five characters) is replaced. With home "/home/a", "$HOME/Downloads"
// becomes "/home/a/Downloads". A "$HOME" elsewhere in the string is left as it is.
QString expandHome(QString value, const QString &home)
{
    if (value.startsWith(QLatin1String("$HOME")))
        value.replace(0, 5, home);
    return value;
}

// Returns the quoted value of the last matching line, with \" turned back into a quote. It returns
// empty when the file cannot be opened or no line sets `variable`.
QString readUserDirs(const QString &file, const QString &variable)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Lines read XDG_DOWNLOAD_DIR="$HOME/Downloads"; the last one wins.
    const QRegularExpression line(QRegularExpression::anchoredPattern(QStringLiteral("\\s*%1\\s*=\\s*\"(.*)\"\\s*").arg(variable)));
    QString value;
    while (!f.atEnd()) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(f.readLine()).trimmed());
        if (m.hasMatch())
            value = m.captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    }
    return value;
}

}

QString UpdateSettings::xdgUserDir(const QProcessEnvironment &env, const QString &home, const QString &name,
                                   const QString &fallback)
{
    const QString variable = QStringLiteral("XDG_%1_DIR").arg(name);
    QString value = env.value(variable);
    // The environment variable wins. The file is read only when the variable is unset or empty,
    // from XDG_CONFIG_HOME or else ~/.config.
    if (value.isEmpty()) {
        QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"));
        if (config.isEmpty())
            config = home + QStringLiteral("/.config");
        value = readUserDirs(config + QStringLiteral("/user-dirs.dirs"), variable);
    }
    value = expandHome(value, home);
    // An empty value, or one still relative after expansion, is replaced by the fallback inside
    // the home folder.
    if (!value.startsWith(QLatin1Char('/')))
        value = home + QLatin1Char('/') + fallback;
    value = QDir::cleanPath(value);
    // Both sides are cleaned before comparing, so "/home/a/" and "$HOME" both count as the home
    // folder itself and yield empty.
    return value == QDir::cleanPath(home) ? QString() : value;
}

UpdateSettings UpdateSettings::forProduct(const QString &siteURL, const AppBundle &bundle, const QProcessEnvironment &env)
{
    UpdateSettings r;
    r.siteURL = siteURL;
    r.bundlePath = bundle.bundlePath();
    r.ownVersion = bundle.version();
    // HOME from `env` wins over QDir::homePath(). It is cleaned so the paths built from it, and
    // the comparison in xdgUserDir, never carry a trailing slash.
    r.home = QDir::cleanPath(env.value(QStringLiteral("HOME"), QDir::homePath()));
    r.applicationsTarget = r.home + QStringLiteral("/Applications/Quira.app");
    const QString xdgCache = env.value(QStringLiteral("XDG_CACHE_HOME"));
    // An XDG_CACHE_HOME that is not absolute is ignored in favour of ~/.cache.
    r.cacheDir = QDir::cleanPath((xdgCache.startsWith(QLatin1Char('/')) ? xdgCache : r.home + QStringLiteral("/.cache"))
                                 + QStringLiteral("/Quira"));
    r.downloadDir = xdgUserDir(env, r.home, QStringLiteral("DOWNLOAD"), QStringLiteral("Downloads"));
    r.desktopDir = xdgUserDir(env, r.home, QStringLiteral("DESKTOP"), QStringLiteral("Desktop"));
    // The build-time list is comma-separated hex. Each piece is decoded to raw bytes and kept in
    // order.
    for (const QByteArray &key : QByteArray(QUIRA_UPDATE_PUBLIC_KEYS).split(','))
        r.publicKeys << QByteArray::fromHex(key);
    r.startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    r.moveBundle = &BundleFiles::move;
    r.listedByPackageManager = &SelfUpdate::listedByDpkg;
    return r;
}
