#include "TestServer.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The real binary updates itself end to end: a copy of the build installed in
// a temporary home's ~/Applications, a loopback site serving the manifest and
// an archive packed by tools/quira-pack (as a release is) from the same build
// with a higher version, signed with the test key that test builds pin. Quira
// checks at launch, downloads, verifies, swaps and restarts from the same
// place. A tampered archive, one signed by another key and one whose copy is
// older than announced replace nothing, and Quira runs on.
class TestUpdateE2E : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_installed;
    quint16 m_port = 0;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    QProcessEnvironment environment(const QString &site) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("home/.config"));
        env.insert("XDG_DATA_HOME", path("home/.local/share"));
        env.insert("XDG_CACHE_HOME", path("home/.cache"));
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("TMPDIR", path("tmp"));
        env.insert("QUIRA_DIR", path("data"));
        env.insert("QUIRA_SITE_URL", site);
        env.insert("QUIRA_BACKEND_URL", "http://127.0.0.1:9");
        env.insert("QUIRA_PORT", QString::number(m_port));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    // Info.plist's two version strings set to `version`.
    static void setVersion(const QString &bundle, const QString &version)
    {
        const QString plist = bundle + "/Contents/Info.plist";
        QString text = QString::fromUtf8(readFile(plist));
        text.replace(QRegularExpression("(<key>CFBundle(ShortVersionString|Version)</key>\\s*<string>)[^<]*"),
                     "\\1" + version);
        writeFile(plist, text.toUtf8());
    }

    static QString versionOf(const QString &bundle)
    {
        const QRegularExpression key("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)</string>");
        return key.match(QString::fromUtf8(readFile(bundle + "/Contents/Info.plist"))).captured(1);
    }

    static bool run(const QString &program, const QStringList &arguments, const QString &workingDir = {},
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), QByteArray *out = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workingDir);
        p.start(program, arguments);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QByteArray output = p.readAllStandardOutput();
        if (out)
            *out = output;
        if (!ok)
            qWarning().noquote() << program << arguments << output << p.readAllStandardError();
        return ok;
    }

    // Every file of the bundle with its hash: any change shows.
    static QMap<QString, QByteArray> snapshot(const QString &root)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files[file.mid(root.size())] = QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex();
        }
        return files;
    }

    // The process holding Quira's single-instance lock, 0 when none.
    qint64 lockHolder() const
    {
        const qint64 pid = readFile(path("run/quira.lock")).split('\n').value(0).trimmed().toLongLong();
        return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? pid : 0;
    }

    // What the local server of the running Quira answers to GET /.
    QByteArray dashboardPage() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nConnection: close\r\n\r\n").arg(m_port).toLatin1());
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

    QJsonObject dataFile() const { return QJsonDocument::fromJson(readFile(path("data/data.json"))).object(); }

    static QString testPublicKey()
    {
        return QString::fromLatin1(readFile(QUIRA_SOURCE_DIR "/tests/keys/test-update.pub").trimmed());
    }

    // A copy of the build of `version`, its dashboard marked, packed for
    // `site` into <dir>/dist as a release is.
    bool pack(const QString &version, const QString &site, const QString &secretKey, const QString &publicKey)
    {
        const QString bundle = path("new/Quira.app");
        if (!run("cp", {"-a", QUIRA_BUILD_BUNDLE, bundle}))
            return false;
        setVersion(bundle, version);
        QFile page(bundle + "/Contents/Resources/index.html");
        if (!page.open(QIODevice::Append))
            return false;
        page.write(QString("<!-- the build of %1 -->\n").arg(version).toUtf8());
        page.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUIRA_SIGN", QUIRA_SIGN);
        return run(QUIRA_SOURCE_DIR "/tools/quira-pack",
                   {bundle, secretKey, publicKey, site + "/Quira-" + version + "-linux.zip", path("dist")}, {}, env);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        for (const char *folder : {"home/Applications", "run", "tmp", "new"})
            QVERIFY(QDir().mkpath(path(folder)));
        QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_installed = path("home/Applications/Quira.app");
        QVERIFY(run("cp", {"-a", QUIRA_BUILD_BUNDLE, m_installed}));
        setVersion(m_installed, "1.0.0");
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
    }

    void update_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("newer signed build") << "newer";
        QTest::newRow("tampered archive") << "tampered";
        QTest::newRow("signed by another key") << "other key";
        QTest::newRow("older than announced") << "older";
        QTest::newRow("the release made by scripts/release") << "release";
    }
    void update()
    {
        QFETCH(QString, kind);
        TestServer site;
        QString dist = path("dist");
        QString version = kind == "older" ? "0.9.0" : "1.2.3";
        if (kind == "release") {
            // The release build itself, older, updating to the archive of its dist/.
            const QString tree = qEnvironmentVariable("QUIRA_E2E_RELEASE");
            if (tree.isEmpty())
                QSKIP("needs a release: run scripts/release, then this test with QUIRA_E2E_RELEASE=<that tree>");
            dist = tree + "/dist";
            const QRegularExpression announced("\"version\": \"([^\"]+)\"");
            version = announced.match(QString::fromUtf8(readFile(dist + "/version.json"))).captured(1);
            QVERIFY(QDir(m_installed).removeRecursively());
            QVERIFY(run("cp", {"-a", tree + "/build/release-dist/Quira.app", m_installed}));
            setVersion(m_installed, "1.0.0");
        }
        QString secretKey = QUIRA_SOURCE_DIR "/tests/keys/test-update.key";
        QString publicKey = testPublicKey();
        if (kind == "other key") {
            secretKey = path("other.key");
            QByteArray printed;
            QVERIFY(run(QUIRA_SIGN, {"keygen", secretKey}, {}, QProcessEnvironment::systemEnvironment(), &printed));
            publicKey = QString::fromLatin1(printed.trimmed());
        }
        if (kind != "release")
            QVERIFY(pack(version, site.address(), secretKey, publicKey));
        const QString archive = "Quira-" + version + "-linux.zip";
        if (kind == "tampered") {
            // The signed dashboard changed afterwards, the archive remade around it.
            const QString unpacked = path("tampered");
            QVERIFY(QDir().mkpath(unpacked));
            QVERIFY(run("cmake", {"-E", "tar", "xf", path("dist/" + archive)}, unpacked));
            writeFile(unpacked + "/Quira.app/Contents/Resources/index.html", "<html>not what was signed</html>");
            QVERIFY(QFile::remove(path("dist/" + archive)));
            QVERIFY(run("cmake", {"-E", "tar", "cf", path("dist/" + archive), "--format=zip", "Quira.app"}, unpacked));
        }
        QByteArray manifest = readFile(dist + "/version.json");
        QVERIFY(manifest.contains("\"version\": \"" + version.toUtf8() + "\""));
        if (kind == "older")
            manifest.replace("\"0.9.0\"", "\"1.2.3\"");  // the site announces more than the archive holds
        // Served from here, wherever the release will be published.
        site.respond("/version.json", QJsonDocument(QJsonObject{{"linux", QJsonObject{
            {"version", QJsonDocument::fromJson(manifest).object().value("linux").toObject().value("version")},
            {"url", site.address() + "/" + archive}}}}).toJson());
        site.respond("/" + archive, readFile(dist + "/" + archive));

        // The data file holds an answer before the update.
        QVERIFY(run(m_installed + "/Contents/MacOS/Quira", {"--test-write"}, {}, environment(site.address())));
        const QJsonObject before = dataFile();
        QVERIFY(!before.value("days").toObject().isEmpty());
        const auto installedBefore = snapshot(m_installed);

        QProcess quira;
        quira.setProcessEnvironment(environment(site.address()));
        quira.setProcessChannelMode(QProcess::MergedChannels);
        // A file, not a pipe: the restarted copy inherits it and keeps writing.
        quira.setStandardOutputFile(path("quira.log"));
        quira.start(m_installed + "/Contents/MacOS/Quira", QStringList());
        QVERIFY(quira.waitForStarted());
        const qint64 first = quira.processId();
        qint64 restarted = 0;
        const auto stopRestarted = qScopeGuard([&] {
            if (restarted > 0 && ::kill(pid_t(restarted), SIGTERM) == 0)
                QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(restarted), 0) != 0, 10000);
            quira.terminate();
            quira.waitForFinished(5000);
        });
        const auto log = [&] { return QString::fromUtf8(readFile(path("quira.log"))); };

        if (kind == "newer" || kind == "release") {
            // The event loop turns meanwhile: the site answers from it.
            QTRY_VERIFY2_WITH_TIMEOUT(quira.state() == QProcess::NotRunning, qPrintable(log()), 60000);
            QCOMPARE(quira.exitCode(), 0);
            QTRY_VERIFY2_WITH_TIMEOUT((restarted = lockHolder()) > 0, qPrintable(log()), 30000);
            QVERIFY(restarted != first);
            // The new process runs the new copy's executable from the same place.
            QCOMPARE(QFile::symLinkTarget(QString("/proc/%1/exe").arg(restarted)), m_installed + "/Contents/MacOS/Quira");
            QCOMPARE(versionOf(m_installed), version);
            if (kind == "newer")
                QTRY_VERIFY_WITH_TIMEOUT(dashboardPage().contains("<!-- the build of 1.2.3 -->"), 30000);
            QCOMPARE(site.requestCount("/" + archive), 1);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(log().contains("ne s’installe pas toute seule"), qPrintable(log()), 60000);
            QCOMPARE(site.requestCount("/" + archive), 1);
            QCOMPARE(quira.state(), QProcess::Running);
            QCOMPARE(lockHolder(), first);
            QCOMPARE(snapshot(m_installed), installedBefore);
            QVERIFY(!dashboardPage().contains("<!-- the build of"));
        }
        // The answers and categories went through untouched (the panel counters move on).
        const QJsonObject after = dataFile();
        QCOMPARE(after.value("days"), before.value("days"));
        QCOMPARE(after.value("categories"), before.value("categories"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateE2E)
#include "tst_update_e2e.moc"
