/*
 * Builds the Debian package from this build with CPack, installs it with dpkg, checks it as a user
 * and the desktop would meet it, and removes it again. The tests share state through members and
 * must run in order: `initTestCase` fills `m_deb`, `installUseRemove` fills `m_files` from dpkg's
 * own list and then checks each entry is gone after removal. `run` is the single way external
 * tools are called, and `cleanupTestCase` removes the package whatever failed before it.
 */
#include "TestServer.h"
#include "TestFiles.h"
#include "menu/MenuModel.h"
#include "update/SelfUpdate.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The Debian package as a user meets it: made by CPack from this build,
// installed with dpkg, `quira` found on PATH, the desktop entry and the icon
// where the desktop looks for them, the validators clean, and nothing left
// once it is removed.
class TestPackage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the one .deb that CPack wrote into the temporary folder.
    QString m_deb;
    QStringList m_files;  // what dpkg installed

    // Exit code and merged stdout/stderr of one finished tool; `code` stays -1 unless the tool
    // exited normally.
    struct Result {
        int code = -1;
        QString output;
    };

    // Runs a tool to completion, waiting at most 240 s, since cpack and lintian can be slow; on
    // timeout it kills the process and waits again so the output can still be read.
    static Result run(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished();
        }
        Result r;
        r.output = QString::fromUtf8(p.readAll());
        // A killed or crashed tool reports CrashExit and so gives -1, which no `code == 0` check
        // accepts.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    // True only when dpkg-query reports the package as fully installed; an unknown package prints
    // an error instead, which lacks the phrase and gives false.
    static bool installed()
    {
        return run("dpkg-query", {"-W", "-f=${Status}", "quira"}).output.contains("install ok installed");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Root is checked first, because without it neither the skip nor the install below could
        // work.
        if (::geteuid() != 0)
            QSKIP("installing a Debian package takes root; CI runs this test as root");
        // Skipping here keeps the test from overwriting and then removing a copy it did not
        // install.
        if (installed())
            QSKIP("a quira package is already installed on this machine: this test would replace and remove it");
        // A missing tool fails `initTestCase`, and with it every test in the class.
        for (const char *program : {"cpack", "dpkg", "lintian", "desktop-file-validate", "appstreamcli"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(),
                     qPrintable(QString("%1 is missing: run scripts/install-deps").arg(program)));
        QVERIFY(m_dir.isValid());
        // The package goes into the temporary folder, so it is removed with `m_dir`.
        const Result made = run("cpack", {"-G", "DEB", "-B", m_dir.path(), "--config", QUIRA_BUILD_DIR "/CPackConfig.cmake"});
        QVERIFY2(made.code == 0, qPrintable(made.output));
        const QStringList debs = QDir(m_dir.path()).entryList({"quira_*.deb"});
        // Exactly one match, so `m_deb` cannot pick a stale or second package.
        QCOMPARE(debs.size(), 1);
        m_deb = m_dir.filePath(debs.first());
    }

    void packageIsClean()
    {
        // Errors only: a development build is neither stripped nor described as a release is.
        const Result lint = run("lintian", {"--fail-on", "error", "--suppress-tags", "unstripped-binary-or-object", m_deb});
        QVERIFY2(lint.code == 0, qPrintable(lint.output));
        const Result fields = run("dpkg-deb", {"--field", m_deb, "Depends"});
        QVERIFY2(fields.output.contains("libqt6widgets6") && fields.output.contains("libsodium"), qPrintable(fields.output));
    }

    void installUseRemove()
    {
        const Result install = run("dpkg", {"-i", m_deb});
        QVERIFY2(install.code == 0, qPrintable(install.output));
        // Kept for the removal check at the end, as dpkg can no longer list the files once the
        // package is gone.
        m_files = run("dpkg", {"-L", "quira"}).output.split('\n', Qt::SkipEmptyParts);

        // On PATH, the bundle whole under /opt/quira.
        QCOMPARE(QStandardPaths::findExecutable("quira"), QString("/usr/bin/quira"));
        // /usr/bin/quira must be a link into the bundle, not a copy of the binary.
        QCOMPARE(QFileInfo("/usr/bin/quira").symLinkTarget(), QString("/opt/quira/Quira.app/Contents/MacOS/Quira"));
        for (const char *file : {"Contents/Info.plist", "Contents/MacOS/Quira", "Contents/Resources/index.html"})
            QVERIFY2(QFileInfo::exists(QString("/opt/quira/Quira.app/") + file), file);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the application's data at the temporary folder, so the test writes nothing in
        // root's home.
        env.insert("QUIRA_DIR", m_dir.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const Result written = run("quira", {"--test-write"}, env);
        QVERIFY2(written.code == 0, qPrintable(written.output));
        QVERIFY(written.output.contains(m_dir.filePath("data/data.json")));
        QVERIFY(readFile(m_dir.filePath("data/data.json")).contains("2000-01-01"));

        // The command line's completions, where bash-completion and zsh look:
        // bash completes the commands and the data file's category ids.
        const QString bashCompletion = "/usr/share/bash-completion/completions/quira";
        // Runs after `--test-write`, because completing the category id reads the data file
        // written there through `QUIRA_DIR`. The first call completes `re` to `report`, the second
        // completes `trav-d` to `trav-deliv`; each `echo` adds one line.
        const Result completed = run("bash", {"-c", "source " + bashCompletion + "; COMP_WORDS=(quira re); COMP_CWORD=1; _quira; "
                                                    "echo \"${COMPREPLY[*]}\"; COMP_WORDS=(quira answer trav-d); COMP_CWORD=2; _quira; "
                                                    "echo \"${COMPREPLY[*]}\""}, env);
        QCOMPARE(completed.output, QString("report\ntrav-deliv\n"));
        const QString zshCompletion = "/usr/share/zsh/vendor-completions/_quira";
        QVERIFY(readFile(zshCompletion).startsWith("#compdef quira\n"));
        // zsh is not one of the required tools, so its syntax check runs only where it is present.
        if (!QStandardPaths::findExecutable("zsh").isEmpty())
            QCOMPARE(run("zsh", {"-n", zshCompletion}).code, 0);
        QVERIFY(readFile("/usr/share/man/man1/quira.1.gz").startsWith("\x1f\x8b"));

        // Where the application menu and the icon theme look.
        const QString entry = "/usr/share/applications/quira.desktop";
        QVERIFY(readFile(entry).contains("Exec=quira\n"));
        QVERIFY(readFile(entry).contains("Icon=quira\n"));
        const Result desktop = run("desktop-file-validate", {entry});
        // Empty output is required too, so warnings fail the check as well as errors.
        QVERIFY2(desktop.code == 0 && desktop.output.isEmpty(), qPrintable(desktop.output));
        QVERIFY(readFile("/usr/share/icons/hicolor/scalable/apps/quira.svg").contains("<svg"));
        for (const char *size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
            QVERIFY2(readFile(QString("/usr/share/icons/hicolor/%1/apps/quira.png").arg(size)).startsWith("\x89PNG"), size);
        const Result metainfo = run("appstreamcli", {"validate", "--no-net", "/usr/share/metainfo/app.quira.Quira.metainfo.xml"});
        QVERIFY2(metainfo.code == 0, qPrintable(metainfo.output));

        // dpkg lists the installed copy, which root could write: the package's
        // wording, never an install over it.
        const QString bundle = "/opt/quira/Quira.app";
        QVERIFY(SelfUpdate::listedByDpkg(bundle));
        QVERIFY(SelfUpdate::isReplaceable(bundle));
        MenuState state;
        state.updateVersion = "99.0";
        // A copy listed by dpkg and replaceable by root takes the PackageManager route, which sets
        // the menu's update wording checked next.
        state.updateByPackage = SelfUpdate::route(SelfUpdate::listedByDpkg(bundle), SelfUpdate::isReplaceable(bundle))
            == SelfUpdate::Route::PackageManager;
        QCOMPARE(menuModel(state).value(0).title, QString("⬆️ Quira 99.0 disponible : mettez à jour le paquet quira…"));

        // Offered a newer version, the packaged copy leaves it to the package manager.
        TestServer site;
        // The fake site offers 99.0 with a download URL; the download must never be requested.
        site.respond("/version.json", "{\"linux\": {\"version\": \"99.0\", \"url\": \"" + site.address().toUtf8()
                                         + "/Quira-99.0-linux.zip\"}}");
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        // The runtime folder is made owner-only, as the XDG base directory rules require of
        // `XDG_RUNTIME_DIR`.
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("QUIRA_SITE_URL", site.address());
        QTcpServer probe;
        // Listening on port 0 lets the system pick a free local port, which is passed to the
        // application and released before it starts.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        env.insert("QUIRA_PORT", QString::number(probe.serverPort()));
        probe.close();
        // Gives the application an address using D-Bus's disabled transport, so it reaches no
        // session bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        // Snapshot of the installed binary, compared after the run to show nothing was written
        // over it.
        const QByteArray executable = readFile("/opt/quira/Quira.app/Contents/MacOS/Quira");
        QProcess quira;
        quira.setProcessEnvironment(env);
        quira.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray said;
        // `QTRY_VERIFY2_WITH_TIMEOUT` spins the event loop, which is what lets this slot collect
        // output while waiting.
        connect(&quira, &QProcess::readyRead, this, [&] { said += quira.readAll(); });
        quira.start("quira", QStringList());
        QVERIFY(quira.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(said.contains("se met à jour par le gestionnaire de paquets"), said.constData(), 30000);
        QCOMPARE(site.requestCount("/Quira-99.0-linux.zip"), 0);
        // Still running: the application went on rather than exiting to install the update.
        QCOMPARE(quira.state(), QProcess::Running);
        QCOMPARE(readFile("/opt/quira/Quira.app/Contents/MacOS/Quira"), executable);
        quira.terminate();
        QVERIFY(quira.waitForFinished(10000));

        const Result removal = run("dpkg", {"-r", "quira"});
        QVERIFY2(removal.code == 0, qPrintable(removal.output));
        QVERIFY(!installed());
        QVERIFY(!SelfUpdate::listedByDpkg(bundle));
        // Every file and folder of the package gone, but the shared folders it used.
        for (const QString &file : std::as_const(m_files)) {
            const QFileInfo info(file);
            // Directories outside the package's own folders are shared with other packages and may
            // stay; a symlink to a directory is always checked, and a directory already gone is no
            // longer `isDir`, so it is checked too.
            if (info.isDir() && !info.isSymLink() && !file.startsWith("/opt/quira") && file != "/usr/share/doc/quira")
                continue;
            // `exists` follows links, so a dangling link left behind would pass it; `isSymLink`
            // catches it.
            QVERIFY2(!info.exists() && !info.isSymLink(), qPrintable(file + " is still there"));
        }
        QVERIFY(!QFileInfo::exists("/opt/quira"));
    }

    void cleanupTestCase()
    {
        // A failure above must not leave the package behind.
        if (::geteuid() == 0 && installed())
            run("dpkg", {"-r", "quira"});
    }
};

// A core application without widgets, whose event loop still serves `QProcess` signals and
// `QTRY_`.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
