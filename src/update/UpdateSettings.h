#pragma once

#include "update/ArchiveUnpacker.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class AppBundle;

// Everything the self-update takes from outside: addresses, folders, the
// pinned key, durations and the two actions tests replace. forProduct() gives
// the product's values.
struct UpdateSettings {
    QString siteURL;             // the maker's site, no trailing slash
    QString bundlePath;          // the running bundle, empty outside one
    QString ownVersion;          // the running version
    QString applicationsTarget;  // ~/Applications/Quira.app
    // The user's own cache folder for Quira: each attempt downloads there and
    // makes its private work folder there, never in the shared /tmp.
    QString cacheDir;
    QString home;
    QString downloadDir;  // as XDG names it
    QString desktopDir;
    // Whether dpkg lists a path (SelfUpdate::listedByDpkg).
    std::function<bool(const QString &path)> listedByPackageManager;
    QList<QByteArray> publicKeys;  // the maker's Ed25519 keys (32 bytes each); one of them must have signed
    QString team = QStringLiteral("QK72ZTRW4M");
    std::chrono::milliseconds checkPeriod = std::chrono::hours(24);
    std::chrono::milliseconds networkTimeout = std::chrono::seconds(60);
    qint64 maxManifestSize = 64 * 1024;
    qint64 maxArchiveSize = qint64(512) * 1024 * 1024;
    ArchiveUnpacker::Limits unpackLimits;
    // Starts a program without waiting for it.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // Moves a bundle (see BundleFiles::move).
    std::function<bool(const QString &source, const QString &destination)> moveBundle;

    static UpdateSettings forProduct(const QString &siteURL, const AppBundle &bundle, const QProcessEnvironment &env);

    // A user folder as XDG names it ("DOWNLOAD", "DESKTOP"): the variable
    // XDG_<NAME>_DIR, else user-dirs.dirs, else `fallback` in the home folder.
    // A folder set to the home folder itself means none (empty).
    static QString xdgUserDir(const QProcessEnvironment &env, const QString &home, const QString &name,
                              const QString &fallback);
};
