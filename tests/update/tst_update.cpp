/*
 * Checks the self-update code against real files in a fresh temporary tree. It covers the pure
 * rules first: version order, manifest parsing, misplaced copies, XDG folders and link
 * containment. It then covers bundle signing and verification, archive unpacking with its limits,
 * and whole update attempts driven through TestServer. init() rebuilds the tree and an installed
 * 1.0.0 bundle before each test. settings() points every folder into that tree and replaces
 * startDetached with a recorder, so no process is ever restarted. Failure cases mostly compare
 * snapshots of the home tree taken before and after.
 */
#include "platform/AppBundle.h"
#include "update/ArchiveUnpacker.h"
#include "update/BundleFiles.h"
#include "update/BundleSignature.h"
#include "update/SelfUpdate.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateSettings.h"
#include "BundleFixtures.h"
#include "TestFiles.h"
#include "TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixtures;

namespace {

// Every path under `root` with what it holds: any change shows.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keys are paths relative to root; for example, root "/t" and file "/t/a/b" give "/a/b". Each
    // value joins a content tag with the permission bits as a decimal number, so a chmod alone
    // changes the map.
    QMap<QString, QByteArray> state;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Links are recorded by their target and never followed, so a retargeted link differs even
        // when both targets hold the same bytes. Every other path starts as "dir", and readable
        // regular files replace that with the SHA-256 of their bytes.
        QByteArray content = QFileInfo(path).isSymLink() ? "-> " + BundleFiles::linkTarget(path) : QByteArray("dir");
        if (!QFileInfo(path).isSymLink() && QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly))
            content = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        state[path.mid(root.size())] = content + " " + QByteArray::number(int(QFileInfo(path).permissions()));
    }
    return state;
}

qint64 bytesOnDisk(const QString &root, const QString &except)
{
    // Sums the sizes of the regular files under root, skipping any path that ends with except.
    // Callers pass "never", so in practice every file counts.
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(except))
            total += QFileInfo(path).size();
    }
    return total;
}

QByteArray manifest(const QString &version, const QString &url)
{
    // Only the linux entry carries the version and address under test. The mac entry offers 99.0
    // at port 1 of localhost, so a test that installs 1.1.0 from this manifest also shows which
    // entry was taken.
    return QJsonDocument(QJsonObject{{"linux", QJsonObject{{"version", version}, {"url", url}}},
                                     {"mac", QJsonObject{{"version", "99.0"}, {"url", "http://127.0.0.1:1/mac.zip"}}}})
        .toJson();
}

}

class TestUpdate : public QObject
{
    Q_OBJECT

    struct Launch {
        QString program;
        QStringList arguments;
    };

    // Generated once per run in initTestCase(). Its public key is the only one settings() pins.
    BundleSignature::KeyPair m_keys;
    // Signatures made with this pair must be refused, unless the installation test's rotated-key
    // row adds its public key to publicKeys.
    BundleSignature::KeyPair m_otherKeys;
    // Reassigned in init(), which deletes the previous test's whole tree.
    std::unique_ptr<QTemporaryDir> m_root;
    // All set in init(): home, a scratch folder, the cache path (not created), and the installed
    // bundle's path.
    QString m_home, m_tmp, m_cache, m_installed;
    // Programs the update asked to start, captured by the startDetached set in settings() instead
    // of being run.
    QList<Launch> m_launches;
    // Gives each signedBundle() call in one test its own source-N folder; the counter is not reset
    // between tests, which each get a new root anyway.
    int m_sourceCount = 0;

    UpdateSettings settings(const QString &site, const QString &bundle = {})
    {
        // An empty bundle argument means the installed copy. ownVersion is read from that bundle's
        // Info.plist, so it follows whatever version the test made.
        UpdateSettings r;
        r.siteURL = site;
        r.bundlePath = bundle.isEmpty() ? m_installed : bundle;
        r.ownVersion = versionOf(r.bundlePath);
        r.home = m_home;
        r.applicationsTarget = m_home + "/Applications/Quira.app";
        r.cacheDir = m_cache;
        r.downloadDir = m_home + "/Downloads";
        r.desktopDir = m_home + "/Desktop";
        r.publicKeys = {m_keys.publicKey};
        // Records the launch and reports success, so a test can inspect the restart command
        // without running it.
        r.startDetached = [this](const QString &program, const QStringList &arguments) {
            m_launches.append({program, arguments});
            return true;
        };
        // Real moves by default. Tests that inject a failing move replace this with a wrapper
        // around BundleFiles::move.
        r.moveBundle = &BundleFiles::move;
        // No copy counts as package-managed unless a test overrides this.
        r.listedByPackageManager = [](const QString &) { return false; };
        return r;
    }

    // A fresh folder holding a Quira.app of `version`, signed as asked.
    QString signedBundle(const QString &version, const QByteArray &key, const QString &team = "QK72ZTRW4M")
    {
        // For example, the second call in a test builds under <root>/source-2.
        const QString folder = QString("%1/source-%2").arg(m_root->path()).arg(++m_sourceCount);
        const QString bundle = makeBundle(folder, version, "<html>new copy</html>");
        // A relative link inside the bundle, so every signed fixture carries a link that stays
        // inside. Signing, archiving and installing must all keep it as a link.
        QFile::link("index.html", bundle + "/Contents/Resources/home.html");
        const QString error = BundleSignature::sign(bundle, key, team);
        // A fixture that fails to sign aborts the whole run, rather than letting tests compare
        // against an unsigned bundle.
        if (!error.isEmpty())
            qFatal("signing the fixture failed: %s", qPrintable(error));
        return bundle;
    }

    // A ZIP of a freshly signed Quira.app.
    QByteArray signedArchive(const QString &version, const QString &team = "QK72ZTRW4M")
    {
        const QString bundle = signedBundle(version, m_keys.secretKey, team);
        // The ZIP sits beside the source-N folder and is built from that folder, so every entry
        // path starts with the bundle's folder name.
        const QString archive = QFileInfo(bundle).path() + ".zip";
        writeArchive(archive, true, entriesOf(QFileInfo(bundle).path()));
        QFile f(archive);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    void checkRestartCommand(const QString &program, const QStringList &arguments, const QString &bundle)
    {
        // The restart is a shell that waits a second and then execs the bundle's executable with
        // --relance. The executable path is passed as $0, so it never becomes part of the script
        // text.
        QCOMPARE(program, QString("/bin/sh"));
        QCOMPARE(arguments, (QStringList{"-c", "sleep 1; exec \"$0\" --relance", bundle + "/Contents/MacOS/Quira"}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_keys = BundleSignature::generateKeys();
        m_otherKeys = BundleSignature::generateKeys();
        // The raw public key is 32 bytes; the signing tool prints it as 64 hex characters, which
        // signingTool decodes with fromHex.
        QCOMPARE(m_keys.publicKey.size(), 32);
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        // A fresh QTemporaryDir per test. The cache folder is left uncreated, so each test starts
        // without one.
        QVERIFY(m_root->isValid());
        m_home = m_root->path() + "/home";
        m_tmp = m_root->path() + "/tmp";
        m_cache = m_root->path() + "/cache/Quira";
        QDir().mkpath(m_tmp);
        // Every test starts with version 1.0.0 installed under home/Applications. Tests about
        // other locations remove it first.
        m_installed = makeBundle(m_home + "/Applications", "1.0.0", "<html>installed</html>");
        m_launches.clear();
    }

    // ---- Rules ----

    void versionPlusRecente_data()
    {
        // The expected value is true only when a is strictly newer than b. Components compare as
        // numbers (1.10 > 1.9), and missing components count as zero (1.2 = 1.2.0). A component
        // that is not a plain integer counts as zero, whether it is 1.2.x, 2b, " 2", an
        // overflowing number or the empty middle of 1..3. A leading + is accepted, and negative
        // components compare as numbers.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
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
        QFETCH(bool, newer);
        QCOMPARE(SelfUpdate::versionPlusRecente(a, b), newer);
    }

    // The unpacked copy's version against the offered and the running ones,
    // compared as versions.
    void versionRefusal_data()
    {
        // A copy is accepted when the unpacked version is at least the offered one and strictly
        // newer than the running one, both compared as versions. For example, unpacked 1.4.0 with
        // offered 1.4 is not older than the offer, but it equals the running 1.4 and is refused.
        QTest::addColumn<QString>("unpacked");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("reason"); // empty: accepted
        QTest::newRow("as offered") << "1.5.0" << "1.5.0" << "1.4" << "";
        QTest::newRow("offered 1.5, unpacked 1.5.0") << "1.5.0" << "1.5" << "1.4" << "";
        QTest::newRow("offered 1.5.0, unpacked 1.5") << "1.5" << "1.5.0" << "1.4" << "";
        QTest::newRow("newer than offered") << "1.6" << "1.5" << "1.4" << "";
        QTest::newRow("older than offered") << "1.4.9" << "1.5" << "1.4" << "plus ancienne que la version proposée";
        QTest::newRow("1.10 is not older than 1.9") << "1.10" << "1.9" << "1.8" << "";
        QTest::newRow("as old as the running one") << "1.4.0" << "1.4" << "1.4" << "pas plus récente";
        QTest::newRow("older than the running one") << "1.3" << "1.3" << "1.4" << "pas plus récente";
    }
    void versionRefusal()
    {
        QFETCH(QString, unpacked);
        QFETCH(QString, offered);
        QFETCH(QString, own);
        QFETCH(QString, reason);
        const QString refusal = UpdateInstaller::versionRefusal(unpacked, offered, own);
        // The expected reason only has to appear inside the refusal text. An empty reason requires
        // an empty refusal.
        QVERIFY2(reason.isEmpty() ? refusal.isEmpty() : refusal.contains(reason), qPrintable(refusal));
    }

    void parseManifest_data()
    {
        // An offer comes only from a top-level object whose linux member is an object holding a
        // text version and a text url. Every other shape, a mac-only manifest included, gives
        // none.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version"); // empty: no offer
        QTest::newRow("linux") << manifest("1.4.2", "https://x/q.zip") << "1.4.2";
        QTest::newRow("no url") << QByteArray("{\"linux\":{\"version\":\"2.0\"}}") << "";
        QTest::newRow("url not text") << QByteArray("{\"linux\":{\"version\":\"2.0\",\"url\":3}}") << "";
        QTest::newRow("version not text") << QByteArray("{\"linux\":{\"version\":2,\"url\":\"https://x\"}}") << "";
        QTest::newRow("only mac") << QByteArray("{\"mac\":{\"version\":\"2.0\",\"url\":\"https://x\"}}") << "";
        QTest::newRow("linux not an object") << QByteArray("{\"linux\":\"2.0\"}") << "";
        QTest::newRow("array") << QByteArray("[{\"linux\":{\"version\":\"2.0\",\"url\":\"https://x\"}}]") << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "";
    }
    void parseManifest()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        const auto offer = SelfUpdate::parseManifest(json);
        QCOMPARE(offer.has_value(), !version.isEmpty());
        if (offer) {
            QCOMPARE(offer->version, version);
            // Only the "linux" row yields an offer, so its address is the one checked.
            QCOMPARE(offer->url, QString("https://x/q.zip"));
        }
    }

    void isMisplaced_data()
    {
        // By these rows, a copy is misplaced when it lies under downloadDir at any depth, under
        // desktopDir, or on an AppTranslocation path. Matching goes by whole path components, so
        // Downloads2 is not Downloads, and the download folder is whatever downloadDir says.
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<bool>("misplaced");
        const QString h = "/home/u";
        QTest::newRow("Applications") << h + "/Applications/Quira.app" << h + "/Downloads" << false;
        QTest::newRow("Downloads") << h + "/Downloads/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("below Downloads") << h + "/Downloads/x/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("Downloads2 is not Downloads") << h + "/Downloads2/Quira.app" << h + "/Downloads" << false;
        QTest::newRow("French folder") << h + "/Téléchargements/Quira.app" << h + "/Téléchargements" << true;
        QTest::newRow("Downloads when XDG says otherwise") << h + "/Downloads/Quira.app" << h + "/Téléchargements" << false;
        QTest::newRow("Desktop") << h + "/Desktop/Quira.app" << h + "/Downloads" << true;
        QTest::newRow("translocated") << "/tmp/AppTranslocation/1234/d/Quira.app" << h + "/Downloads" << true;
        // An empty downloadDir must not match every path.
        QTest::newRow("no download folder") << h + "/Applications/Quira.app" << "" << false;
        // Outside a bundle, bundlePath is empty and never counts as misplaced.
        QTest::newRow("not in a bundle") << "" << h + "/Downloads" << false;
        QTest::newRow("elsewhere") << "/opt/Quira.app" << h + "/Downloads" << false;
    }
    void isMisplaced()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, downloads);
        QFETCH(bool, misplaced);
        UpdateSettings r;
        r.home = "/home/u";
        r.bundlePath = bundle;
        r.applicationsTarget = "/home/u/Applications/Quira.app";
        r.downloadDir = downloads;
        r.desktopDir = "/home/u/Desktop";
        QCOMPARE(SelfUpdate::isMisplaced(r), misplaced);
        // For example, the Downloads row is replaced at /home/u/Applications/Quira.app, while a
        // copy that is not misplaced is replaced where it is.
        QCOMPARE(SelfUpdate::updateTarget(r), misplaced ? r.applicationsTarget : bundle);
    }

