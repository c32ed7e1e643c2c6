#pragma once

#include "update/DeballageArchive.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class AppBundle;

// Everything the self-update takes from outside: addresses, folders, the
// pinned key, durations and the two actions tests replace. duProduit() gives
// the product's values.
struct ReglagesMaj {
    QString siteURL;             // the maker's site, no trailing slash
    QString bundlePath;          // the running bundle, empty outside one
    QString versionPropre;       // the running version
    QString cibleApplications;   // ~/Applications/Quira.app
    // The user's own cache folder for Quira: each attempt downloads there and
    // makes its private work folder there, never in the shared /tmp.
    QString dossierCache;
    QString home;
    QString dossierTelechargements;  // as XDG names it
    QString dossierBureau;
    QString listePaquet;         // dpkg's list of the files of the package quira
    QList<QByteArray> clesPubliques;  // the maker's Ed25519 keys (32 bytes each); one of them must have signed
    QString equipe = QStringLiteral("QK72ZTRW4M");
    std::chrono::milliseconds periodeVerification = std::chrono::hours(24);
    std::chrono::milliseconds delaiReseau = std::chrono::seconds(60);
    qint64 tailleMaxManifeste = 64 * 1024;
    qint64 tailleMaxArchive = qint64(512) * 1024 * 1024;
    DeballageArchive::Limites limites;
    // Starts a program without waiting for it.
    std::function<bool(const QString &programme, const QStringList &arguments)> demarrerDetache;
    // Moves a bundle (see OperationsBundle::deplacer).
    std::function<bool(const QString &source, const QString &destination)> deplacer;

    static ReglagesMaj duProduit(const QString &siteURL, const AppBundle &bundle, const QProcessEnvironment &env);

    // A user folder as XDG names it ("DOWNLOAD", "DESKTOP"): the variable
    // XDG_<NAME>_DIR, else user-dirs.dirs, else `parDefaut` in the home folder.
    // A folder set to the home folder itself means none (empty).
    static QString dossierXdg(const QProcessEnvironment &env, const QString &home, const QString &nom,
                              const QString &parDefaut);
};
