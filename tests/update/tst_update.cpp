#include "platform/AppBundle.h"
#include "update/DeballageArchive.h"
#include "FabriqueBundle.h"
#include "update/MiseAJour.h"
#include "update/OperationsBundle.h"
#include "update/ReglagesMaj.h"
#include "ServeurTest.h"
#include "update/SignatureBundle.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace FabriqueBundle;

namespace {

// Every path under `racine` with what it holds: any change shows.
QMap<QString, QByteArray> instantane(const QString &racine)
{
    QMap<QString, QByteArray> etat;
    QDirIterator it(racine, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        QFile f(chemin);
        QByteArray contenu = QFileInfo(chemin).isSymLink() ? "-> " + OperationsBundle::cibleLien(chemin) : QByteArray("dir");
        if (!QFileInfo(chemin).isSymLink() && QFileInfo(chemin).isFile() && f.open(QIODevice::ReadOnly))
            contenu = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        etat[chemin.mid(racine.size())] = contenu + " " + QByteArray::number(int(QFileInfo(chemin).permissions()));
    }
    return etat;
}

qint64 octetsSurDisque(const QString &racine, const QString &sauf)
{
    qint64 total = 0;
    QDirIterator it(racine, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        if (!chemin.endsWith(sauf))
            total += QFileInfo(chemin).size();
    }
    return total;
}

QByteArray manifeste(const QString &version, const QString &url)
{
    return QJsonDocument(QJsonObject{{"linux", QJsonObject{{"version", version}, {"url", url}}},
                                     {"mac", QJsonObject{{"version", "99.0"}, {"url", "http://127.0.0.1:1/mac.zip"}}}})
        .toJson();
}

}

class TestUpdate : public QObject
{
    Q_OBJECT

    struct Lancement {
        QString programme;
        QStringList arguments;
    };

    SignatureBundle::Cles m_cles;
    SignatureBundle::Cles m_autresCles;
    std::unique_ptr<QTemporaryDir> m_racine;
    QString m_home, m_tmp, m_cache, m_installe;
    QList<Lancement> m_lancements;
    int m_sources = 0;

    ReglagesMaj reglages(const QString &site, const QString &bundle = {})
    {
        ReglagesMaj r;
        r.siteURL = site;
        r.bundlePath = bundle.isEmpty() ? m_installe : bundle;
        r.versionPropre = versionDe(r.bundlePath);
        r.home = m_home;
        r.cibleApplications = m_home + "/Applications/Quira.app";
        r.dossierCache = m_cache;
        r.dossierTelechargements = m_home + "/Downloads";
        r.dossierBureau = m_home + "/Desktop";
        r.clesPubliques = {m_cles.publique};
        r.demarrerDetache = [this](const QString &programme, const QStringList &arguments) {
            m_lancements.append({programme, arguments});
            return true;
        };
        r.deplacer = &OperationsBundle::deplacer;
        return r;
    }

    // A fresh folder holding a Quira.app of `version`, signed as asked.
    QString bundleSigne(const QString &version, const QByteArray &cle, const QString &equipe = "QK72ZTRW4M")
    {
        const QString dossier = QString("%1/source-%2").arg(m_racine->path()).arg(++m_sources);
        const QString bundle = creerBundle(dossier, version, "<html>nouvelle</html>");
        QFile::link("index.html", bundle + "/Contents/Resources/accueil.html");
        const QString erreur = SignatureBundle::signer(bundle, cle, equipe);
        if (!erreur.isEmpty())
            qFatal("signing the fixture failed: %s", qPrintable(erreur));
        return bundle;
    }

    // A ZIP of a freshly signed Quira.app.
    QByteArray archiveSignee(const QString &version, const QString &equipe = "QK72ZTRW4M")
    {
        const QString bundle = bundleSigne(version, m_cles.secrete, equipe);
        const QString archive = QFileInfo(bundle).path() + ".zip";
        ecrireArchive(archive, true, entreesDe(QFileInfo(bundle).path()));
        QFile f(archive);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    void verifierAttendu(const QString &programme, const QStringList &arguments, const QString &bundle)
    {
        QCOMPARE(programme, QString("/bin/sh"));
        QCOMPARE(arguments, (QStringList{"-c", "sleep 1; exec \"$0\" --relance", bundle + "/Contents/MacOS/Quira"}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_cles = SignatureBundle::genererCles();
        m_autresCles = SignatureBundle::genererCles();
        QCOMPARE(m_cles.publique.size(), 32);
    }

    void init()
    {
        m_racine = std::make_unique<QTemporaryDir>();
        QVERIFY(m_racine->isValid());
        m_home = m_racine->path() + "/home";
        m_tmp = m_racine->path() + "/tmp";
        m_cache = m_racine->path() + "/cache/Quira";
        QDir().mkpath(m_tmp);
        m_installe = creerBundle(m_home + "/Applications", "1.0.0", "<html>installée</html>");
        m_lancements.clear();
    }

    // ---- Rules ----

    void versionPlusRecente_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("plusRecente");
        QTest::newRow("1.10 > 1.9") << "1.10" << "1.9" << true;
        QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << false;
        QTest::newRow("1.2 = 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.2.0 = 1.2") << "1.2.0" << "1.2" << false;
        QTest::newRow("2 > 1.9.9") << "2" << "1.9.9" << true;
        QTest::newRow("1.2.1 > 1.2") << "1.2.1" << "1.2" << true;
        QTest::newRow("1.2.x = 1.2.0") << "1.2.x" << "1.2.0" << false;
        QTest::newRow("1.2.1 > 1.2.x") << "1.2.1" << "1.2.x" << true;
        QTest::newRow("1..3 = 1.3") << "1..3" << "1.3" << false;
        QTest::newRow("1.3 = 1..3") << "1.3" << "1..3" << false;
        QTest::newRow("equal") << "1.4.2" << "1.4.2" << false;
        QTest::newRow("+2 = 2") << "+2" << "2" << false;
        QTest::newRow("-1 < 0") << "-1" << "0" << false;
        QTest::newRow("0 > -1") << "0" << "-1" << true;
        QTest::newRow("2b counts 0") << "2b" << "1" << false;
        QTest::newRow("out of range counts 0") << "99999999999999999999" << "1" << false;
        QTest::newRow("empty = 0") << "" << "0" << false;
        QTest::newRow("1 > empty") << "1" << "" << true;
        QTest::newRow("space counts 0") << " 2" << "1" << false;
    }
    void versionPlusRecente()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, plusRecente);
        QCOMPARE(MiseAJour::versionPlusRecente(a, b), plusRecente);
    }

