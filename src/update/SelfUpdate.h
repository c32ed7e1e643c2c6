#pragma once

#include "update/UpdateSettings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

// The self-update: the daily check of "<site>/version.json", the download,
// verification and installation of a newer signed bundle, the restart, the
// manual path through the menu, and the relocation at launch out of the
// download or desktop folder into ~/Applications. The application object owns
// one and forwards to it; everything here runs on the main thread but the
// unpacking, verifying and moving (UpdateInstaller, on a worker).
class SelfUpdate : public QObject
{
    Q_OBJECT

public:
    struct Offer {
        QString version;
        QString url;
        bool operator==(const Offer &) const = default;
    };

    explicit SelfUpdate(UpdateSettings settings, QObject *parent = nullptr);
    ~SelfUpdate() override;

    // The option the restart starts the new copy with. The old copy quits a
    // moment after, so the new one waits up to `restartWait` for it to
    // let go of the single-instance lock rather than quit on finding it held.
    static constexpr const char *restartOption = "--relance";
    static constexpr std::chrono::seconds restartWait{5};

    // True when `a` is strictly newer than `b` (dotted numbers, missing pieces 0).
    static bool versionPlusRecente(const QString &a, const QString &b);
    // The offer of a manifest for this platform (member "linux"), if well formed.
    static std::optional<Offer> parseManifest(const QByteArray &json);
    // Under the download or desktop folder, or in a translocated location.
    static bool isMisplaced(const UpdateSettings &settings);
    // Where an update of the running bundle goes.
    static QString updateTarget(const UpdateSettings &settings);
    // How an offered update reaches the target: installed here; left to the
    // package manager, for dpkg lists the copy (the menu says "update the
    // package", its item opens the site); or, for a copy this user cannot
    // replace, the manual path (the menu's usual item, which opens the archive's
    // address).
    enum class Route { Install, PackageManager, ReadOnly };
    static Route route(bool listedByDpkg, bool replaceable);
    // Whether this user can swap the bundle at `target` (it and its folder writable).
    static bool isReplaceable(const QString &target);
    // Whether dpkg lists `path` as installed by a package (dpkg-query --search);
    // the product's UpdateSettings::listedByPackageManager.
    static bool listedByDpkg(const QString &path);

    // One check now, then every `checkPeriod`.
    void demarrerVerifMaj();
    void verifierMaj();
    // The action of the menu's update item.
    void telechargerMaj();
    // At launch: true when this instance hands over to ~/Applications/Quira.app
    // and must stop launching.
    bool sInstallerSiNecessaire();

    const std::optional<Offer> &majDisponible() const { return m_majDisponible; }
    bool majEnCours() const { return m_majEnCours; }
    // The update waits for the package manager (see route).
    bool byPackageManager() const { return m_byPackageManager; }
    const UpdateSettings &settings() const { return m_settings; }

Q_SIGNALS:
    void quitRequested();
    void menuChanged();
    void openUrlRequested(const QUrl &url);
    // Why the last attempt went to the manual path (also logged).
    void attemptFailed(const QString &reason);

private:
    void installerMaj(const QString &version, const QString &url);
    void downloadFinished(const QString &version, const QString &url);
    void proposerMajManuelle(const QString &version, const QString &url, const QString &reason);
    // Starts the bundle one second from now and quits; false (and no quitting)
    // when it cannot be started.
    bool relancer(const QString &bundle);
    QNetworkReply *sendGet(const QUrl &url);
    // Appends what arrived to the download file; false (and the transfer
    // aborted) past the size cap or when the disk refuses.
    bool appendDownload(QNetworkReply *reply);

    UpdateSettings m_settings;
    QNetworkAccessManager *m_network;
    QTimer m_majTimer;
    std::optional<Offer> m_majDisponible;
    bool m_majEnCours = false;
    bool m_essaiManuel = false;
    bool m_byPackageManager = false;
    QPointer<QNetworkReply> m_download;
    std::unique_ptr<QTemporaryFile> m_downloadFile;
};
