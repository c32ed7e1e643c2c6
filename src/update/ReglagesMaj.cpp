/*
 * Builds the product's update settings from the bundle and the process environment. It finds the
 * home, cache, downloads and desktop folders the XDG way and reads the signing keys from a
 * comma-separated list of hex strings fixed at compile time. The two actions are set to
 * QProcess::startDetached and OperationsBundle::deplacer.
 */
#include "update/ReglagesMaj.h"

#include "update/OperationsBundle.h"

#include "platform/AppBundle.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Only a leading "$HOME" is expanded. "$HOME/Downloads" with home "/home/u" gives
// "/home/u/Downloads". "${HOME}/x" or "~/x" is left as it is, and dossierXdg then falls back to
// the default because it is not absolute.
QString developperHome(QString valeur, const QString &home)
{
    if (valeur.startsWith(QLatin1String("$HOME")))
        valeur.replace(0, 5, home);
    return valeur;
}

// Returns empty when the file cannot be opened or no line matches. Within a captured value, \"
// becomes a plain quote.
QString lireUserDirs(const QString &fichier, const QString &variable)
{
    QFile f(fichier);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Lines read XDG_DOWNLOAD_DIR="$HOME/Downloads"; the last one wins.
    const QRegularExpression ligne(QStringLiteral("^\\s*%1\\s*=\\s*\"(.*)\"\\s*$").arg(variable));
    QString valeur;
    while (!f.atEnd()) {
        const QRegularExpressionMatch m = ligne.match(QString::fromUtf8(f.readLine()).trimmed());
        if (m.hasMatch())
            valeur = m.captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    }
    return valeur;
}

}

// The environment variable wins over user-dirs.dirs whenever it is set. A value that is relative
// after expansion is replaced by the default under home, so XDG_DESKTOP_DIR="Bureau" gives home +
// "/Desktop".
QString ReglagesMaj::dossierXdg(const QProcessEnvironment &env, const QString &home, const QString &nom,
                                const QString &parDefaut)
{
    const QString variable = QStringLiteral("XDG_%1_DIR").arg(nom);
    QString valeur = env.value(variable);
    if (valeur.isEmpty()) {
        QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"));
        if (config.isEmpty())
            config = home + QStringLiteral("/.config");
        valeur = lireUserDirs(config + QStringLiteral("/user-dirs.dirs"), variable);
    }
    valeur = developperHome(valeur, home);
    if (!valeur.startsWith(QLatin1Char('/')))
        valeur = home + QLatin1Char('/') + parDefaut;
    valeur = QDir::cleanPath(valeur);
    return valeur == QDir::cleanPath(home) ? QString() : valeur;
}

// HOME is cleaned, and QDir::homePath is used when HOME is unset. A relative XDG_CACHE_HOME is
// ignored in favour of home + "/.cache", so the cache is an absolute folder followed by "/Quira".
// Each comma-separated piece of the key list is decoded with QByteArray::fromHex.
ReglagesMaj ReglagesMaj::duProduit(const QString &siteURL, const AppBundle &bundle, const QProcessEnvironment &env)
{
    ReglagesMaj r;
    r.siteURL = siteURL;
    r.bundlePath = bundle.bundlePath();
    r.versionPropre = bundle.version();
    r.home = QDir::cleanPath(env.value(QStringLiteral("HOME"), QDir::homePath()));
    r.cibleApplications = r.home + QStringLiteral("/Applications/Quira.app");
    const QString cacheXdg = env.value(QStringLiteral("XDG_CACHE_HOME"));
    r.dossierCache = QDir::cleanPath((cacheXdg.startsWith(QLatin1Char('/')) ? cacheXdg : r.home + QStringLiteral("/.cache"))
                                     + QStringLiteral("/Quira"));
    r.dossierTelechargements = dossierXdg(env, r.home, QStringLiteral("DOWNLOAD"), QStringLiteral("Downloads"));
    r.listePaquet = QStringLiteral("/var/lib/dpkg/info/quira.list");
    r.dossierBureau = dossierXdg(env, r.home, QStringLiteral("DESKTOP"), QStringLiteral("Desktop"));
    for (const QByteArray &cle : QByteArray(QUIRA_UPDATE_PUBLIC_KEYS).split(','))
        r.clesPubliques << QByteArray::fromHex(cle);
    r.demarrerDetache = [](const QString &programme, const QStringList &arguments) {
        return QProcess::startDetached(programme, arguments);
    };
    r.deplacer = &OperationsBundle::deplacer;
    return r;
}