    void lireManifeste_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version"); // empty: no offer
        QTest::newRow("linux") << manifeste("1.4.2", "https://x/q.zip") << "1.4.2";
        QTest::newRow("no url") << QByteArray("{\"linux\":{\"version\":\"2.0\"}}") << "";
        QTest::newRow("url not text") << QByteArray("{\"linux\":{\"version\":\"2.0\",\"url\":3}}") << "";
        QTest::newRow("version not text") << QByteArray("{\"linux\":{\"version\":2,\"url\":\"https://x\"}}") << "";
        QTest::newRow("only mac") << QByteArray("{\"mac\":{\"version\":\"2.0\",\"url\":\"https://x\"}}") << "";
        QTest::newRow("linux not an object") << QByteArray("{\"linux\":\"2.0\"}") << "";
        QTest::newRow("array") << QByteArray("[{\"linux\":{\"version\":\"2.0\",\"url\":\"https://x\"}}]") << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "";
    }
    void lireManifeste()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        const auto offre = MiseAJour::lireManifeste(json);
        QCOMPARE(offre.has_value(), !version.isEmpty());
        if (offre) {
            QCOMPARE(offre->version, version);
            QCOMPARE(offre->url, QString("https://x/q.zip"));
        }
    }

    void estMalPlace_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("telechargements");
        QTest::addColumn<bool>("malPlace");
        const QString h = "/home/u";
        QTest::newRow("Applications") << h + "/Applications/Quira.app" << h + "/Downloads" << false;
        QTest::newRow("Downloads") << h + "/Downloads/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("below Downloads") << h + "/Downloads/x/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("Downloads2 is not Downloads") << h + "/Downloads2/Quira.app" << h + "/Downloads" << false;
        QTest::newRow("French folder") << h + "/Téléchargements/Quira.app" << h + "/Téléchargements" << true;
        QTest::newRow("Downloads when XDG says otherwise") << h + "/Downloads/Quira.app" << h + "/Téléchargements" << false;
        QTest::newRow("Desktop") << h + "/Desktop/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("translocated") << "/tmp/AppTranslocation/1234/d/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("no download folder") << h + "/Applications/Quira.app" << "" << false;
        QTest::newRow("not in a bundle") << "" << h + "/Downloads" << false;
        QTest::newRow("elsewhere") << "/opt/Quira.app" << h + "/Downloads" << false;
    }
    void estMalPlace()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, telechargements);
        QFETCH(bool, malPlace);
        ReglagesMaj r;
        r.home = "/home/u";
        r.bundlePath = bundle;
        r.cibleApplications = "/home/u/Applications/Quira.app";
        r.dossierTelechargements = telechargements;
        r.dossierBureau = "/home/u/Desktop";
        QCOMPARE(MiseAJour::estMalPlace(r), malPlace);
        QCOMPARE(MiseAJour::cible(r), malPlace ? r.cibleApplications : bundle);
    }

    void dossierXdg_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("attendu"); // relative to home; "-" for none
        QTest::newRow("nothing set") << "" << QByteArray() << "Downloads";
        QTest::newRow("user-dirs.dirs") << "" << QByteArray("# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n") << "Téléchargements";
        QTest::newRow("absolute in user-dirs.dirs") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"/srv/dl\"\n") << "/srv/dl";
        QTest::newRow("variable wins") << "$HOME/Mes téléchargements" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n") << "Mes téléchargements";
        QTest::newRow("set to home means none") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/\"\n") << "-";
        QTest::newRow("relative is ignored") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"dl\"\n") << "Downloads";
    }
    void dossierXdg()
    {
        QFETCH(QString, variable);
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, attendu);
        QProcessEnvironment env;
        env.insert("XDG_CONFIG_HOME", m_home + "/.config");
        if (!variable.isEmpty())
            env.insert("XDG_DOWNLOAD_DIR", variable.replace("$HOME", m_home));
        if (!userDirs.isEmpty()) {
            QDir().mkpath(m_home + "/.config");
            QFile f(m_home + "/.config/user-dirs.dirs");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(userDirs);
        }
        const QString dossier = ReglagesMaj::dossierXdg(env, m_home, "DOWNLOAD", "Downloads");
        QCOMPARE(dossier, attendu == "-" ? QString() : attendu.startsWith('/') ? attendu : m_home + "/" + attendu);
    }

    void lienResteDedans_data()
    {
        QTest::addColumn<QStringList>("liens"); // "path=target", the first one followed
        QTest::addColumn<bool>("dedans");
        QTest::newRow("beside") << QStringList{"A/l=b"} << true;
        QTest::newRow("up to the root") << QStringList{"A/l=.."} << true;
        QTest::newRow("above the root") << QStringList{"A/l=../.."} << false;
        QTest::newRow("absolute") << QStringList{"A/l=/A"} << false;
        QTest::newRow("climbing back in") << QStringList{"A/l=../../r/A"} << false;
        QTest::newRow("through a link to its folder") << QStringList{"A/x=d/..", "A/d=."} << true;
        QTest::newRow("chain out") << QStringList{"A/y=x/..", "A/x=d/..", "A/d=."} << false;
        QTest::newRow("dangling past a link") << QStringList{"A/y=x/../nowhere", "A/x=.."} << false;
        QTest::newRow("through a deeper link") << QStringList{"l=A/B/up/../..", "A/B/up=../.."} << false;
        QTest::newRow("loop") << QStringList{"a=b", "b=a"} << false;
        QTest::newRow("empty target") << QStringList{"a="} << false;
    }
    void lienResteDedans()
    {
        QFETCH(QStringList, liens);
        QFETCH(bool, dedans);
        QHash<QString, QString> table;
        for (const QString &lien : liens)
            table.insert(lien.section('=', 0, 0), lien.section('=', 1));
        QCOMPARE(OperationsBundle::lienResteDedans(table, liens[0].section('=', 0, 0)), dedans);
    }

    // ---- The bundle Quira runs from ----

    void bundleOfExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("in a bundle") << "/opt/Quira.app/Contents/MacOS/Quira" << "/opt/Quira.app";
        QTest::newRow("build tree") << "/b/src/app/quira" << "";
        QTest::newRow("MacOS without Contents") << "/b/MacOS/Quira" << "";
        QTest::newRow("Contents at the root") << "/Contents/MacOS/Quira" << "";
        QTest::newRow("empty") << "" << "";
    }
    void bundleOfExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, bundle);
        QCOMPARE(AppBundle::bundleOfExecutable(executable), bundle);
    }

    void appBundle()
    {
        // A bundle: its own files.
        const AppBundle dansBundle = AppBundle::forExecutable(m_installe + "/Contents/MacOS/Quira", "/nowhere", "/src/resources");
        QCOMPARE(dansBundle.bundlePath(), m_installe);
        QCOMPARE(dansBundle.version(), QString("1.0.0"));
        QVERIFY(QFile::exists(dansBundle.resourcesDir() + "/index.html"));
        // Outside a bundle: the build tree's bundle, else the source tree's resources.
        const AppBundle construit = AppBundle::forExecutable("/b/tests/tst", QUIRA_BUILD_BUNDLE, "/src/resources");
        QCOMPARE(construit.bundlePath(), QString());
        QCOMPARE(construit.version(), QString(QUIRA_PROJECT_VERSION));
        QVERIFY(QFile::exists(construit.resourcesDir() + "/index.html"));
        const AppBundle source = AppBundle::forExecutable("/b/tests/tst", "/nowhere", "/src/resources");
        QCOMPARE(source.resourcesDir(), QString("/src/resources"));
        QCOMPARE(source.version(), QString("0"));
        // The real executable sits in the build tree's bundle.
        QVERIFY(QFileInfo(QString(QUIRA_BUILD_BUNDLE) + "/Contents/MacOS/Quira").isExecutable());
        QCOMPARE(AppBundle::shortVersion(QString(QUIRA_BUILD_BUNDLE) + "/Contents/Info.plist"), std::optional<QString>(QUIRA_PROJECT_VERSION));
    }

    void shortVersion_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("version"); // "-" for none
        const QByteArray debut = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        QTest::newRow("string") << debut + "<key>CFBundleShortVersionString</key><string>1.4.2</string></dict></plist>" << "1.4.2";
        QTest::newRow("not a string") << debut + "<key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>" << "-";
        QTest::newRow("missing") << debut + "<key>CFBundleName</key><string>Quira</string></dict></plist>" << "-";
        QTest::newRow("nested only") << debut + "<key>x</key><dict><key>CFBundleShortVersionString</key><string>9</string></dict></dict></plist>" << "-";
        QTest::newRow("not XML") << QByteArray("{}") << "-";
    }
    void shortVersion()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QString, version);
        QFile f(m_tmp + "/Info.plist");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(plist);
        f.close();
        const auto lue = AppBundle::shortVersion(f.fileName());
        QCOMPARE(lue.value_or("-"), version);
    }

    // ---- Signature ----

    void signature_data()
    {
        QTest::addColumn<QString>("cas");
        QTest::addColumn<QString>("raison"); // empty: verifies
        QTest::newRow("intact") << "intact" << "";
        QTest::newRow("file changed") << "modifié" << "contenu différent";
        QTest::newRow("same size, other bytes") << "même taille" << "contenu différent";
        QTest::newRow("file added") << "ajouté" << "contenu différent";
        QTest::newRow("hidden file added") << "caché" << "contenu différent";
        QTest::newRow("file removed") << "supprimé" << "contenu différent";
        QTest::newRow("link retargeted") << "lien changé" << "contenu différent";
        QTest::newRow("link out added") << "lien dehors" << "lien vers l’extérieur";
        QTest::newRow("absolute link added") << "lien absolu" << "lien vers l’extérieur";
        QTest::newRow("pipe added") << "fifo" << "fichier spécial";
        QTest::newRow("empty folder added") << "dossier vide" << "contenu différent";
        QTest::newRow("file made executable") << "exécutable" << "contenu différent";
        QTest::newRow("executable no longer") << "non exécutable" << "contenu différent";
        QTest::newRow("folder mode changed") << "mode dossier" << "contenu différent";
        QTest::newRow("bundle mode changed") << "mode bundle" << "contenu différent";
        QTest::newRow("signature file executable") << "signature exécutable" << "mode de la signature";
        QTest::newRow("link chain leads out") << "chaîne" << "lien vers l’extérieur";
        QTest::newRow("signature removed") << "sans signature" << "signature absente";
        QTest::newRow("signature line changed") << "signature altérée" << "signature invalide";
        QTest::newRow("another key") << "autre clé" << "signature invalide";
        QTest::newRow("another team") << "autre équipe" << "équipe";
    }
    void signature()
    {
        QFETCH(QString, cas);
        QFETCH(QString, raison);
        const QString bundle = bundleSigne("2.0", cas == "autre clé" ? m_autresCles.secrete : m_cles.secrete,
                                           cas == "autre équipe" ? "ZZZZZZZZZZ" : "QK72ZTRW4M");
        const QString page = bundle + "/Contents/Resources/index.html";
        auto ecrire = [](const QString &chemin, const QByteArray &contenu) {
            QFile f(chemin);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contenu);
        };
        if (cas == "modifié")
            ecrire(page, "<html>autre chose</html>");
        else if (cas == "même taille")
            ecrire(page, "<html>nouvellE</html>");
        else if (cas == "ajouté")
            ecrire(bundle + "/Contents/Resources/extra.js", "x");
        else if (cas == "caché")
            ecrire(bundle + "/Contents/.cache", "x");
        else if (cas == "supprimé")
            QVERIFY(QFile::remove(page));
        else if (cas == "lien changé") {
            QVERIFY(QFile::remove(bundle + "/Contents/Resources/accueil.html"));
            QVERIFY(QFile::link("../Info.plist", bundle + "/Contents/Resources/accueil.html"));
        } else if (cas == "lien dehors")
            QVERIFY(QFile::link("../../../source-1", bundle + "/Contents/dehors"));
        else if (cas == "lien absolu")
            QVERIFY(QFile::link(page, bundle + "/Contents/absolu"));
        else if (cas == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(bundle + "/Contents/tube").constData(), 0600), 0);
        else if (cas == "dossier vide")
            QVERIFY(QDir().mkdir(bundle + "/Contents/Plugins"));
        else if (cas == "exécutable")
            QCOMPARE(chmod(QFile::encodeName(page).constData(), 0755), 0);
        else if (cas == "non exécutable")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/MacOS/Quira").constData(), 0644), 0);
        else if (cas == "mode dossier")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Resources").constData(), 0700), 0);
        else if (cas == "mode bundle")
            QCOMPARE(chmod(QFile::encodeName(bundle).constData(), 0775), 0);
        else if (cas == "signature exécutable")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/" + SignatureBundle::cheminSignature()).constData(), 0755), 0);
        else if (cas == "chaîne") { // each link alone stays in; x/.. is the bundle's parent
            QVERIFY(QFile::link(".", bundle + "/Contents/d"));
            QVERIFY(QFile::link("d/..", bundle + "/Contents/x"));
            QVERIFY(QFile::link("x/../nulle-part", bundle + "/Contents/y"));
        }
        else if (cas == "sans signature")
            QVERIFY(QFile::remove(bundle + "/" + SignatureBundle::cheminSignature()));
        else if (cas == "signature altérée") {
            QFile f(bundle + "/" + SignatureBundle::cheminSignature());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray texte = f.readAll();
            f.close();
            texte.replace("TeamIdentifier=QK72ZTRW4M", "TeamIdentifier=QK72ZTRW4N");
            ecrire(f.fileName(), texte);
        }
        const QString erreur = SignatureBundle::verifier(bundle, m_cles.publique, "QK72ZTRW4M");
        if (raison.isEmpty())
            QCOMPARE(erreur, QString());
        else
            QVERIFY2(erreur.contains(raison), qPrintable(erreur));
    }

    void signatureRefuseCeQuiSort()
    {
        const QString bundle = creerBundle(m_racine->path() + "/a-signer", "2.0");
        QVERIFY(QFile::link("../../..", bundle + "/Contents/Resources/haut"));
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Info.plist").constData(), 0664), 0);
        const auto avant = instantane(bundle);
        QVERIFY(SignatureBundle::signer(bundle, m_cles.secrete, "QK72ZTRW4M").contains("lien vers l’extérieur"));
        QCOMPARE(instantane(bundle), avant); // not even a mode changed
        // No pinned key: nothing verifies.
        const QString signe = bundleSigne("2.0", m_cles.secrete);
        QVERIFY(!SignatureBundle::verifier(signe, QByteArray(), "QK72ZTRW4M").isEmpty());
    }

    void outilDeSignature()
    {
        const QString cle = m_racine->path() + "/maker.key";
        const QString creations = m_racine->path() + "/creations";
        QProcess keygen;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QUIRA_TEST_CREATIONS);
        env.insert("QUIRA_TEST_CREATIONS", creations);
        // Under AddressSanitizer the recorder comes before its runtime.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        keygen.setProcessEnvironment(env);
        keygen.start(QUIRA_SIGN, {"keygen", cle});
        QVERIFY(keygen.waitForFinished(30000));
        QCOMPARE(keygen.exitCode(), 0);
        const QByteArray publique = keygen.readAllStandardOutput().trimmed();
        QCOMPARE(publique.size(), 64);
        QCOMPARE(QFileInfo(cle).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // Private from its creation on, not restricted once created.
        QFile journal(creations);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QList<QByteArray> lignes = journal.readAll().split('\n');
        QList<QByteArray> creationsDeLaCle;
        std::copy_if(lignes.cbegin(), lignes.cend(), std::back_inserter(creationsDeLaCle),
                     [&cle](const QByteArray &ligne) { return ligne.endsWith(' ' + QFile::encodeName(cle)); });
        QCOMPARE(creationsDeLaCle, QList<QByteArray>{"0600 " + QFile::encodeName(cle)});
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"keygen", cle}), 1); // never overwrites a key
        QVERIFY(QFile::link(m_racine->path() + "/nulle-part", m_racine->path() + "/lien.key"));
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"keygen", m_racine->path() + "/lien.key"}), 1); // nor follows a link
        QVERIFY(!QFile::exists(m_racine->path() + "/nulle-part"));

        const QString bundle = creerBundle(m_racine->path() + "/release", "3.0");
        // Signing gives every folder and file its plain mode.
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Resources").constData(), 0775), 0);
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Info.plist").constData(), 0664), 0);
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/MacOS/Quira").constData(), 0700), 0);
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"sign", bundle, cle}), 0);
        const auto modeDe = [](const QString &chemin) {
            struct stat st {};
            lstat(QFile::encodeName(chemin).constData(), &st);
            return st.st_mode & 07777;
        };
        QCOMPARE(modeDe(bundle + "/Contents/Resources"), mode_t(0755));
        QCOMPARE(modeDe(bundle + "/Contents/Info.plist"), mode_t(0644));
        QCOMPARE(modeDe(bundle + "/Contents/MacOS/Quira"), mode_t(0755));
        QCOMPARE(modeDe(bundle + "/" + SignatureBundle::cheminSignature()), mode_t(0644));
        QFile description(bundle + "/" + SignatureBundle::cheminSignature());
        QVERIFY(description.open(QIODevice::ReadOnly));
        const QList<QByteArray> format = description.readAll().split('\n');
        QCOMPARE(format.mid(0, 3), (QList<QByteArray>{"QuiraCodeResources 2", "TeamIdentifier=QK72ZTRW4M", "dir\t0755\t."}));
        for (const QByteArray &ligne : {QByteArray("dir\t0755\tContents/Resources"), QByteArray("dir\t0755\tContents/_CodeSignature")})
            QVERIFY2(format.contains(ligne), ligne.constData());
        const auto ligneDe = [&format](const QByteArray &chemin) {
            const auto trouvee = std::find_if(format.cbegin(), format.cend(), [&](const QByteArray &l) { return l.endsWith('\t' + chemin); });
            return trouvee == format.cend() ? QByteArray() : trouvee->left(10);
        };
        QCOMPARE(ligneDe("Contents/MacOS/Quira"), QByteArray("file\t0755\t"));
        QCOMPARE(ligneDe("Contents/Info.plist"), QByteArray("file\t0644\t"));
        QCOMPARE(SignatureBundle::verifier(bundle, QByteArray::fromHex(publique), "QK72ZTRW4M"), QString());
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"verify", bundle, QString::fromLatin1(publique)}), 0);
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"verify", bundle, QString::fromLatin1(publique), "OTHERTEAM1"}), 1);
    }

    // ---- Unpacking ----

    void deballage_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::addColumn<QList<Entree>>("entrees");
        QTest::addColumn<QString>("raison"); // empty: unpacks
        const Entree fichier{"Quira.app/Contents/a.txt", "a"};
        const Entree dossier{"Quira.app/", {}, AE_IFDIR, {}, {}, 0755};
        const auto lien = [](const QString &chemin, const QString &cible) { return Entree{chemin, {}, AE_IFLNK, cible}; };
        QTest::newRow("plain") << true << avecDossiers({fichier}) << "";
        QTest::newRow("inner link") << true << avecDossiers({fichier, lien("Quira.app/Contents/b", "a.txt")}) << "";
        QTest::newRow("inner link chain") << true << avecDossiers({fichier, lien("Quira.app/Contents/b", "c/a.txt"), lien("Quira.app/Contents/c", ".")}) << "";
        QTest::newRow("dot dot") << true << avecDossiers({fichier}) + QList<Entree>{{"Quira.app/../../evil.txt", "x"}} << "chemin refusé";
        QTest::newRow("absolute") << true << QList<Entree>{{"/tmp/quira-evil.txt", "x"}} << "chemin refusé";
        QTest::newRow("link out") << true << avecDossiers({lien("Quira.app/l", "../../..")}) << "lien vers l’extérieur";
        QTest::newRow("absolute link") << true << avecDossiers({lien("Quira.app/l", "/etc")}) << "lien vers l’extérieur";
        // Each target alone stays inside; followed through d, x/.. is above the folder.
        QTest::newRow("link chain out") << true << avecDossiers({lien("Quira.app/d", "."), lien("Quira.app/x", "d/.."), lien("Quira.app/y", "x/..")}) << "lien vers l’extérieur";
        // x was inside when it came; d, coming later, sends it out.
        QTest::newRow("link sent out later") << true << avecDossiers({lien("Quira.app/x", "d/../.."), lien("Quira.app/d", ".")}) << "lien vers l’extérieur";
        QTest::newRow("link loop") << true << avecDossiers({lien("Quira.app/a", "b"), lien("Quira.app/b", "a")}) << "lien vers l’extérieur";
        QTest::newRow("device") << true << avecDossiers({{"Quira.app/null", {}, AE_IFCHR}}) << "fichier spécial";
        QTest::newRow("fifo, read as a plain file") << true << avecDossiers({{"Quira.app/tube", {}, AE_IFIFO}}) << "";
        QTest::newRow("through an inner link") << true << QList<Entree>{dossier, lien("Quira.app/d", "."), {"Quira.app/d/x", "x"}} << "écriture refusée";
        QTest::newRow("folder after its content") << true << QList<Entree>{fichier, dossier} << "dossier absent";
        QTest::newRow("path given twice") << true << avecDossiers({fichier, {"Quira.app/Contents/a.txt", "b"}}) << "en double";
        QTest::newRow("tar") << false << avecDossiers({fichier}) << "archive illisible";
        QTest::newRow("tar with a hard link out") << false << avecDossiers({{"Quira.app/h", {}, AE_IFREG, {}, "../../etc/passwd"}}) << "archive illisible";
    }
    void deballage()
    {
        QFETCH(bool, zip);
        QFETCH(QList<Entree>, entrees);
        QFETCH(QString, raison);
        const QString archive = m_tmp + "/a";
        ecrireArchive(archive, zip, entrees);
        const QString dossier = m_tmp + "/w/x";
        QDir().mkpath(dossier);
        const QString erreur = DeballageArchive::extraire(archive, dossier, {});
        if (raison.isEmpty())
            QCOMPARE(erreur, QString());
        else
            QVERIFY2(erreur.contains(raison), qPrintable(erreur));
        QVERIFY(!QFile::exists(m_tmp + "/evil.txt"));
        QVERIFY(!QFile::exists("/tmp/quira-evil.txt"));
        QDirIterator it(dossier, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo fichier(it.next());
            QVERIFY2(fichier.isSymLink() || fichier.isDir() || fichier.isFile(), qPrintable(fichier.filePath()));
        }
    }

    // Sizes are bounded as declared, before anything is written, and as written.
    void deballageBorneLesTailles_data()
    {
        QTest::addColumn<QList<Entree>>("entrees");
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<qint64>("parEntree");
        QTest::addColumn<QString>("raison"); // empty: unpacks
        const qint64 mo = 1024 * 1024;
        const QByteArray zeros(3 * mo, '\0');
        QTest::newRow("within the caps") << avecDossiers({{"Quira.app/z", zeros}}) << 4 * mo << 4 * mo << "";
        QTest::newRow("larger than the whole") << avecDossiers({{"Quira.app/z", zeros}}) << mo << 4 * mo << "trop grande";
        QTest::newRow("larger than one entry may be") << avecDossiers({{"Quira.app/z", zeros}}) << 4 * mo << mo << "trop grande";
        QTest::newRow("together larger than the whole") << avecDossiers({{"Quira.app/y", zeros}, {"Quira.app/z", zeros}}) << 4 * mo << 4 * mo << "trop grande";
    }
    void deballageBorneLesTailles()
    {
        QFETCH(QList<Entree>, entrees);
        QFETCH(qint64, octets);
        QFETCH(qint64, parEntree);
        QFETCH(QString, raison);
        const QString archive = m_tmp + "/gros.zip";
        ecrireArchive(archive, true, entrees);
        QVERIFY(QFileInfo(archive).size() < 100 * 1024);
        const QString dossier = m_tmp + "/w";
        QVERIFY(QDir().mkpath(dossier));
        const QString erreur = DeballageArchive::extraire(archive, dossier, {octets, parEntree, 100});
        QVERIFY2(raison.isEmpty() ? erreur.isEmpty() : erreur.contains(raison), qPrintable(erreur));
        QVERIFY(octetsSurDisque(dossier, "never") <= octets);
        // Refused for its declared size: not one byte of it was written.
        if (!raison.isEmpty())
            QVERIFY(!QFile::exists(dossier + "/Quira.app/z"));
    }

    void deballageCompteLesEntrees()
    {
        const QString archive = m_tmp + "/a.zip";
        ecrireArchive(archive, true, {{"a", "a"}, {"b", "b"}});
        QVERIFY(DeballageArchive::extraire(archive, m_tmp + "/w", {1024, 1024, 2}).isEmpty());
        QVERIFY(DeballageArchive::extraire(archive, m_tmp + "/w2", {1024, 1024, 1}).contains("trop d’entrées"));
    }

    void deballageRefuseLesEntreesCreuses()
    {
        // 64 MiB once unpacked from a few kilobytes: sparse entries are not
        // unpacked at all, whatever the bytes written.
        const QString archive = m_tmp + "/creuse.tar";
        ecrireArchive(archive, false, avecDossiers({{"Quira.app/creux", "fin", AE_IFREG, {}, {}, 0644, qint64(64) << 20}}));
        QVERIFY(QFileInfo(archive).size() < 100 * 1024);
        const QString dossier = m_tmp + "/w";
        QVERIFY(QDir().mkpath(dossier));
        QVERIFY(!DeballageArchive::extraire(archive, dossier, {1024 * 1024, 1024 * 1024, 100}).isEmpty());
        QVERIFY(octetsSurDisque(dossier, "never") <= 1024 * 1024);
    }

    // ---- Check, download, install ----

    void installation_data()
    {
        QTest::addColumn<QString>("cas");
        QTest::addColumn<QString>("raison"); // empty: installs
        QTest::newRow("good archive") << "bonne" << "";
        QTest::newRow("signed by the second pinned key") << "clé tournante" << "";
        QTest::newRow("tampered file") << "modifié" << "contenu différent";
        QTest::newRow("added file") << "ajouté" << "contenu différent";
        QTest::newRow("another key") << "autre clé" << "signature invalide";
        QTest::newRow("another team") << "autre équipe" << "équipe";
        QTest::newRow("unpacked copy not newer") << "pas plus récente" << "pas la version proposée";
        QTest::newRow("newer, but older than offered") << "plus ancienne que l’offre" << "pas la version proposée";
        QTest::newRow("path traversal entry") << "traversée" << "chemin refusé";
        QTest::newRow("escaping symlink") << "lien dehors" << "lien vers l’extérieur";
        QTest::newRow("tar with a hard link outside") << "lien dur" << "archive illisible";
        QTest::newRow("file mode changed") << "mode" << "contenu différent";
        QTest::newRow("empty folder added") << "dossier vide" << "contenu différent";
        QTest::newRow("link chain out") << "chaîne" << "lien vers l’extérieur";
        QTest::newRow("device file") << "périphérique" << "fichier spécial";
        QTest::newRow("expands past the cap") << "trop grande" << "trop grande";
        QTest::newRow("no Quira.app") << "sans Quira.app" << "pas de Quira.app";
        QTest::newRow("not an archive") << "pas une archive" << "archive illisible";
        QTest::newRow("HTTP 404") << "404" << "téléchargement échoué";
        QTest::newRow("no executable") << "sans exécutable" << "exécutable";
        QTest::newRow("download past the cap") << "téléchargement trop gros" << "téléchargement échoué";
    }
    void installation()
    {
        QFETCH(QString, cas);
        QFETCH(QString, raison);
        const QString offerte = cas == "plus ancienne que l’offre" ? "1.2.0" : "1.1.0";
        const QString bundle = bundleSigne(cas == "pas plus récente" ? "1.0.0" : "1.1.0",
                                           cas == "autre clé" ? m_autresCles.secrete : m_cles.secrete,
                                           cas == "autre équipe" ? "ZZZZZZZZZZ" : "QK72ZTRW4M");
        if (cas == "modifié") {
            QFile f(bundle + "/Contents/MacOS/Quira");
            QVERIFY(f.open(QIODevice::Append));
            f.write("rm -rf ~\n");
        } else if (cas == "ajouté") {
            QFile f(bundle + "/Contents/MacOS/libextra.so");
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (cas == "sans exécutable") {
            QVERIFY(QFile::remove(bundle + "/Contents/MacOS/Quira"));
            QVERIFY(SignatureBundle::signer(bundle, m_cles.secrete, "QK72ZTRW4M").isEmpty());
        }
        const QString source = QFileInfo(bundle).path();
        QList<Entree> entrees = entreesDe(source);
        bool zip = true;
        if (cas == "traversée")
            entrees.append(Entree{"Quira.app/../../../home/Applications/Quira.app/Contents/evil", "x"});
        else if (cas == "lien dehors")
            entrees.append(Entree{"Quira.app/Contents/Resources/dehors", {}, AE_IFLNK, "../../../../home/Applications"});
        else if (cas == "chaîne")
            entrees << Entree{"Quira.app/Contents/d", {}, AE_IFLNK, "."} << Entree{"Quira.app/Contents/x", {}, AE_IFLNK, "d/../.."};
        else if (cas == "mode") {
            for (Entree &e : entrees)
                if (e.chemin.endsWith("/index.html"))
                    e.perm = 0755;
        } else if (cas == "dossier vide")
            entrees.append(Entree{"Quira.app/Contents/Vide/", {}, AE_IFDIR, {}, {}, 0755});
        else if (cas == "lien dur") {
            entrees.append(Entree{"Quira.app/Contents/h", {}, AE_IFREG, {}, "../home/Applications/Quira.app/Contents/Info.plist"});
            zip = false;
        } else if (cas == "périphérique")
            entrees.append(Entree{"Quira.app/Contents/null", {}, AE_IFCHR});
        else if (cas == "trop grande")
            entrees.append(Entree{"Quira.app/Contents/Resources/zeros", QByteArray(3 * 1024 * 1024, '\0')});
        else if (cas == "sans Quira.app")
            for (Entree &e : entrees)
                e.chemin.replace("Quira.app", "Autre.app");
        const QString archive = m_racine->path() + "/Quira.zip";
        ecrireArchive(archive, zip, entrees);
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray octets = cas == "pas une archive" ? QByteArray("PK\x03\x04 not really") : f.readAll();

        ServeurTest serveur;
        const QString url = serveur.adresse() + "/Quira.zip";
        serveur.repondre("/version.json", manifeste(offerte, url));
        serveur.repondre("/Quira.zip", octets, cas == "404" ? 404 : 200);
        ReglagesMaj r = reglages(serveur.adresse());
        r.limites.octets = 1024 * 1024;
        if (cas == "clé tournante")
            r.clesPubliques.prepend(m_autresCles.publique);
        if (cas == "téléchargement trop gros")
            r.tailleMaxArchive = octets.size() / 2;
        const auto avant = instantane(m_home);
        MiseAJour maj(r);
        QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        QSignalSpy menus(&maj, &MiseAJour::reconstruireMenu);
        QSignalSpy urls(&maj, &MiseAJour::ouvrirUrl);
        maj.demarrerVerifMaj();
        QTRY_VERIFY_WITH_TIMEOUT(echecs.count() + quits.count() > 0, 30000);
        QCOMPARE(serveur.requetes("/Quira.zip"), 1);
        QVERIFY(urls.isEmpty());

        if (raison.isEmpty()) {
            QCOMPARE(quits.count(), 1);
            QCOMPARE(m_lancements.size(), 1);
            verifierAttendu(m_lancements[0].programme, m_lancements[0].arguments, m_installe);
            QCOMPARE(instantane(m_installe), instantane(bundle));
            QCOMPARE(versionDe(m_installe), QString("1.1.0"));
            QVERIFY(!maj.majDisponible());
            QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            return;
        }
        QCOMPARE(echecs.count(), 1);
        QVERIFY2(echecs[0][0].toString().contains(raison), qPrintable(echecs[0][0].toString()));
        QVERIFY(quits.isEmpty());
        QVERIFY(m_lancements.isEmpty());
        QCOMPARE(instantane(m_home), avant);
        QCOMPARE(maj.majDisponible(), std::optional<MiseAJour::Offre>(MiseAJour::Offre{offerte, url}));
        QVERIFY(!maj.majEnCours());
        QCOMPARE(menus.count(), 1);
        // The attempt's own folder and download are gone.
        QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A copy that the package manager looks after is never replaced: the
    // menu says where the new version comes from, and its item opens the site.
    void copieDuPaquet_data()
    {
        QTest::addColumn<bool>("listeeParDpkg");
        QTest::newRow("listed by dpkg") << true;
        QTest::newRow("folder not writable") << false;
    }
    void copieDuPaquet()
    {
        QFETCH(bool, listeeParDpkg);
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        serveur.repondre("/Quira.zip", archiveSignee("1.1.0"));
        ReglagesMaj r = reglages(serveur.adresse());
        const QString dossier = QFileInfo(m_installe).path();
        const auto retablir = qScopeGuard([&] { QFile::setPermissions(dossier, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        if (listeeParDpkg) {
            r.listePaquet = m_racine->path() + "/quira.list";
            QFile liste(r.listePaquet);
            QVERIFY(liste.open(QIODevice::WriteOnly));
            liste.write("/.\n" + QFile::encodeName(dossier) + "\n" + QFile::encodeName(m_installe) + "\n");
        } else {
            if (::geteuid() == 0)
                QSKIP("root may write into any folder; the row listed by dpkg covers the package's copy");
            QVERIFY(QFile::setPermissions(dossier, QFile::ReadOwner | QFile::ExeOwner));
        }
        const auto avant = instantane(m_home);
        MiseAJour maj(r);
        QSignalSpy urls(&maj, &MiseAJour::ouvrirUrl);
        maj.demarrerVerifMaj();
        QTRY_VERIFY_WITH_TIMEOUT(maj.majDisponible().has_value(), 10000);
        QVERIFY(maj.parPaquet());
        maj.telechargerMaj();
        QTRY_COMPARE_WITH_TIMEOUT(urls.count(), 1, 10000);
        QCOMPARE(urls[0][0].toUrl(), QUrl(serveur.adresse()));
        QCOMPARE(serveur.requetes("/Quira.zip"), 0);
        QVERIFY(m_lancements.isEmpty());
        QCOMPARE(instantane(m_home), avant);
    }

    void manifesteSansMiseAJour_data()
    {
        QTest::addColumn<QByteArray>("corps");
        QTest::newRow("no url") << QByteArray("{\"linux\":{\"version\":\"9.0\"}}");
        QTest::newRow("not an object") << QByteArray("[\"linux\"]");
        QTest::newRow("only mac") << QByteArray("{\"mac\":{\"version\":\"9.0\",\"url\":\"URL\"}}");
        QTest::newRow("not newer") << QByteArray("{\"linux\":{\"version\":\"1.0\",\"url\":\"URL\"}}");
        QTest::newRow("older") << QByteArray("{\"linux\":{\"version\":\"0.9.9\",\"url\":\"URL\"}}");
        QTest::newRow("not JSON") << QByteArray("<html>");
        QTest::newRow("longer than a manifest") << QByteArray("{\"linux\":{\"version\":\"9.0\",\"url\":\"URL\"}}") + QByteArray(70000, ' ');
    }
    void manifesteSansMiseAJour()
    {
        QFETCH(QByteArray, corps);
        ServeurTest serveur;
        serveur.repondre("/version.json", corps.replace("URL", (serveur.adresse() + "/Quira.zip").toUtf8()));
        serveur.repondre("/Quira.zip", "x");
        MiseAJour maj(reglages(serveur.adresse()));
        QSignalSpy menus(&maj, &MiseAJour::reconstruireMenu);
        maj.verifierMaj();
        QTRY_COMPARE(serveur.requetes("/version.json"), 1);
        QTest::qWait(300);
        QCOMPARE(serveur.requetes("/Quira.zip"), 0);
        QVERIFY(!maj.majDisponible());
        QVERIFY(!maj.majEnCours());
        QVERIFY(menus.isEmpty());
        QVERIFY(m_lancements.isEmpty());
    }

    void manifesteInvalideAdresse()
    {
        // An offered address that is not a web address goes to the manual path at once.
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("2.0", "file:///etc/passwd"));
        MiseAJour maj(reglages(serveur.adresse()));
        QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
        maj.verifierMaj();
        QTRY_COMPARE(echecs.count(), 1);
        QCOMPARE(maj.majDisponible()->url, QString("file:///etc/passwd"));
        // A version that cannot name a folder never reaches the disk.
        serveur.repondre("/version.json", manifeste("9.0/../../x", serveur.adresse() + "/Quira.zip"));
        maj.verifierMaj();
        QTRY_COMPARE(echecs.count(), 2);
        QCOMPARE(serveur.requetes("/Quira.zip"), 0);
    }

    void verificationPeriodique()
    {
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.0.0", "http://127.0.0.1:1/x.zip"));
        ReglagesMaj r = reglages(serveur.adresse());
        r.periodeVerification = std::chrono::milliseconds(100);
        MiseAJour maj(r);
        maj.demarrerVerifMaj();
        QCOMPARE(serveur.requetes("/version.json"), 0); // sent, not yet served
        QTRY_VERIFY(serveur.requetes("/version.json") >= 3);
    }

    void deplacementFinalEchoue_data()
    {
        QTest::addColumn<bool>("retourEchoue");
        QTest::newRow("previous installation put back") << false;
        QTest::newRow("put back fails too") << true;
    }
    void deplacementFinalEchoue()
    {
        QFETCH(bool, retourEchoue);
        const QByteArray zip = archiveSignee("1.1.0");
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        serveur.repondre("/Quira.zip", zip);
        ReglagesMaj r = reglages(serveur.adresse());
        int deplacements = 0;
        r.deplacer = [&](const QString &source, const QString &destination) {
            ++deplacements;
            if ((source.startsWith(m_cache) && source.endsWith("/Quira.app")) || (retourEchoue && source.endsWith("/ancienne.app")))
                return false;
            return OperationsBundle::deplacer(source, destination);
        };
        const auto avant = instantane(m_installe);
        MiseAJour maj(r);
        QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
        maj.verifierMaj();
        QTRY_COMPARE_WITH_TIMEOUT(echecs.count(), 1, 30000);
        const QString raison = echecs[0][0].toString();
        QVERIFY(raison.contains("nouvelle copie en place"));
        QCOMPARE(deplacements, 3); // aside, in (refused), back
        QVERIFY(m_lancements.isEmpty());
        const QStringList restes = QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!retourEchoue) {
            QCOMPARE(instantane(m_installe), avant);
            QCOMPARE(restes, QStringList());
            return;
        }
        // The previous installation is never removed with the work folder.
        QCOMPARE(restes.size(), 1);
        const QString ancienne = m_cache + "/" + restes[0] + "/ancienne.app";
        QVERIFY2(raison.contains(ancienne), qPrintable(raison));
        QCOMPARE(instantane(ancienne), avant);
    }

    // Another user can create anything in the shared temporary folder: the
    // folder names an attempt once used there, a folder that cannot be
    // removed, a link to someone's files. None of it is touched or followed,
    // nor blocks the update: each attempt works in a folder of its own.
    void dossierDeTravailPrive()
    {
        const QString victime = m_racine->path() + "/victime";
        QDir().mkpath(victime + "/photos");
        writeFile(victime + "/photos/précieux", "précieux");
        const QString piege = m_tmp + "/quira-maj-1.1.0";
        QVERIFY(QDir().mkpath(piege + "/verrou"));
        writeFile(piege + "/verrou/f", "x");
        QVERIFY(QFile::link(victime, piege + "/Quira.app"));
        QVERIFY(QFile::link(victime + "/photos", piege + "/ancienne.app"));
        QCOMPARE(chmod(QFile::encodeName(piege + "/verrou").constData(), 0555), 0);
        const auto retablir = qScopeGuard([&] { chmod(QFile::encodeName(piege + "/verrou").constData(), 0755); });
        const auto piegesAvant = instantane(m_tmp);
        const auto victimeAvant = instantane(victime);

        const QByteArray zip = archiveSignee("1.1.0");
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        serveur.repondre("/Quira.zip", zip);
        ReglagesMaj r = reglages(serveur.adresse());
        QString travail;
        mode_t mode = 0;
        r.deplacer = [&](const QString &source, const QString &destination) {
            if (destination.endsWith("/ancienne.app")) {
                travail = QFileInfo(destination).path();
                struct stat st {};
                if (lstat(QFile::encodeName(travail).constData(), &st) == 0)
                    mode = st.st_mode;
            }
            return OperationsBundle::deplacer(source, destination);
        };
        MiseAJour maj(r);
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
        maj.verifierMaj();
        QTRY_VERIFY_WITH_TIMEOUT(quits.count() + echecs.count() > 0, 30000);
        QCOMPARE(echecs.count(), 0);
        QCOMPARE(versionDe(m_installe), QString("1.1.0"));
        QVERIFY2(travail.startsWith(m_cache + "/"), qPrintable(travail));
        QVERIFY(!QFileInfo(travail).fileName().contains("1.1.0"));
        QVERIFY(S_ISDIR(mode));
        QCOMPARE(mode & 07777, mode_t(0700));
        QVERIFY(!QFileInfo::exists(travail));
        QCOMPARE(instantane(m_tmp), piegesAvant);
        QCOMPARE(instantane(victime), victimeAvant);
    }

    void deuxVerificationsUnSeulTelechargement()
    {
        const QByteArray zip = archiveSignee("1.1.0");
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        serveur.repondre("/Quira.zip", zip);
        serveur.retenir("/Quira.zip");
        MiseAJour maj(reglages(serveur.adresse()));
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        maj.verifierMaj();
        QTRY_COMPARE(serveur.requetes("/Quira.zip"), 1);
        maj.verifierMaj();
        QTRY_COMPARE(serveur.requetes("/version.json"), 2);
        QTest::qWait(300); // the second answer is read while the download waits
        QVERIFY(maj.majEnCours());
        serveur.liberer();
        QTRY_COMPARE_WITH_TIMEOUT(quits.count(), 1, 30000);
        QTest::qWait(100);
        QCOMPARE(serveur.requetes("/Quira.zip"), 1);
        QCOMPARE(m_lancements.size(), 1);
    }

    void essaiManuel()
    {
        const QByteArray zip = archiveSignee("1.1.0", "ZZZZZZZZZZ");
        ServeurTest serveur;
        const QString url = serveur.adresse() + "/Quira.zip";
        serveur.repondre("/version.json", manifeste("1.1.0", url));
        serveur.repondre("/Quira.zip", zip);
        MiseAJour maj(reglages(serveur.adresse()));
        QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
        QSignalSpy urls(&maj, &MiseAJour::ouvrirUrl);
        QSignalSpy menus(&maj, &MiseAJour::reconstruireMenu);

        maj.telechargerMaj(); // nothing offered yet: nothing happens
        QVERIFY(!maj.majEnCours());
        maj.verifierMaj();
        QTRY_COMPARE_WITH_TIMEOUT(echecs.count(), 1, 30000);
        QVERIFY(urls.isEmpty());
        QCOMPARE(menus.count(), 1);

        maj.telechargerMaj();
        QVERIFY(maj.majEnCours());
        maj.telechargerMaj(); // already running: no second attempt
        QTRY_COMPARE_WITH_TIMEOUT(echecs.count(), 2, 30000);
        QTest::qWait(100);
        QCOMPARE(serveur.requetes("/Quira.zip"), 2);
        QCOMPARE(urls.count(), 1);
        QCOMPARE(urls[0][0].toUrl(), QUrl(url));
        QCOMPARE(menus.count(), 2);
        QVERIFY(!maj.majEnCours());
        QCOMPARE(maj.majDisponible()->version, QString("1.1.0"));
        QVERIFY(m_lancements.isEmpty());
    }

    void malPlaceInstalleDansApplications()
    {
        // Running from Downloads, the update goes to ~/Applications, not beside the download.
        QVERIFY(OperationsBundle::supprimer(m_installe));
        const QString telecharge = creerBundle(m_home + "/Downloads", "1.0.0", "<html>téléchargée</html>");
        const QByteArray zip = archiveSignee("1.1.0");
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        serveur.repondre("/Quira.zip", zip);
        const auto avant = instantane(telecharge);
        MiseAJour maj(reglages(serveur.adresse(), telecharge));
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        maj.verifierMaj();
        QTRY_COMPARE_WITH_TIMEOUT(quits.count(), 1, 30000);
        QCOMPARE(versionDe(m_installe), QString("1.1.0"));
        QCOMPARE(instantane(telecharge), avant);
        verifierAttendu(m_lancements.value(0).programme, m_lancements.value(0).arguments, m_installe);
    }

    void copieInstalleeDejaAJour()
    {
        // The copy in ~/Applications already has the offered version: it is started instead.
        creerBundle(m_home + "/Applications", "1.1.0");
        const QString telecharge = creerBundle(m_home + "/Downloads", "1.0.0");
        ServeurTest serveur;
        serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
        MiseAJour maj(reglages(serveur.adresse(), telecharge));
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        maj.verifierMaj();
        QTRY_COMPARE(quits.count(), 1);
        QCOMPARE(serveur.requetes("/Quira.zip"), 0);
        verifierAttendu(m_lancements.value(0).programme, m_lancements.value(0).arguments, m_installe);
    }

    // ---- Relocation at launch ----

    void relocation_data()
    {
        QTest::addColumn<QString>("dossier");    // where the running copy is, under home
        QTest::addColumn<QString>("xdg");        // "", "file" (user-dirs.dirs) or "env" (XDG_DOWNLOAD_DIR)
        QTest::addColumn<QString>("existante");  // version of the copy in ~/Applications, "" for none
        QTest::addColumn<QString>("attendue");   // version in ~/Applications afterwards
        for (const QString existante : {"", "0.9", "2.0"}) {
            const QString attendue = existante == "2.0" ? "2.0" : "1.0.0";
            const QString nom = existante.isEmpty() ? "no copy" : existante == "0.9" ? "older copy" : "newer copy";
            QTest::addRow("Downloads, %s", qPrintable(nom)) << "Downloads" << "" << existante << attendue;
            QTest::addRow("Téléchargements (user-dirs.dirs), %s", qPrintable(nom)) << "Téléchargements" << "file" << existante << attendue;
            QTest::addRow("Téléchargements (XDG_DOWNLOAD_DIR), %s", qPrintable(nom)) << "Téléchargements" << "env" << existante << attendue;
        }
        QTest::newRow("Desktop") << "Desktop" << "" << "" << "1.0.0";
        QTest::newRow("Bureau (user-dirs.dirs)") << "Bureau" << "file" << "0.9" << "1.0.0";
        QTest::newRow("translocated") << "x/AppTranslocation/ABCD/d" << "" << "" << "1.0.0";
    }
    void relocation()
    {
        QFETCH(QString, dossier);
        QFETCH(QString, xdg);
        QFETCH(QString, existante);
        QFETCH(QString, attendue);
        QVERIFY(OperationsBundle::supprimer(m_installe));
        if (!existante.isEmpty())
            creerBundle(m_home + "/Applications", existante, "<html>ancienne</html>");
        const QString courant = creerBundle(m_home + "/" + dossier, "1.0.0", "<html>courante</html>");
        QVERIFY(QFile::link("index.html", courant + "/Contents/Resources/accueil.html"));
        QProcessEnvironment env;
        env.insert("XDG_CONFIG_HOME", m_home + "/.config");
        if (xdg == "file") {
            QDir().mkpath(m_home + "/.config");
            QFile f(m_home + "/.config/user-dirs.dirs");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
        } else if (xdg == "env") {
            env.insert("XDG_DOWNLOAD_DIR", m_home + "/Téléchargements");
        }
        ReglagesMaj r = reglages({}, courant);
        r.dossierTelechargements = ReglagesMaj::dossierXdg(env, m_home, "DOWNLOAD", "Downloads");
        r.dossierBureau = ReglagesMaj::dossierXdg(env, m_home, "DESKTOP", "Desktop");
        const auto avant = instantane(courant);
        MiseAJour maj(r);
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        QVERIFY(maj.sInstallerSiNecessaire());
        QCOMPARE(versionDe(m_installe), attendue);
        if (attendue == "1.0.0")
            QCOMPARE(instantane(m_installe), avant);
        QCOMPARE(instantane(courant), avant);
        QCOMPARE(QDir(m_home + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quira.app"});
        QCOMPARE(m_lancements.size(), 1);
        verifierAttendu(m_lancements[0].programme, m_lancements[0].arguments, m_installe);
        QTRY_COMPARE(quits.count(), 1);
    }

    void redemarrageImpossible()
    {
        // The shell cannot be started: Quira keeps running where it is.
        QVERIFY(OperationsBundle::supprimer(m_installe));
        const QString courant = creerBundle(m_home + "/Downloads", "1.0.0");
        ReglagesMaj r = reglages({}, courant);
        r.demarrerDetache = [](const QString &, const QStringList &) { return false; };
        MiseAJour maj(r);
        QSignalSpy quits(&maj, &MiseAJour::quitter);
        QVERIFY(!maj.sInstallerSiNecessaire());
        QCOMPARE(versionDe(m_installe), QString("1.0.0")); // the copy itself is done
        QVERIFY(!maj.sInstallerSiNecessaire());            // and is now the one started
        QTest::qWait(50);
        QVERIFY(quits.isEmpty());
    }

    void relocationInutile()
    {
        // Installed where it belongs, or anywhere but the download and desktop folders.
        for (const QString &bundle : {m_installe, creerBundle(m_home + "/bin", "1.0.0")}) {
            const auto avant = instantane(m_home);
            MiseAJour maj(reglages({}, bundle));
            QVERIFY(!maj.sInstallerSiNecessaire());
            QCOMPARE(instantane(m_home), avant);
            QVERIFY(m_lancements.isEmpty());
        }
    }

    void relocationEchoueeLaisseLaCopie_data()
    {
        QTest::addColumn<QString>("panne");
        QTest::newRow("copy fails") << "copie";
        QTest::newRow("swap fails") << "échange";
        QTest::newRow("moving aside fails") << "écart";
    }
    void relocationEchoueeLaisseLaCopie()
    {
        QFETCH(QString, panne);
        QVERIFY(OperationsBundle::supprimer(m_installe));
        creerBundle(m_home + "/Applications", "0.9", "<html>ancienne</html>");
        const QString courant = creerBundle(m_home + "/Downloads", "1.0.0");
        if (panne == "copie") // a pipe cannot be copied
            QCOMPARE(mkfifo(QFile::encodeName(courant + "/Contents/tube").constData(), 0600), 0);
        ReglagesMaj r = reglages({}, courant);
        r.deplacer = [panne](const QString &source, const QString &destination) {
            if ((panne == "échange" && destination.endsWith("/Applications/Quira.app") && source.endsWith(".nouvelle"))
                || (panne == "écart" && destination.endsWith(".ancienne")))
                return false;
            return OperationsBundle::deplacer(source, destination);
        };
        const auto avant = instantane(m_home + "/Applications");
        MiseAJour maj(r);
        QVERIFY(!maj.sInstallerSiNecessaire());
        QCOMPARE(instantane(m_home + "/Applications"), avant);
        QCOMPARE(versionDe(m_installe), QString("0.9"));
        QVERIFY(m_lancements.isEmpty());
    }

    void installationEntreSystemesDeFichiers()
    {
        // The cache folder on another file system: the moves aside, in and
        // back become copies, and still never leave a half copy at the target.
        QTemporaryDir ailleurs("/dev/shm/quira-test-XXXXXX");
        struct stat a {}, b {};
        if (!ailleurs.isValid() || stat(QFile::encodeName(ailleurs.path()).constData(), &a) != 0
            || stat(QFile::encodeName(m_home).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at hand");
        for (const bool echec : {true, false}) {
            const QByteArray zip = archiveSignee("1.1.0");
            ServeurTest serveur;
            serveur.repondre("/version.json", manifeste("1.1.0", serveur.adresse() + "/Quira.zip"));
            serveur.repondre("/Quira.zip", zip);
            ReglagesMaj r = reglages(serveur.adresse());
            r.dossierCache = ailleurs.path();
            if (echec)
                r.deplacer = [&ailleurs](const QString &source, const QString &destination) {
                    return !(source.startsWith(ailleurs.path()) && source.endsWith("/Quira.app"))
                        && OperationsBundle::deplacer(source, destination);
                };
            const auto avant = instantane(m_installe);
            MiseAJour maj(r);
            QSignalSpy echecs(&maj, &MiseAJour::tentativeEchouee);
            QSignalSpy quits(&maj, &MiseAJour::quitter);
            maj.verifierMaj();
            QTRY_VERIFY_WITH_TIMEOUT(echecs.count() + quits.count() > 0, 30000);
            QCOMPARE(quits.count(), echec ? 0 : 1);
            QCOMPARE(versionDe(m_installe), QString(echec ? "1.0.0" : "1.1.0"));
            if (echec)
                QCOMPARE(instantane(m_installe), avant);
            QCOMPARE(QDir(m_home + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quira.app"});
            QVERIFY(QFileInfo(m_installe + "/Contents/MacOS/Quira").isExecutable());
        }
    }

    void deplacerEntreSystemesDeFichiers()
    {
        QTemporaryDir ailleurs("/dev/shm/quira-test-XXXXXX");
        struct stat a {}, b {};
        if (!ailleurs.isValid() || stat("/dev/shm", &a) != 0 || stat(QFile::encodeName(m_tmp).constData(), &b) != 0
            || a.st_dev == b.st_dev)
            QSKIP("no second file system at hand");
        const QString source = creerBundle(ailleurs.path(), "1.0.0");
        QVERIFY(QFile::link("index.html", source + "/Contents/Resources/lien"));
        const auto avant = instantane(source);
        QVERIFY(OperationsBundle::deplacer(source, m_tmp + "/Quira.app"));
        QCOMPARE(instantane(m_tmp + "/Quira.app"), avant);
        QVERIFY(!QFile::exists(source));
        QVERIFY(QFileInfo(m_tmp + "/Quira.app/Contents/MacOS/Quira").isExecutable());
        QVERIFY(!OperationsBundle::deplacer(m_tmp + "/Quira.app", m_installe)); // never onto an existing copy
    }
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