    void xdgUserDir_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("expected"); // relative to home; "-" for none
        // By these rows, the variable wins over user-dirs.dirs, and user-dirs.dirs wins over home
        // joined with the fallback name. $HOME is expanded, a relative value is ignored, and a
        // value that names home itself yields no folder.
        QTest::newRow("nothing set") << "" << QByteArray() << "Downloads";
        QTest::newRow("user-dirs.dirs") << "" << QByteArray("# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n") << "Téléchargements";
        QTest::newRow("absolute in user-dirs.dirs") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"/srv/dl\"\n") << "/srv/dl";
        QTest::newRow("variable wins") << "$HOME/Mes téléchargements" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n") << "Mes téléchargements";
        QTest::newRow("set to home means none") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/\"\n") << "-";
        QTest::newRow("relative is ignored") << "" << QByteArray("XDG_DOWNLOAD_DIR=\"dl\"\n") << "Downloads";
    }
    void xdgUserDir()
    {
        QFETCH(QString, variable);
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, expected);
        QProcessEnvironment env;
        // Points the lookup at the temporary home, so the real user's user-dirs.dirs is never
        // read.
        env.insert("XDG_CONFIG_HOME", m_home + "/.config");
        if (!variable.isEmpty())
            env.insert("XDG_DOWNLOAD_DIR", variable.replace("$HOME", m_home));
        if (!userDirs.isEmpty()) {
            QDir().mkpath(m_home + "/.config");
            QFile f(m_home + "/.config/user-dirs.dirs");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(userDirs);
        }
        const QString folder = UpdateSettings::xdgUserDir(env, m_home, "DOWNLOAD", "Downloads");
        // Rebuilds the expected path: "-" becomes an empty string, an absolute path stays as it
        // is, and anything else is joined to home.
        QCOMPARE(folder, expected == "-" ? QString() : expected.startsWith('/') ? expected : m_home + "/" + expected);
    }

    void linkStaysInside_data()
    {
        // Paths are relative to the root of the table. Only the first link is tested; the others
        // are links its resolution may pass through.
        QTest::addColumn<QStringList>("links"); // "path=target", the first one followed
        QTest::addColumn<bool>("inside");
        QTest::newRow("beside") << QStringList{"A/l=b"} << true;
        QTest::newRow("up to the root") << QStringList{"A/l=.."} << true;
        QTest::newRow("above the root") << QStringList{"A/l=../.."} << false;
        QTest::newRow("absolute") << QStringList{"A/l=/A"} << false;
        QTest::newRow("climbing back in") << QStringList{"A/l=../../r/A"} << false;
        // A/d is A itself, so d/.. from A is the root, which is still inside.
        QTest::newRow("through a link to its folder") << QStringList{"A/x=d/..", "A/d=."} << true;
        // A/x resolves to the root through A/d, so A/y's x/.. lands above the root, although each
        // target alone looks inside.
        QTest::newRow("chain out") << QStringList{"A/y=x/..", "A/x=d/..", "A/d=."} << false;
        QTest::newRow("dangling past a link") << QStringList{"A/y=x/../nowhere", "A/x=.."} << false;
        // A/B/up resolves to the root, so up/../.. climbs two levels above it. Read as plain text,
        // A/B/up/../.. would be A.
        QTest::newRow("through a deeper link") << QStringList{"l=A/B/up/../..", "A/B/up=../.."} << false;
        // A cycle never resolves and counts as outside, and so does an empty target.
        QTest::newRow("loop") << QStringList{"a=b", "b=a"} << false;
        QTest::newRow("empty target") << QStringList{"a="} << false;
    }
    void linkStaysInside()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, inside);
        QHash<QString, QString> table;
        // section() splits at the first '=' only, so the target keeps any later '=' characters.
        for (const QString &link : links)
            table.insert(link.section('=', 0, 0), link.section('=', 1));
        QCOMPARE(BundleFiles::linkStaysInside(table, links[0].section('=', 0, 0)), inside);
    }

    // ---- The bundle Quira runs from ----

    void bundleOfExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("bundle");
        // A bundle is recognised only from <bundle>/Contents/MacOS/<executable>. Contents directly
        // under the root, MacOS without Contents, or an empty path all give no bundle.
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
        const AppBundle inBundle = AppBundle::forExecutable(m_installed + "/Contents/MacOS/Quira", "/nowhere");
        // Inside a bundle, the second argument plays no part: the path, the version and the
        // resources all come from the bundle.
        QCOMPARE(inBundle.bundlePath(), m_installed);
        QCOMPARE(inBundle.version(), QString("1.0.0"));
        QVERIFY(QFile::exists(inBundle.resourcesDir() + "/index.html"));
        // Outside a bundle: the build tree's bundle (the build assembles the dashboard there).
        const AppBundle built = AppBundle::forExecutable("/b/tests/tst", QUIRA_BUILD_BUNDLE);
        // Outside a bundle, bundlePath is empty while the version and resources come from the
        // given build bundle. When that bundle is missing, the version is "0".
        QCOMPARE(built.bundlePath(), QString());
        QCOMPARE(built.version(), QString(QUIRA_PROJECT_VERSION));
        QVERIFY(QFile::exists(built.resourcesDir() + "/index.html"));
        QCOMPARE(AppBundle::forExecutable("/b/tests/tst", "/nowhere").version(), QString("0"));
        // The real executable sits in the build tree's bundle.
        QVERIFY(QFileInfo(QString(QUIRA_BUILD_BUNDLE) + "/Contents/MacOS/Quira").isExecutable());
        // The build bundle's plist must carry the same project version that forExecutable reported
        // above.
        QCOMPARE(AppBundle::shortVersion(QString(QUIRA_BUILD_BUNDLE) + "/Contents/Info.plist"), std::optional<QString>(QUIRA_PROJECT_VERSION));
    }

    void shortVersion_data()
    {
        // Only a string under CFBundleShortVersionString in the top-level dict counts. Another
        // value type, a key found only in a nested dict, a missing key or a file that is not XML
        // all give nullopt.
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("version"); // "-" for none
        const QByteArray prefix = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        QTest::newRow("string") << prefix + "<key>CFBundleShortVersionString</key><string>1.4.2</string></dict></plist>" << "1.4.2";
        QTest::newRow("not a string") << prefix + "<key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>" << "-";
        QTest::newRow("missing") << prefix + "<key>CFBundleName</key><string>Quira</string></dict></plist>" << "-";
        QTest::newRow("nested only") << prefix + "<key>x</key><dict><key>CFBundleShortVersionString</key><string>9</string></dict></dict></plist>" << "-";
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
        const auto readVersion = AppBundle::shortVersion(f.fileName());
        // value_or turns nullopt into "-", so one column covers both outcomes.
        QCOMPARE(readVersion.value_or("-"), version);
    }

    // ---- Signature ----

    void signature_data()
    {
        // Each kind changes a freshly signed 2.0 bundle in one way. The reasons show what
        // verification covers: file contents, the set of entries including hidden files and empty
        // folders, link targets, the modes of files, folders and the bundle itself, and the
        // signature file's own mode and text.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: verifies
        QTest::newRow("intact") << "intact" << "";
        QTest::newRow("file changed") << "modified" << "contenu différent";
        QTest::newRow("same size, other bytes") << "same size" << "contenu différent";
        QTest::newRow("file added") << "added" << "contenu différent";
        QTest::newRow("hidden file added") << "hidden" << "contenu différent";
        QTest::newRow("file removed") << "removed" << "contenu différent";
        QTest::newRow("link retargeted") << "link retargeted" << "contenu différent";
        QTest::newRow("link out added") << "link out" << "lien vers l’extérieur";
        QTest::newRow("absolute link added") << "absolute link" << "lien vers l’extérieur";
        QTest::newRow("pipe added") << "fifo" << "fichier spécial";
        QTest::newRow("empty folder added") << "empty folder" << "contenu différent";
        QTest::newRow("file made executable") << "made executable" << "contenu différent";
        QTest::newRow("executable no longer") << "not executable" << "contenu différent";
        QTest::newRow("folder mode changed") << "folder mode" << "contenu différent";
        QTest::newRow("bundle mode changed") << "bundle mode" << "contenu différent";
        QTest::newRow("signature file executable") << "signature executable" << "mode de la signature";
        QTest::newRow("link chain leads out") << "chain" << "lien vers l’extérieur";
        QTest::newRow("signature removed") << "no signature" << "signature absente";
        QTest::newRow("signature line changed") << "signature altered" << "signature invalide";
        QTest::newRow("another key") << "other key" << "signature invalide";
        QTest::newRow("another team") << "other team" << "équipe";
    }
    void signature()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Only the "other key" and "other team" rows sign differently. Verification below always
        // uses the main public key and the main team.
        const QString bundle = signedBundle("2.0", kind == "other key" ? m_otherKeys.secretKey : m_keys.secretKey,
                                            kind == "other team" ? "ZZZZZZZZZZ" : "QK72ZTRW4M");
        const QString page = bundle + "/Contents/Resources/index.html";
        auto overwrite = [](const QString &path, const QByteArray &content) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        if (kind == "modified")
            overwrite(page, "<html>something else</html>");
        else if (kind == "same size")
            overwrite(page, "<html>new copY</html>");
        else if (kind == "added")
            overwrite(bundle + "/Contents/Resources/extra.js", "x");
        else if (kind == "hidden")
            overwrite(bundle + "/Contents/.cache", "x");
        else if (kind == "removed")
            QVERIFY(QFile::remove(page));
        else if (kind == "link retargeted") {
            // signedBundle made home.html point to index.html. The new target ../Info.plist still
            // stays inside, so only the recorded target differs.
            QVERIFY(QFile::remove(bundle + "/Contents/Resources/home.html"));
            QVERIFY(QFile::link("../Info.plist", bundle + "/Contents/Resources/home.html"));
        } else if (kind == "link out")
            QVERIFY(QFile::link("../../../source-1", bundle + "/Contents/outside"));
        else if (kind == "absolute link")
            QVERIFY(QFile::link(page, bundle + "/Contents/absolute"));
        else if (kind == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(bundle + "/Contents/pipe").constData(), 0600), 0);
        else if (kind == "empty folder")
            QVERIFY(QDir().mkdir(bundle + "/Contents/Plugins"));
        else if (kind == "made executable")
            QCOMPARE(chmod(QFile::encodeName(page).constData(), 0755), 0);
        else if (kind == "not executable")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/MacOS/Quira").constData(), 0644), 0);
        else if (kind == "folder mode")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Resources").constData(), 0700), 0);
        else if (kind == "bundle mode")
            QCOMPARE(chmod(QFile::encodeName(bundle).constData(), 0775), 0);
        else if (kind == "signature executable")
            QCOMPARE(chmod(QFile::encodeName(bundle + "/" + BundleSignature::signaturePath()).constData(), 0755), 0);
        else if (kind == "chain") { // each link alone stays in; x/.. is the bundle's parent
            QVERIFY(QFile::link(".", bundle + "/Contents/d"));
            QVERIFY(QFile::link("d/..", bundle + "/Contents/x"));
            QVERIFY(QFile::link("x/../nowhere", bundle + "/Contents/y"));
        }
        else if (kind == "no signature")
            QVERIFY(QFile::remove(bundle + "/" + BundleSignature::signaturePath()));
        else if (kind == "signature altered") {
            QFile f(bundle + "/" + BundleSignature::signaturePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray text = f.readAll();
            f.close();
            // The expected reason is an invalid signature, not the team, even though the altered
            // team line also differs from the team asked for.
            text.replace("TeamIdentifier=QK72ZTRW4M", "TeamIdentifier=QK72ZTRW4N");
            overwrite(f.fileName(), text);
        }
        // An empty result means the bundle verified.
        const QString error = BundleSignature::verify(bundle, m_keys.publicKey, "QK72ZTRW4M");
        if (reason.isEmpty())
            QCOMPARE(error, QString());
        else
            QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void signingRefusesWhatLeadsOut()
    {
        // Signing must refuse a bundle with a link that leads out, and must do so before it
        // changes anything. The snapshot also covers the 0664 mode given to Info.plist, which
        // signing would otherwise reset (see signingTool).
        const QString bundle = makeBundle(m_root->path() + "/to-sign", "2.0");
        QVERIFY(QFile::link("../../..", bundle + "/Contents/Resources/haut"));
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Info.plist").constData(), 0664), 0);
        const auto before = snapshot(bundle);
        QVERIFY(BundleSignature::sign(bundle, m_keys.secretKey, "QK72ZTRW4M").contains("lien vers l’extérieur"));
        QCOMPARE(snapshot(bundle), before); // not even a mode changed
        // No pinned key: nothing verifies.
        const QString signedCopy = signedBundle("2.0", m_keys.secretKey);
        // Without a pinned key, even a correctly signed bundle must fail to verify.
        QVERIFY(!BundleSignature::verify(signedCopy, QByteArray(), "QK72ZTRW4M").isEmpty());
    }

    void signingTool()
    {
        // Runs the signing tool as a separate program: keygen with a recorder library preloaded,
        // then sign and verify.
        const QString key = m_root->path() + "/maker.key";
        const QString creationLog = m_root->path() + "/creations";
        QProcess keygen;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QUIRA_TEST_CREATIONS);
        // The log is read back as lines of a mode, a space and a path. The key file must appear in
        // it exactly once, created as 0600.
        env.insert("QUIRA_TEST_CREATIONS", creationLog);
        // Under AddressSanitizer the recorder comes before its runtime.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        keygen.setProcessEnvironment(env);
        keygen.start(QUIRA_SIGN, {"keygen", key});
        QVERIFY(keygen.waitForFinished(30000));
        QCOMPARE(keygen.exitCode(), 0);
        const QByteArray publicKey = keygen.readAllStandardOutput().trimmed();
        // The public key is printed as 64 hex characters, which fromHex turns into 32 raw bytes
        // further down.
        QCOMPARE(publicKey.size(), 64);
        // The key file grants no read permission to group or others.
        QCOMPARE(QFileInfo(key).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // Private from its creation on, not restricted once created.
        QFile logFile(creationLog);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = logFile.readAll().split('\n');
        QList<QByteArray> keyCreations;
        std::copy_if(lines.cbegin(), lines.cend(), std::back_inserter(keyCreations),
                     [&key](const QByteArray &line) { return line.endsWith(' ' + QFile::encodeName(key)); });
        QCOMPARE(keyCreations, QList<QByteArray>{"0600 " + QFile::encodeName(key)});
        // keygen exits 1 both on an existing key and on a dangling link. The link's target must
        // not be created.
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"keygen", key}), 1); // never overwrites a key
        QVERIFY(QFile::link(m_root->path() + "/nowhere", m_root->path() + "/link.key"));
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"keygen", m_root->path() + "/link.key"}), 1); // nor follows a link
        QVERIFY(!QFile::exists(m_root->path() + "/nowhere"));

        const QString bundle = makeBundle(m_root->path() + "/release", "3.0");
        // Signing gives every folder and file its plain mode.
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Resources").constData(), 0775), 0);
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/Info.plist").constData(), 0664), 0);
        QCOMPARE(chmod(QFile::encodeName(bundle + "/Contents/MacOS/Quira").constData(), 0700), 0);
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"sign", bundle, key}), 0);
        const auto modeOf = [](const QString &path) {
            struct stat st {};
            lstat(QFile::encodeName(path).constData(), &st);
            return st.st_mode & 07777;
        };
        QCOMPARE(modeOf(bundle + "/Contents/Resources"), mode_t(0755));
        QCOMPARE(modeOf(bundle + "/Contents/Info.plist"), mode_t(0644));
        QCOMPARE(modeOf(bundle + "/Contents/MacOS/Quira"), mode_t(0755));
        QCOMPARE(modeOf(bundle + "/" + BundleSignature::signaturePath()), mode_t(0644));
        QFile description(bundle + "/" + BundleSignature::signaturePath());
        QVERIFY(description.open(QIODevice::ReadOnly));
        const QList<QByteArray> format = description.readAll().split('\n');
        // The description starts with a format line, then the team line, then the bundle root as a
        // folder entry. Each entry is a kind, an octal mode and a relative path, separated by
        // tabs.
        QCOMPARE(format.mid(0, 3), (QList<QByteArray>{"QuiraCodeResources 2", "TeamIdentifier=QK72ZTRW4M", "dir\t0755\t."}));
        for (const QByteArray &line : {QByteArray("dir\t0755\tContents/Resources"), QByteArray("dir\t0755\tContents/_CodeSignature")})
            QVERIFY2(format.contains(line), line.constData());
        const auto lineOf = [&format](const QByteArray &path) {
            const auto found = std::find_if(format.cbegin(), format.cend(), [&](const QByteArray &l) { return l.endsWith('\t' + path); });
            // left(10) keeps "file\t0755\t", the kind and the mode with their tabs. An entry that
            // is not found gives an empty array.
            return found == format.cend() ? QByteArray() : found->left(10);
        };
        QCOMPARE(lineOf("Contents/MacOS/Quira"), QByteArray("file\t0755\t"));
        QCOMPARE(lineOf("Contents/Info.plist"), QByteArray("file\t0644\t"));
        // The printed hex key verifies through the library and through the tool. The tool's
        // optional fourth argument is a team, and a different one makes it exit 1.
        QCOMPARE(BundleSignature::verify(bundle, QByteArray::fromHex(publicKey), "QK72ZTRW4M"), QString());
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"verify", bundle, QString::fromLatin1(publicKey)}), 0);
        QCOMPARE(QProcess::execute(QUIRA_SIGN, {"verify", bundle, QString::fromLatin1(publicKey), "OTHERTEAM1"}), 1);
    }

    // ---- Unpacking ----

    void unpacking_data()
    {
        // Each row writes an archive and unpacks it into a nested folder. The reasons show what
        // unpacking refuses: a path that leaves the folder, a link that leads out at any point of
        // the extraction, a device, a write through a link, a duplicate path, and any tar archive.
        QTest::addColumn<bool>("zip");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("reason"); // empty: unpacks
        // Aggregate order as used here: path, data, type, link target, hard link target, mode.
        const Entry file{"Quira.app/Contents/a.txt", "a"};
        const Entry folder{"Quira.app/", {}, AE_IFDIR, {}, {}, 0755};
        const auto link = [](const QString &path, const QString &target) { return Entry{path, {}, AE_IFLNK, target}; };
        QTest::newRow("plain") << true << withFolders({file}) << "";
        QTest::newRow("inner link") << true << withFolders({file, link("Quira.app/Contents/b", "a.txt")}) << "";
        QTest::newRow("inner link chain") << true << withFolders({file, link("Quira.app/Contents/b", "c/a.txt"), link("Quira.app/Contents/c", ".")}) << "";
        QTest::newRow("dot dot") << true << withFolders({file}) + QList<Entry>{{"Quira.app/../../evil.txt", "x"}} << "chemin refusé";
        QTest::newRow("absolute") << true << QList<Entry>{{"/tmp/quira-evil.txt", "x"}} << "chemin refusé";
        QTest::newRow("link out") << true << withFolders({link("Quira.app/l", "../../..")}) << "lien vers l’extérieur";
        QTest::newRow("absolute link") << true << withFolders({link("Quira.app/l", "/etc")}) << "lien vers l’extérieur";
        // Each target alone stays inside; followed through d, x/.. is above the folder.
        QTest::newRow("link chain out") << true << withFolders({link("Quira.app/d", "."), link("Quira.app/x", "d/.."), link("Quira.app/y", "x/..")}) << "lien vers l’extérieur";
        // x was inside when it came; d, coming later, sends it out.
        QTest::newRow("link sent out later") << true << withFolders({link("Quira.app/x", "d/../.."), link("Quira.app/d", ".")}) << "lien vers l’extérieur";
        QTest::newRow("link loop") << true << withFolders({link("Quira.app/a", "b"), link("Quira.app/b", "a")}) << "lien vers l’extérieur";
        QTest::newRow("device") << true << withFolders({{"Quira.app/null", {}, AE_IFCHR}}) << "fichier spécial";
        // Here a pipe is written as a regular ZIP entry whose mode names it; it must come out as a
        // plain file.
        QTest::newRow("fifo, read as a plain file") << true << withFolders({{"Quira.app/pipe", {}, AE_IFIFO}}) << "";
        // With the Quira.app folder present and d linking to it, the entry Quira.app/d/x would be
        // written through d.
        QTest::newRow("through an inner link") << true << QList<Entry>{folder, link("Quira.app/d", "."), {"Quira.app/d/x", "x"}} << "écriture refusée";
        // Folders without entries of their own (zip -D) are made for what they hold.
        QTest::newRow("no folder entries") << true << QList<Entry>{file, {"Quira.app/Contents/MacOS/Quira", "x", AE_IFREG, {}, {}, 0755}} << "";
        QTest::newRow("folder after its content") << true << QList<Entry>{file, folder} << "";
        // A folder entry that comes after its content is accepted once. A second entry for the
        // same folder is a duplicate.
        QTest::newRow("folder given twice after its content") << true << QList<Entry>{file, folder, folder} << "en double";
        QTest::newRow("no folder entries, dot dot") << true << QList<Entry>{file, {"Quira.app/../../evil.txt", "x"}} << "chemin refusé";
        QTest::newRow("no folder entries, through an inner link") << true << QList<Entry>{link("Quira.app/d", "."), {"Quira.app/d/e/x", "x"}} << "écriture refusée";
        QTest::newRow("no folder entries, link out") << true << QList<Entry>{link("Quira.app/Contents/l", "../../..")} << "lien vers l’extérieur";
        QTest::newRow("no folder entries, under a file") << true << QList<Entry>{file, {"Quira.app/Contents/a.txt/b", "x"}} << "chemin refusé";
        // Contents was made implicitly for a.txt, so a later file with that name clashes as a
        // duplicate.
        QTest::newRow("no folder entries, a file where a folder was made") << true << QList<Entry>{file, {"Quira.app/Contents", "x"}} << "en double";
        QTest::newRow("path given twice") << true << withFolders({file, {"Quira.app/Contents/a.txt", "b"}}) << "en double";
        QTest::newRow("tar") << false << withFolders({file}) << "archive illisible";
        // A hard link in tar gets the same reason as a plain tar: the format itself is refused.
        QTest::newRow("tar with a hard link out") << false << withFolders({{"Quira.app/h", {}, AE_IFREG, {}, "../../etc/passwd"}}) << "archive illisible";
    }
    void unpacking()
    {
        QFETCH(bool, zip);
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, reason);
        const QString archive = m_tmp + "/a";
        writeArchive(archive, zip, entries);
        // Unpacked two levels below m_tmp, so the checks below can look outside it for escaped
        // files.
        const QString folder = m_tmp + "/w/x";
        QDir().mkpath(folder);
        // Unpacking runs under umask 077. The 0755 check below then shows that folder modes do not
        // depend on the umask.
        const mode_t umaskBefore = umask(077);
        const QString error = ArchiveUnpacker::unpack(archive, folder, {});
        // Restored before any check, so a failing check cannot leave the process with umask 077.
        umask(umaskBefore);
        if (reason.isEmpty())
            QCOMPARE(error, QString());
        else
            QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!QFile::exists(m_tmp + "/evil.txt"));
        QVERIFY(!QFile::exists("/tmp/quira-evil.txt"));
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // Whatever the outcome, only links, folders and regular files may exist in the folder.
            QVERIFY2(file.isSymLink() || file.isDir() || file.isFile(), qPrintable(file.filePath()));
            // Made or not for what they hold, folders have the mode signing gives them, whatever the umask.
            struct stat st {};
            QCOMPARE(lstat(QFile::encodeName(file.filePath()).constData(), &st), 0);
            // Folder modes are checked only for rows that are expected to unpack.
            if (reason.isEmpty() && S_ISDIR(st.st_mode))
                QCOMPARE(st.st_mode & 07777, mode_t(0755));
        }
    }

    // Sizes are bounded as declared, before anything is written, and as written.
    void unpackingBoundsSizes_data()
    {
        // The limits passed to unpack are total bytes, bytes per entry and number of entries, in
        // that order.
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("perEntry");
        QTest::addColumn<QString>("reason"); // empty: unpacks
        const qint64 mib = 1024 * 1024;
        // 3 MiB of zeros compresses to an archive under 100 KiB (checked below), so the caps face
        // a large expansion.
        const QByteArray zeros(3 * mib, '\0');
        QTest::newRow("within the caps") << withFolders({{"Quira.app/z", zeros}}) << 4 * mib << 4 * mib << "";
        QTest::newRow("larger than the whole") << withFolders({{"Quira.app/z", zeros}}) << mib << 4 * mib << "trop grande";
        QTest::newRow("larger than one entry may be") << withFolders({{"Quira.app/z", zeros}}) << 4 * mib << mib << "trop grande";
        // Each 3 MiB entry fits the 4 MiB limit per entry, but together they make 6 MiB, over the
        // 4 MiB total.
        QTest::newRow("together larger than the whole") << withFolders({{"Quira.app/y", zeros}, {"Quira.app/z", zeros}}) << 4 * mib << 4 * mib << "trop grande";
    }
    void unpackingBoundsSizes()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(qint64, bytes);
        QFETCH(qint64, perEntry);
        QFETCH(QString, reason);
        const QString archive = m_tmp + "/large.zip";
        writeArchive(archive, true, entries);
        QVERIFY(QFileInfo(archive).size() < 100 * 1024);
        const QString folder = m_tmp + "/w";
        QVERIFY(QDir().mkpath(folder));
        const QString error = ArchiveUnpacker::unpack(archive, folder, {bytes, perEntry, 100});
        QVERIFY2(reason.isEmpty() ? error.isEmpty() : error.contains(reason), qPrintable(error));
        // Even a refused unpack must not have written more than the total cap; "never" excludes no
        // file from the count.
        QVERIFY(bytesOnDisk(folder, "never") <= bytes);
        // Refused for its declared size: not one byte of it was written.
        if (!reason.isEmpty())
            QVERIFY(!QFile::exists(folder + "/Quira.app/z"));
    }

    void unpackingCountsEntries()
    {
        const QString archive = m_tmp + "/a.zip";
        // Two entries at the root with no folders: a limit of 2 entries passes and a limit of 1 is
        // refused.
        writeArchive(archive, true, {{"a", "a"}, {"b", "b"}});
        QVERIFY(ArchiveUnpacker::unpack(archive, m_tmp + "/w", {1024, 1024, 2}).isEmpty());
        QVERIFY(ArchiveUnpacker::unpack(archive, m_tmp + "/w2", {1024, 1024, 1}).contains("trop d’entrées"));
    }

    void unpackingRefusesSparseEntries()
    {
        // 64 MiB once unpacked from a few kilobytes: sparse entries are not
        // unpacked at all, whatever the bytes written.
        const QString archive = m_tmp + "/sparse.tar";
        // qint64(64) << 20 is a 64 MiB hole before the three data bytes.
        writeArchive(archive, false, withFolders({{"Quira.app/sparse", "fin", AE_IFREG, {}, {}, 0644, qint64(64) << 20}}));
        QVERIFY(QFileInfo(archive).size() < 100 * 1024);
        const QString folder = m_tmp + "/w";
        QVERIFY(QDir().mkpath(folder));
        // Any refusal will do. What actually reached the disk is then held to the 1 MiB cap.
        QVERIFY(!ArchiveUnpacker::unpack(archive, folder, {1024 * 1024, 1024 * 1024, 100}).isEmpty());
        QVERIFY(bytesOnDisk(folder, "never") <= 1024 * 1024);
    }

    // ---- Check, download, install ----

    void installation_data()
    {
        // Each kind changes the signed bundle, the archive, the server's answer or a setting, and
        // then a full attempt runs. Every failure must leave home untouched and the offer in
        // place.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: installs
        QTest::newRow("good archive") << "good" << "";
        QTest::newRow("signed by the second pinned key") << "rotated key" << "";
        QTest::newRow("tampered file") << "modified" << "contenu différent";
        QTest::newRow("added file") << "added" << "contenu différent";
        QTest::newRow("another key") << "other key" << "signature invalide";
        QTest::newRow("another team") << "other team" << "équipe";
        QTest::newRow("unpacked copy not newer") << "not newer" << "plus ancienne que la version proposée";
        QTest::newRow("newer, but older than offered") << "older than offered" << "plus ancienne que la version proposée";
        QTest::newRow("offered 1.1, unpacked 1.1.0") << "offered short" << "";
        QTest::newRow("no folder entries") << "no folders" << "";
        QTest::newRow("path traversal entry") << "traversal" << "chemin refusé";
        QTest::newRow("escaping symlink") << "link out" << "lien vers l’extérieur";
        QTest::newRow("tar with a hard link outside") << "hard link" << "archive illisible";
        QTest::newRow("file mode changed") << "mode" << "contenu différent";
        QTest::newRow("empty folder added") << "empty folder" << "contenu différent";
        QTest::newRow("link chain out") << "chain" << "lien vers l’extérieur";
        QTest::newRow("device file") << "device" << "fichier spécial";
        QTest::newRow("expands past the cap") << "too large" << "trop grande";
        QTest::newRow("no Quira.app") << "no Quira.app" << "pas de Quira.app";
        QTest::newRow("not an archive") << "not an archive" << "archive illisible";
        QTest::newRow("HTTP 404") << "404" << "téléchargement échoué";
        QTest::newRow("no executable") << "no executable" << "exécutable";
        QTest::newRow("download past the cap") << "download too large" << "téléchargement échoué";
    }
    void installation()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // The offer is 1.2.0 for the "older than offered" row, so the 1.1.0 copy falls short of
        // it. It is 1.1 for the "offered short" row, to check that 1.1.0 matches it, and 1.1.0
        // otherwise.
        const QString offered = kind == "older than offered" ? "1.2.0" : kind == "offered short" ? "1.1" : "1.1.0";
        // The "not newer" row signs 1.0.0, which equals the installed copy and is older than the
        // 1.1.0 offer.
        const QString bundle = signedBundle(kind == "not newer" ? "1.0.0" : "1.1.0",
                                            kind == "other key" ? m_otherKeys.secretKey : m_keys.secretKey,
                                           kind == "other team" ? "ZZZZZZZZZZ" : "QK72ZTRW4M");
        if (kind == "modified") {
            QFile f(bundle + "/Contents/MacOS/Quira");
            QVERIFY(f.open(QIODevice::Append));
            // Appended after signing, so the executable no longer matches its signed content.
            f.write("rm -rf ~\n");
        } else if (kind == "added") {
            QFile f(bundle + "/Contents/MacOS/libextra.so");
            // An empty file added after signing.
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "no executable") {
            QVERIFY(QFile::remove(bundle + "/Contents/MacOS/Quira"));
            // Signed again after the executable is removed, so the signature is valid and only the
            // check for the executable can refuse the copy.
            QVERIFY(BundleSignature::sign(bundle, m_keys.secretKey, "QK72ZTRW4M").isEmpty());
        }
        const QString source = QFileInfo(bundle).path();
        // Entries come from the signed folder, so the changes made above to its files end up in
        // the archive.
        QList<Entry> entries = entriesOf(source);
        bool zip = true;
        if (kind == "traversal")
            entries.append(Entry{"Quira.app/../../../home/Applications/Quira.app/Contents/evil", "x"});
        else if (kind == "link out")
            entries.append(Entry{"Quira.app/Contents/Resources/outside", {}, AE_IFLNK, "../../../../home/Applications"});
        else if (kind == "chain")
            entries << Entry{"Quira.app/Contents/d", {}, AE_IFLNK, "."} << Entry{"Quira.app/Contents/x", {}, AE_IFLNK, "d/../.."};
        else if (kind == "mode") {
            // Only the mode stored in the archive changes, so the unpacked file no longer has the
            // mode that was signed.
            for (Entry &e : entries)
                if (e.path.endsWith("/index.html"))
                    e.perm = 0755;
        } else if (kind == "empty folder")
            entries.append(Entry{"Quira.app/Contents/Empty/", {}, AE_IFDIR, {}, {}, 0755});
        else if (kind == "hard link") {
            entries.append(Entry{"Quira.app/Contents/h", {}, AE_IFREG, {}, "../home/Applications/Quira.app/Contents/Info.plist"});
            // Hard links need tar, and a tar archive is refused as unreadable, like any tar.
            zip = false;
        } else if (kind == "device")
            entries.append(Entry{"Quira.app/Contents/null", {}, AE_IFCHR});
        else if (kind == "too large")
            entries.append(Entry{"Quira.app/Contents/Resources/zeros", QByteArray(3 * 1024 * 1024, '\0')});
        else if (kind == "no Quira.app")
            for (Entry &e : entries)
                e.path.replace("Quira.app", "Other.app");
        else if (kind == "no folders")
            entries.removeIf([](const Entry &e) { return e.type == AE_IFDIR; });
        const QString archive = m_root->path() + "/Quira.zip";
        writeArchive(archive, zip, entries);
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Bytes that are not a readable archive, served in place of the real one.
        const QByteArray bytes = kind == "not an archive" ? QByteArray("PK\x03\x04 not really") : f.readAll();

        TestServer server;
        const QString url = server.address() + "/Quira.zip";
        server.respond("/version.json", manifest(offered, url));
        server.respond("/Quira.zip", bytes, kind == "404" ? 404 : 200);
        UpdateSettings r = settings(server.address());
        // A 1 MiB unpack cap: the real bundle fits, the "too large" row does not.
        r.unpackLimits.bytes = 1024 * 1024;
        if (kind == "rotated key")
            r.publicKeys.prepend(m_otherKeys.publicKey);
        if (kind == "download too large")
            r.maxArchiveSize = bytes.size() / 2;
        const auto before = snapshot(m_home);
        SelfUpdate update(r);
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        QSignalSpy menus(&update, &SelfUpdate::menuChanged);
        QSignalSpy urls(&update, &SelfUpdate::openUrlRequested);
        update.demarrerVerifMaj();
        // An attempt ends with either a failure or a quit request; the check waits for whichever
        // comes first.
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() + quits.count() > 0, 30000);
        // One download per row, failures included: no attempt is retried on its own.
        QCOMPARE(server.requestCount("/Quira.zip"), 1);
        // An automatic attempt never asks to open an address.
        QVERIFY(urls.isEmpty());

        if (reason.isEmpty()) {
            QCOMPARE(quits.count(), 1);
            QCOMPARE(m_launches.size(), 1);
            // On success the restart goes through the shell command to the installed path, and the
            // installed copy equals the signed source, modes and links included.
            checkRestartCommand(m_launches[0].program, m_launches[0].arguments, m_installed);
            QCOMPARE(snapshot(m_installed), snapshot(bundle));
            QCOMPARE(versionOf(m_installed), QString("1.1.0"));
            QVERIFY(!update.majDisponible());
            // The cache is empty once an attempt ends; the failure path below checks the same.
            QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            return;
        }
        QCOMPARE(failures.count(), 1);
        QVERIFY2(failures[0][0].toString().contains(reason), qPrintable(failures[0][0].toString()));
        QVERIFY(quits.isEmpty());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(snapshot(m_home), before);
        // After a failure the offer stays available for a manual attempt, and menuChanged fires
        // exactly once.
        QCOMPARE(update.majDisponible(), std::optional<SelfUpdate::Offer>(SelfUpdate::Offer{offered, url}));
        QVERIFY(!update.majEnCours());
        QCOMPARE(menus.count(), 1);
        // The attempt's own folder and download are gone.
        QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // dpkg's copy is left to the package manager, whoever could write it; a
    // copy this user cannot replace takes the manual path, as any failed attempt.
    void route_data()
    {
        // A copy listed by dpkg always goes to the package manager, whether writable or not.
        // Otherwise, whether it can be replaced chooses between installing and the read-only path.
        QTest::addColumn<bool>("listedByDpkg");
        QTest::addColumn<bool>("replaceable");
        QTest::addColumn<int>("route");
        QTest::newRow("listed by dpkg, writable (root)") << true << true << int(SelfUpdate::Route::PackageManager);
        QTest::newRow("listed by dpkg, read-only") << true << false << int(SelfUpdate::Route::PackageManager);
        QTest::newRow("not listed, writable") << false << true << int(SelfUpdate::Route::Install);
        QTest::newRow("not listed, read-only") << false << false << int(SelfUpdate::Route::ReadOnly);
    }
    void route()
    {
        QFETCH(bool, listedByDpkg);
        QFETCH(bool, replaceable);
        QFETCH(int, route);
        QCOMPARE(int(SelfUpdate::route(listedByDpkg, replaceable)), route);
    }

    // The probe asks the real dpkg, for the exact path, never a pattern.
    void listedByDpkg_data()
    {
        // These rows ask the real dpkg-query, so they need /usr/bin/dpkg-query to belong to a
        // package. Glob characters must not match anything, and an empty or relative path is never
        // listed.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a file of a package") << "/usr/bin/dpkg-query" << true;
        QTest::newRow("a folder of a package") << "/usr/bin" << true;
        QTest::newRow("written with a trailing slash") << "/usr/bin/dpkg-query/" << true;
        QTest::newRow("no package's") << "TEMP/Applications/Quira.app" << false;
        QTest::newRow("a name that reads as a pattern") << "/usr/bin/dpkg-quer?" << false;
        QTest::newRow("another pattern") << "/usr/bin/dpkg-q*" << false;
        QTest::newRow("brackets") << "/usr/bin/dpkg-quer[y]" << false;
        QTest::newRow("no path (outside a bundle)") << "" << false;
        QTest::newRow("relative") << "usr/bin/dpkg-query" << false;
    }
    void listedByDpkg()
    {
        QFETCH(QString, path);
        QFETCH(bool, listed);
        if (QStandardPaths::findExecutable("dpkg-query").isEmpty())
            QSKIP("no dpkg on this machine");
        // TEMP becomes the test root, giving a path that belongs to no package.
        QCOMPARE(SelfUpdate::listedByDpkg(path.replace("TEMP", m_root->path())), listed);
    }

    // A copy that is not replaced here is never downloaded nor touched: the
    // package's says where the new version comes from and its item opens the
    // site; another says an update is available and its item opens the archive.
    void copyNotReplacedHere_data()
    {
        QTest::addColumn<bool>("listedByDpkg");
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("listed by dpkg") << true << true;
        QTest::newRow("listed by dpkg, folder not writable") << true << false;
        QTest::newRow("not listed, folder not writable") << false << false;
    }
    void copyNotReplacedHere()
    {
        QFETCH(bool, listedByDpkg);
        QFETCH(bool, folderWritable);
        // Root can write into a 0500 folder, so this row is rerun as uid and gid 65534 through
        // setpriv. The child is this same test binary, limited to this function and data tag.
        if (!folderWritable && ::geteuid() == 0) {
            // Root may write into any folder: this row runs as another user.
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                                    QString("copyNotReplacedHere:") + QTest::currentDataTag()});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray said = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
            // QtTest's totals also count initTestCase and cleanupTestCase, which is why the one
            // row gives 3. A skip in the child would make this fail.
            QVERIFY2(said.contains("Totals: 3 passed, 0 failed, 0 skipped"), said.constData());
            return;
        }
        TestServer server;
        const QString url = server.address() + "/Quira.zip";
        server.respond("/version.json", manifest("1.1.0", url));
        server.respond("/Quira.zip", signedArchive("1.1.0"));
        UpdateSettings r = settings(server.address());
        QStringList asked;
        // Records each path that is asked about and answers with the row's value. Exactly one
        // question, about the installed copy, is expected.
        r.listedByPackageManager = [&](const QString &path) {
            asked << path;
            return listedByDpkg;
        };
        const QString folder = QFileInfo(m_installed).path();
        // Restores owner access even if a check fails, so QTemporaryDir can delete the tree.
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        // Read and search only, 0500, so the installed copy cannot be moved out of its folder.
        if (!folderWritable)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        const auto before = snapshot(m_home);
        SelfUpdate update(r);
        QSignalSpy urls(&update, &SelfUpdate::openUrlRequested);
        update.demarrerVerifMaj();
        QTRY_VERIFY_WITH_TIMEOUT(update.majDisponible().has_value(), 10000);
        QCOMPARE(asked, QStringList{m_installed});
        QCOMPARE(update.byPackageManager(), listedByDpkg);
        update.telechargerMaj();
        QTRY_COMPARE_WITH_TIMEOUT(urls.count(), 1, 10000);
        // A copy listed by dpkg opens the site address, and a read-only copy opens the archive
        // address. Neither one downloads.
        QCOMPARE(urls[0][0].toUrl(), QUrl(listedByDpkg ? server.address() : url));
        QCOMPARE(server.requestCount("/Quira.zip"), 0);
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(snapshot(m_home), before);
    }

    // A home or a cache folder reached through a link (/home -> /var/home,
    // ~/.cache -> elsewhere): the update unpacks and installs all the same.
    void cacheBehindLink_data()
    {
        QTest::addColumn<QString>("linked"); // the part of the cache path that is a link
        QTest::newRow("linked home") << "home";
        QTest::newRow("linked cache folder") << "home/.cache";
    }
    void cacheBehindLink()
    {
        QFETCH(QString, linked);
        // real is under var/ and link/<linked> points to it, so the cache path
        // link/home/.cache/Quira crosses a link at home or at .cache.
        const QString real = m_root->path() + "/var/" + linked;
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QDir().mkpath(QFileInfo(m_root->path() + "/link/" + linked).path()));
        QVERIFY(QFile::link(real, m_root->path() + "/link/" + linked));
        const QByteArray zip = signedArchive("1.1.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", zip);
        UpdateSettings r = settings(server.address());
        r.cacheDir = m_root->path() + "/link/home/.cache/Quira";
        SelfUpdate update(r);
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        update.verifierMaj();
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() + quits.count() > 0, 30000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
        QCOMPARE(versionOf(m_installed), QString("1.1.0"));
        // The cache folder is emptied through the link as well.
        QCOMPARE(QDir(r.cacheDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The zip tool without folder entries (zip -D), symbolic links kept (-y):
    // the archive installs.
    void zipWithoutFolderEntries()
    {
        const QString bundle = signedBundle("1.1.0", m_keys.secretKey);
        const QString archive = m_root->path() + "/Quira-D.zip";
        QProcess zip;
        zip.setWorkingDirectory(QFileInfo(bundle).path());
        zip.setProcessChannelMode(QProcess::MergedChannels);
        // -D leaves out folder entries, and -y stores links as links, so the home.html link made
        // by signedBundle travels as a link.
        zip.start("zip", {"-q", "-r", "-D", "-y", archive, "Quira.app"});
        QVERIFY2(zip.waitForFinished() && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0,
                 qPrintable("zip is missing (scripts/install-deps) or failed: " + zip.readAll()));
        QProcess list;
        list.start("unzip", {"-Z1", archive});
        QVERIFY(list.waitForFinished());
        const QByteArray names = list.readAll();
        // unzip -Z1 lists one name per line. No line ending in "/" means the archive has no folder
        // entries.
        QVERIFY2(names.contains("Quira.app/Contents/MacOS/Quira") && !names.contains("/\n"), names.constData());
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", f.readAll());
        SelfUpdate update(settings(server.address()));
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        update.verifierMaj();
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() + quits.count() > 0, 30000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
        QCOMPARE(snapshot(m_installed), snapshot(bundle));
    }

    void manifestWithoutUpdate_data()
    {
        // None of these bodies may lead to a download, an offer or a menu change. They are
        // malformed manifests, versions not newer than the installed 1.0.0, and a valid offer
        // padded past what is read as a manifest.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no url") << QByteArray("{\"linux\":{\"version\":\"9.0\"}}");
        QTest::newRow("not an object") << QByteArray("[\"linux\"]");
        QTest::newRow("only mac") << QByteArray("{\"mac\":{\"version\":\"9.0\",\"url\":\"URL\"}}");
        QTest::newRow("not newer") << QByteArray("{\"linux\":{\"version\":\"1.0\",\"url\":\"URL\"}}");
        QTest::newRow("older") << QByteArray("{\"linux\":{\"version\":\"0.9.9\",\"url\":\"URL\"}}");
        QTest::newRow("not JSON") << QByteArray("<html>");
        // 70000 spaces after a valid offer make the body too long to be accepted.
        QTest::newRow("longer than a manifest") << QByteArray("{\"linux\":{\"version\":\"9.0\",\"url\":\"URL\"}}") + QByteArray(70000, ' ');
    }
    void manifestWithoutUpdate()
    {
        QFETCH(QByteArray, body);
        TestServer server;
        server.respond("/version.json", body.replace("URL", (server.address() + "/Quira.zip").toUtf8()));
        server.respond("/Quira.zip", "x");
        SelfUpdate update(settings(server.address()));
        QSignalSpy menus(&update, &SelfUpdate::menuChanged);
        update.verifierMaj();
        QTRY_COMPARE(server.requestCount("/version.json"), 1);
        // Gives a download that should not happen time to reach the server before the count is
        // checked.
        QTest::qWait(300);
        QCOMPARE(server.requestCount("/Quira.zip"), 0);
        QVERIFY(!update.majDisponible());
        QVERIFY(!update.majEnCours());
        QVERIFY(menus.isEmpty());
        QVERIFY(m_launches.isEmpty());
    }

    void manifestInvalidAddress()
    {
        // An offered address that is not a web address goes to the manual path at once.
        TestServer server;
        server.respond("/version.json", manifest("2.0", "file:///etc/passwd"));
        SelfUpdate update(settings(server.address()));
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        update.verifierMaj();
        QTRY_COMPARE(failures.count(), 1);
        // The offer is kept with its address, which is what the manual path would open.
        QCOMPARE(update.majDisponible()->url, QString("file:///etc/passwd"));
        // A version that cannot name a folder never reaches the disk.
        server.respond("/version.json", manifest("9.0/../../x", server.address() + "/Quira.zip"));
        update.verifierMaj();
        QTRY_COMPARE(failures.count(), 2);
        // Neither offer led to a download.
        QCOMPARE(server.requestCount("/Quira.zip"), 0);
    }

    void periodicCheck()
    {
        TestServer server;
        server.respond("/version.json", manifest("1.0.0", "http://127.0.0.1:1/x.zip"));
        UpdateSettings r = settings(server.address());
        // With a 100 ms period, three manifest requests show that the check repeats.
        r.checkPeriod = std::chrono::milliseconds(100);
        SelfUpdate update(r);
        update.demarrerVerifMaj();
        QCOMPARE(server.requestCount("/version.json"), 0); // sent, not yet served
        QTRY_VERIFY(server.requestCount("/version.json") >= 3);
    }

    void finalMoveFails_data()
    {
        QTest::addColumn<bool>("putBackFails");
        QTest::newRow("previous installation put back") << false;
        QTest::newRow("put back fails too") << true;
    }
    void finalMoveFails()
    {
        QFETCH(bool, putBackFails);
        const QByteArray zip = signedArchive("1.1.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", zip);
        UpdateSettings r = settings(server.address());
        int moves = 0;
        // Refuses to move the unpacked bundle out of the cache. In the second row it also refuses
        // to move the previous copy (ancienne.app) back.
        r.moveBundle = [&](const QString &source, const QString &destination) {
            ++moves;
            if ((source.startsWith(m_cache) && source.endsWith("/Quira.app")) || (putBackFails && source.endsWith("/ancienne.app")))
                return false;
            return BundleFiles::move(source, destination);
        };
        const auto before = snapshot(m_installed);
        SelfUpdate update(r);
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        update.verifierMaj();
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30000);
        const QString reason = failures[0][0].toString();
        QVERIFY(reason.contains("nouvelle copie en place"));
        QCOMPARE(moves, 3); // aside, in (refused), back
        QVERIFY(m_launches.isEmpty());
        const QStringList leftovers = QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!putBackFails) {
            // When putting back succeeds, the installed copy is exactly as before and the work
            // folder is removed.
            QCOMPARE(snapshot(m_installed), before);
            QCOMPARE(leftovers, QStringList());
            return;
        }
        // The previous installation is never removed with the work folder.
        QCOMPARE(leftovers.size(), 1);
        // When putting back fails, the work folder is kept with the previous copy inside, and the
        // failure reason names that copy's path.
        const QString previous = m_cache + "/" + leftovers[0] + "/ancienne.app";
        QVERIFY2(reason.contains(previous), qPrintable(reason));
        QCOMPARE(snapshot(previous), before);
    }

    // Another user can create anything in the shared temporary folder: the
    // folder names an attempt once used there, a folder that cannot be
    // removed, a link to someone's files. None of it is touched or followed,
    // nor blocks the update: each attempt works in a folder of its own.
    void privateWorkFolder()
    {
        const QString victim = m_root->path() + "/victim";
        QDir().mkpath(victim + "/photos");
        writeFile(victim + "/photos/precious", "precious");
        // A folder in m_tmp named after the offered version, holding a read-only folder and links
        // to someone else's files.
        const QString trap = m_tmp + "/quira-maj-1.1.0";
        QVERIFY(QDir().mkpath(trap + "/locked"));
        writeFile(trap + "/locked/f", "x");
        QVERIFY(QFile::link(victim, trap + "/Quira.app"));
        QVERIFY(QFile::link(victim + "/photos", trap + "/ancienne.app"));
        // Read-only, so its file cannot be deleted. The guard below restores the write bit so the
        // temporary tree can be removed.
        QCOMPARE(chmod(QFile::encodeName(trap + "/locked").constData(), 0555), 0);
        const auto restore = qScopeGuard([&] { chmod(QFile::encodeName(trap + "/locked").constData(), 0755); });
        const auto trapsBefore = snapshot(m_tmp);
        const auto victimBefore = snapshot(victim);

        const QByteArray zip = signedArchive("1.1.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", zip);
        UpdateSettings r = settings(server.address());
        QString workDir;
        mode_t mode = 0;
        // The move that sets the old copy aside reveals the work folder and the mode it has at
        // that moment.
        r.moveBundle = [&](const QString &source, const QString &destination) {
            if (destination.endsWith("/ancienne.app")) {
                workDir = QFileInfo(destination).path();
                struct stat st {};
                if (lstat(QFile::encodeName(workDir).constData(), &st) == 0)
                    mode = st.st_mode;
            }
            return BundleFiles::move(source, destination);
        };
        SelfUpdate update(r);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        update.verifierMaj();
        QTRY_VERIFY_WITH_TIMEOUT(quits.count() + failures.count() > 0, 30000);
        QCOMPARE(failures.count(), 0);
        QCOMPARE(versionOf(m_installed), QString("1.1.0"));
        QVERIFY2(workDir.startsWith(m_cache + "/"), qPrintable(workDir));
        // The work folder lies in the cache, is private (0700), is not named after the version,
        // and is gone afterwards.
        QVERIFY(!QFileInfo(workDir).fileName().contains("1.1.0"));
        QVERIFY(S_ISDIR(mode));
        QCOMPARE(mode & 07777, mode_t(0700));
        QVERIFY(!QFileInfo::exists(workDir));
        QCOMPARE(snapshot(m_tmp), trapsBefore);
        QCOMPARE(snapshot(victim), victimBefore);
    }

    void twoChecksOneDownload()
    {
        const QByteArray zip = signedArchive("1.1.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", zip);
        // Holding back the archive keeps the first attempt running while the second check is
        // answered.
        server.holdBack("/Quira.zip");
        SelfUpdate update(settings(server.address()));
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        update.verifierMaj();
        QTRY_COMPARE(server.requestCount("/Quira.zip"), 1);
        update.verifierMaj();
        QTRY_COMPARE(server.requestCount("/version.json"), 2);
        QTest::qWait(300); // the second answer is read while the download waits
        QVERIFY(update.majEnCours());
        server.release();
        QTRY_COMPARE_WITH_TIMEOUT(quits.count(), 1, 30000);
        QTest::qWait(100);
        // Still one download after the release: the second check did not start another attempt.
        QCOMPARE(server.requestCount("/Quira.zip"), 1);
        QCOMPARE(m_launches.size(), 1);
    }

    void manualRetry()
    {
        // Signed for another team, so every attempt fails at verification.
        const QByteArray zip = signedArchive("1.1.0", "ZZZZZZZZZZ");
        TestServer server;
        const QString url = server.address() + "/Quira.zip";
        server.respond("/version.json", manifest("1.1.0", url));
        server.respond("/Quira.zip", zip);
        SelfUpdate update(settings(server.address()));
        QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
        QSignalSpy urls(&update, &SelfUpdate::openUrlRequested);
        QSignalSpy menus(&update, &SelfUpdate::menuChanged);

        update.telechargerMaj(); // nothing offered yet: nothing happens
        QVERIFY(!update.majEnCours());
        update.verifierMaj();
        // The automatic attempt fails without opening any address, and the menu changes once.
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30000);
        QVERIFY(urls.isEmpty());
        QCOMPARE(menus.count(), 1);

        update.telechargerMaj();
        // Starting a manual attempt sets majEnCours at once.
        QVERIFY(update.majEnCours());
        update.telechargerMaj(); // already running: no second attempt
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 2, 30000);
        QTest::qWait(100);
        QCOMPARE(server.requestCount("/Quira.zip"), 2);
        // A failed manual attempt opens the archive address, changes the menu again, and keeps the
        // offer.
        QCOMPARE(urls.count(), 1);
        QCOMPARE(urls[0][0].toUrl(), QUrl(url));
        QCOMPARE(menus.count(), 2);
        QVERIFY(!update.majEnCours());
        QCOMPARE(update.majDisponible()->version, QString("1.1.0"));
        QVERIFY(m_launches.isEmpty());
    }

    void misplacedInstallsIntoApplications()
    {
        // Running from Downloads, the update goes to ~/Applications, not beside the download.
        QVERIFY(BundleFiles::remove(m_installed));
        const QString downloaded = makeBundle(m_home + "/Downloads", "1.0.0", "<html>downloaded</html>");
        const QByteArray zip = signedArchive("1.1.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        server.respond("/Quira.zip", zip);
        // The downloaded copy must stay exactly as it was.
        const auto before = snapshot(downloaded);
        SelfUpdate update(settings(server.address(), downloaded));
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        update.verifierMaj();
        QTRY_COMPARE_WITH_TIMEOUT(quits.count(), 1, 30000);
        QCOMPARE(versionOf(m_installed), QString("1.1.0"));
        QCOMPARE(snapshot(downloaded), before);
        // The restart goes to the copy in ~/Applications, not to the running one in Downloads.
        checkRestartCommand(m_launches.value(0).program, m_launches.value(0).arguments, m_installed);
    }

    void installedCopyAlreadyCurrent()
    {
        // The copy in ~/Applications already has the offered version: it is started instead.
        makeBundle(m_home + "/Applications", "1.1.0");
        // The running copy sits in Downloads, and the manifest offers the version already
        // installed in ~/Applications.
        const QString downloaded = makeBundle(m_home + "/Downloads", "1.0.0");
        TestServer server;
        server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
        SelfUpdate update(settings(server.address(), downloaded));
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        update.verifierMaj();
        QTRY_COMPARE(quits.count(), 1);
        // No download happens, and the restart targets the existing copy.
        QCOMPARE(server.requestCount("/Quira.zip"), 0);
        checkRestartCommand(m_launches.value(0).program, m_launches.value(0).arguments, m_installed);
    }

    // ---- Relocation at launch ----

    void relocation_data()
    {
        QTest::addColumn<QString>("folder");           // where the running copy is, under home
        QTest::addColumn<QString>("xdg");              // "", "file" (user-dirs.dirs) or "env" (XDG_DOWNLOAD_DIR)
        QTest::addColumn<QString>("existing");         // version of the copy in ~/Applications, "" for none
        QTest::addColumn<QString>("expectedVersion");  // version in ~/Applications afterwards
        // Each download-folder variant runs with no copy, an older copy and a newer copy in
        // ~/Applications. Only a newer copy stays; otherwise the running 1.0.0 takes its place.
        for (const QString existing : {"", "0.9", "2.0"}) {
            const QString expectedVersion = existing == "2.0" ? "2.0" : "1.0.0";
            const QString name = existing.isEmpty() ? "no copy" : existing == "0.9" ? "older copy" : "newer copy";
            QTest::addRow("Downloads, %s", qPrintable(name)) << "Downloads" << "" << existing << expectedVersion;
            QTest::addRow("Téléchargements (user-dirs.dirs), %s", qPrintable(name)) << "Téléchargements" << "file" << existing << expectedVersion;
            QTest::addRow("Téléchargements (XDG_DOWNLOAD_DIR), %s", qPrintable(name)) << "Téléchargements" << "env" << existing << expectedVersion;
        }
        QTest::newRow("Desktop") << "Desktop" << "" << "" << "1.0.0";
        QTest::newRow("Bureau (user-dirs.dirs)") << "Bureau" << "file" << "0.9" << "1.0.0";
        // A path that contains AppTranslocation counts as misplaced even under home.
        QTest::newRow("translocated") << "x/AppTranslocation/ABCD/d" << "" << "" << "1.0.0";
    }
    void relocation()
    {
        QFETCH(QString, folder);
        QFETCH(QString, xdg);
        QFETCH(QString, existing);
        QFETCH(QString, expectedVersion);
        QVERIFY(BundleFiles::remove(m_installed));
        if (!existing.isEmpty())
            makeBundle(m_home + "/Applications", existing, "<html>previous</html>");
        const QString running = makeBundle(m_home + "/" + folder, "1.0.0", "<html>running</html>");
        // A link inside the running copy, which the relocated copy must keep as a link.
        QVERIFY(QFile::link("index.html", running + "/Contents/Resources/home.html"));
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
        // An empty site address: relocation at launch needs no server.
        UpdateSettings r = settings({}, running);
        r.downloadDir = UpdateSettings::xdgUserDir(env, m_home, "DOWNLOAD", "Downloads");
        r.desktopDir = UpdateSettings::xdgUserDir(env, m_home, "DESKTOP", "Desktop");
        const auto before = snapshot(running);
        SelfUpdate update(r);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        // true means the copy was placed and a restart was launched.
        QVERIFY(update.sInstallerSiNecessaire());
        QCOMPARE(versionOf(m_installed), expectedVersion);
        if (expectedVersion == "1.0.0")
            QCOMPARE(snapshot(m_installed), before);
        QCOMPARE(snapshot(running), before);
        // Only the one bundle is left in Applications, with no side copies from the swap.
        QCOMPARE(QDir(m_home + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quira.app"});
        QCOMPARE(m_launches.size(), 1);
        checkRestartCommand(m_launches[0].program, m_launches[0].arguments, m_installed);
        // The quit request arrives later, so the check waits for it.
        QTRY_COMPARE(quits.count(), 1);
    }

    void restartImpossible()
    {
        // The shell cannot be started: Quira keeps running where it is.
        QVERIFY(BundleFiles::remove(m_installed));
        const QString running = makeBundle(m_home + "/Downloads", "1.0.0");
        UpdateSettings r = settings({}, running);
        r.startDetached = [](const QString &, const QStringList &) { return false; };
        SelfUpdate update(r);
        QSignalSpy quits(&update, &SelfUpdate::quitRequested);
        QVERIFY(!update.sInstallerSiNecessaire());
        QCOMPARE(versionOf(m_installed), QString("1.0.0"));  // the copy itself is done
        QVERIFY(!update.sInstallerSiNecessaire());           // and is now the one started
        // Gives a quit request time to arrive; none may come.
        QTest::qWait(50);
        QVERIFY(quits.isEmpty());
    }

    void relocationNotNeeded()
    {
        // Installed where it belongs, or anywhere but the download and desktop folders.
        for (const QString &bundle : {m_installed, makeBundle(m_home + "/bin", "1.0.0")}) {
            const auto before = snapshot(m_home);
            SelfUpdate update(settings({}, bundle));
            QVERIFY(!update.sInstallerSiNecessaire());
            QCOMPARE(snapshot(m_home), before);
            QVERIFY(m_launches.isEmpty());
        }
    }

    void failedRelocationLeavesCopy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("copy fails") << "copy";
        QTest::newRow("swap fails") << "swap";
        QTest::newRow("moving aside fails") << "aside";
    }
    void failedRelocationLeavesCopy()
    {
        QFETCH(QString, fault);
        QVERIFY(BundleFiles::remove(m_installed));
        makeBundle(m_home + "/Applications", "0.9", "<html>previous</html>");
        const QString running = makeBundle(m_home + "/Downloads", "1.0.0");
        if (fault == "copy") // a pipe cannot be copied
            QCOMPARE(mkfifo(QFile::encodeName(running + "/Contents/pipe").constData(), 0600), 0);
        UpdateSettings r = settings({}, running);
        // "swap" refuses moving the new copy (.nouvelle) onto the target, and "aside" refuses
        // setting the old copy aside as .ancienne.
        r.moveBundle = [fault](const QString &source, const QString &destination) {
            if ((fault == "swap" && destination.endsWith("/Applications/Quira.app") && source.endsWith(".nouvelle"))
                || (fault == "aside" && destination.endsWith(".ancienne")))
                return false;
            return BundleFiles::move(source, destination);
        };
        const auto before = snapshot(m_home + "/Applications");
        SelfUpdate update(r);
        QVERIFY(!update.sInstallerSiNecessaire());
        // Whichever step fails, Applications still holds the previous 0.9 copy unchanged and
        // nothing is launched.
        QCOMPARE(snapshot(m_home + "/Applications"), before);
        QCOMPARE(versionOf(m_installed), QString("0.9"));
        QVERIFY(m_launches.isEmpty());
    }

    void installAcrossFileSystems()
    {
        // The cache folder on another file system: the moves aside, in and
        // back become copies, and still never leave a half copy at the target.
        QTemporaryDir elsewhere("/dev/shm/quira-test-XXXXXX");
        struct stat a {}, b {};
        // Skips unless /dev/shm is a different device from home.
        if (!elsewhere.isValid() || stat(QFile::encodeName(elsewhere.path()).constData(), &a) != 0
            || stat(QFile::encodeName(m_home).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at hand");
        // The failing pass refuses moving the unpacked bundle in, after the old copy has been set
        // aside. The second pass installs normally.
        for (const bool failing : {true, false}) {
            const QByteArray zip = signedArchive("1.1.0");
            TestServer server;
            server.respond("/version.json", manifest("1.1.0", server.address() + "/Quira.zip"));
            server.respond("/Quira.zip", zip);
            UpdateSettings r = settings(server.address());
            r.cacheDir = elsewhere.path();
            if (failing)
                r.moveBundle = [&elsewhere](const QString &source, const QString &destination) {
                    // Refuses that one move without calling BundleFiles::move at all.
                    return !(source.startsWith(elsewhere.path()) && source.endsWith("/Quira.app"))
                        && BundleFiles::move(source, destination);
                };
            const auto before = snapshot(m_installed);
            SelfUpdate update(r);
            QSignalSpy failures(&update, &SelfUpdate::attemptFailed);
            QSignalSpy quits(&update, &SelfUpdate::quitRequested);
            update.verifierMaj();
            QTRY_VERIFY_WITH_TIMEOUT(failures.count() + quits.count() > 0, 30000);
            QCOMPARE(quits.count(), failing ? 0 : 1);
            QCOMPARE(versionOf(m_installed), QString(failing ? "1.0.0" : "1.1.0"));
            if (failing)
                QCOMPARE(snapshot(m_installed), before);
            QCOMPARE(QDir(m_home + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Quira.app"});
            // Either way, the copy in place has a runnable executable.
            QVERIFY(QFileInfo(m_installed + "/Contents/MacOS/Quira").isExecutable());
        }
    }

    void moveAcrossFileSystems()
    {
        QTemporaryDir elsewhere("/dev/shm/quira-test-XXXXXX");
        struct stat a {}, b {};
        if (!elsewhere.isValid() || stat("/dev/shm", &a) != 0 || stat(QFile::encodeName(m_tmp).constData(), &b) != 0
            || a.st_dev == b.st_dev)
            QSKIP("no second file system at hand");
        const QString source = makeBundle(elsewhere.path(), "1.0.0");
        QVERIFY(QFile::link("index.html", source + "/Contents/Resources/lien"));
        const auto before = snapshot(source);
        // Across devices the result equals the source, links and modes included, and the source is
        // gone.
        QVERIFY(BundleFiles::move(source, m_tmp + "/Quira.app"));
        QCOMPARE(snapshot(m_tmp + "/Quira.app"), before);
        QVERIFY(!QFile::exists(source));
        QVERIFY(QFileInfo(m_tmp + "/Quira.app/Contents/MacOS/Quira").isExecutable());
        QVERIFY(!BundleFiles::move(m_tmp + "/Quira.app", m_installed)); // never onto an existing copy
    }
};

// Provides main(), which also handles the function:tag argument used by the child run in
// copyNotReplacedHere.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
