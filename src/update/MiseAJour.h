#pragma once

#include "update/ReglagesMaj.h"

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
// unpacking, verifying and moving (InstallationMaj, on a worker).
class MiseAJour : public QObject
{
    Q_OBJECT

public:
    struct Offre {
        QString version;
        QString url;
        bool operator==(const Offre &) const = default;
    };

    explicit MiseAJour(ReglagesMaj reglages, QObject *parent = nullptr);
    ~MiseAJour() override;

    // The option the restart starts the new copy with. The old copy quits a
    // moment after, so the new one waits up to `attenteRelance` for it to
    // let go of the single-instance lock rather than quit on finding it held.
    static constexpr const char *optionRelance = "--relance";
    static constexpr std::chrono::seconds attenteRelance{5};

    // True when `a` is strictly newer than `b` (dotted numbers, missing pieces 0).
    static bool versionPlusRecente(const QString &a, const QString &b);
    // The offer of a manifest for this platform (member "linux"), if well formed.
    static std::optional<Offre> lireManifeste(const QByteArray &json);
    // Under the download or desktop folder, or in a translocated location.
    static bool estMalPlace(const ReglagesMaj &reglages);
    // Where an update of the running bundle goes.
    static QString cible(const ReglagesMaj &reglages);
    // The package manager's copy (listed by dpkg), or one this user cannot
    // replace: updates come through the package manager, never over it.
    static bool gereParPaquet(const ReglagesMaj &reglages, const QString &cible);

    // One check now, then every `periodeVerification`.
    void demarrerVerifMaj();
    void verifierMaj();
    // The action of the menu's update item.
    void telechargerMaj();
    // At launch: true when this instance hands over to ~/Applications/Quira.app
    // and must stop launching.
    bool sInstallerSiNecessaire();

    const std::optional<Offre> &majDisponible() const { return m_majDisponible; }
    bool majEnCours() const { return m_majEnCours; }
    // The update waits for the package manager (see gereParPaquet).
    bool parPaquet() const { return m_parPaquet; }
    const ReglagesMaj &reglages() const { return m_reglages; }

Q_SIGNALS:
    void quitter();
    void reconstruireMenu();
    void ouvrirUrl(const QUrl &url);
    // Why the last attempt went to the manual path (also logged).
    void tentativeEchouee(const QString &raison);

private:
    void installerMaj(const QString &version, const QString &lien);
    void telechargementTermine(const QString &version, const QString &lien);
    void proposerMajManuelle(const QString &version, const QString &lien, const QString &raison);
    // Starts the bundle one second from now and quits; false (and no quitting)
    // when it cannot be started.
    bool relancer(const QString &bundle);
    QNetworkReply *envoyer(const QUrl &url);
    // Appends what arrived to the download file; false (and the transfer
    // aborted) past the size cap or when the disk refuses.
    bool ecrireTelechargement(QNetworkReply *reponse);

    ReglagesMaj m_reglages;
    QNetworkAccessManager *m_reseau;
    QTimer m_majTimer;
    std::optional<Offre> m_majDisponible;
    bool m_majEnCours = false;
    bool m_essaiManuel = false;
    bool m_parPaquet = false;
    QPointer<QNetworkReply> m_telechargement;
    std::unique_ptr<QTemporaryFile> m_fichierTelecharge;
};
