/*
 * Runs the built binary as separate processes whose environment points into one temporary folder,
 * and checks its single-instance lock through the lock file's contents, the copies' stderr and
 * which data folders appear. environment() builds each copy's variables and start() launches a
 * copy with them. lockHolder() reads the process id that the lock file names, and stop() ends a
 * copy. initTestCase must run first: it creates the owner-only run folder that the process tests
 * rely on. The lockFileFor rows call SingleInstance::lockFileFor directly with a hand-built
 * environment instead.
 */
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// One Quira per user, checked with real processes: a second copy says so in
// the log and leaves before it touches anything; the lock of a copy that
// crashed is taken over; a copy started by Quira's own restart waits for the
// old one to go.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QProcessEnvironment environment(const QString &dataDir) const
    {
        // Every copy shares run/ as its runtime folder, so all contend for run/quira.lock, while
        // QUIRA_DIR gives each its own data folder, so whether a folder appears shows whether that
        // copy got far enough to write.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("QUIRA_DIR", m_dir.filePath(dataDir));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    void start(QProcess &quira, const QString &dataDir, const QStringList &arguments = {})
    {
        quira.setProcessEnvironment(environment(dataDir));
        quira.start(QUIRA_BINARY, arguments);
        // QVERIFY in a helper returns only from the helper, so the calling test keeps running
        // after a failed start.
        QVERIFY(quira.waitForStarted());
    }

    QString lockFile() const { return m_dir.filePath("run/quira.lock"); }

    static qint64 lockHolder(const QString &path)
    {
        QFile file(path);
        // The first line of the lock file is read as a process id; a missing file gives -1, and a
        // line that is not a number gives 0.
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : -1;
    }

    static void stop(QProcess &quira)
    {
        // A copy that already exited is left alone, so waitForFinished is not called on it.
        if (quira.state() == QProcess::NotRunning)
            return;
        // SIGTERM first with five seconds to quit, then SIGKILL; the last wait reaps the killed
        // process.
        quira.terminate();
        if (!quira.waitForFinished(5000))
            quira.kill();
        quira.waitForFinished(5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("run")));
        // Owner-only permissions make run/ the private kind of runtime folder, the only kind that
        // lockFileFor's first row places the lock in.
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void secondCopyLeavesThenCrashedLockIsTakenOver()
    {
        QProcess first;
        start(first, "first");
        // data.json appearing shows the first copy passed the lock check and started working.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("first/data.json")), 10000);
        QCOMPARE(lockHolder(lockFile()), first.processId());

        QProcess second;
        start(second, "second");
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QString::fromUtf8(second.readAllStandardError())
                    .contains("Quira : une autre instance tourne déjà, celle-ci se ferme"));
        // No "second" folder at all proves the refused copy left before creating its data folder.
        QVERIFY(!QFileInfo::exists(m_dir.filePath("second")));  // the data file was never touched
        QCOMPARE(first.state(), QProcess::Running);

        // The first copy dies without cleaning up: its lock stays behind.
        ::kill(pid_t(first.processId()), SIGKILL);
        // SIGKILL gives the copy no chance to remove its lock, so the file checked next is a stale
        // one that the third copy has to take over.
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(QFile::exists(lockFile()));

        QProcess third;
        start(third, "third");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("third/data.json")), 10000);
        QCOMPARE(third.state(), QProcess::Running);
        // Taking over means the lock file now names the third copy's process id.
        QCOMPARE(lockHolder(lockFile()), third.processId());
        QVERIFY(!QString::fromUtf8(third.readAllStandardError()).contains("une autre instance"));
        stop(third);
    }

    // Where the lock goes: the runtime folder only when it is private.
    void lockFileFor_data()
    {
        QTest::addColumn<QString>("runtime"); // "-": no XDG_RUNTIME_DIR
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("a private runtime folder") << "rt" << 0700 << false << true;
        QTest::newRow("one others may enter") << "rt" << 0755 << false << false;
        QTest::newRow("one another user owns") << "rt" << 0700 << true << false;
        QTest::newRow("a relative one") << "relative" << 0700 << false << false;
        QTest::newRow("none") << "-" << 0700 << false << false;
    }
    void lockFileFor()
    {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, otherUser);
        QFETCH(bool, inRuntime);
        if (otherUser && ::geteuid() != 0)
            QSKIP("needs root, to give the folder to another user (uid 65534)");
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(runtime);
        QVERIFY(QDir().mkpath(folder));
        // chmod sets the exact mode, unaffected by the umask that mkpath used.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        if (otherUser)
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        // An empty environment, not the system one, so only HOME and possibly XDG_RUNTIME_DIR
        // reach lockFileFor.
        QProcessEnvironment env;
        env.insert("HOME", tmp.filePath("home"));
        if (runtime == "relative")
            env.insert("XDG_RUNTIME_DIR", "relative");
        else if (runtime != "-")
            env.insert("XDG_RUNTIME_DIR", folder);
        const QString lock = SingleInstance::lockFileFor(env);
        if (inRuntime) {
            QCOMPARE(lock, folder + "/quira.lock");
            return;
        }
        // The fallback lock is named after the host, inside HOME's .cache/Quira.
        QCOMPARE(lock, tmp.filePath("home/.cache/Quira/quira-%1.lock").arg(QSysInfo::machineHostName()));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(tmp.filePath("home/.cache/Quira")).constData(), &st), 0);
        // Masking with 07777 also compares the setuid, setgid and sticky bits, so the folder must
        // be exactly 0700.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }

    // Without a runtime folder, the lock is never where another user of the
    // machine could put one first: that user fills the temporary folder (and
    // Qt's "runtime-<user>" in it) with locks held by a live process of theirs.
    void anotherUserCannotHoldTheLockWithoutARuntimeFolder()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to act as another user (uid 65534)");
        QTemporaryDir shared(QStringLiteral("/tmp/quira-shared-XXXXXX")); // where everyone can write
        QVERIFY(shared.isValid());
        // Sticky and writable by all, as a shared temporary folder is, so the other user can
        // create entries in it.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString home = m_dir.filePath("home");
        QVERIFY(QDir().mkpath(home));

        QProcess other;
        // As uid 65534, a background sleep keeps a live process; each planted lock file holds its
        // pid, the word sleep and this machine's host name, and the shell prints that pid.
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                                R"(sleep 600 >/dev/null 2>&1 &
                                   for d in "$1" "$1/runtime-root" "$1/quira-0"; do
                                       mkdir -p "$d" && printf '%s\nsleep\n%s\n' $! "$2" > "$d/quira.lock" || exit 1
                                   done
                                   echo $!)",
                                "sh", shared.path(), QSysInfo::machineHostName()});
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitCode(), 0);
        const pid_t holder = pid_t(other.readAllStandardOutput().trimmed().toInt());
        QVERIFY(holder > 0);
        // The guard kills the planted holder however the test leaves, including through a failed
        // QVERIFY.
        auto stopHolder = qScopeGuard([holder] { ::kill(holder, SIGKILL); });
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(shared.filePath("quira.lock")).constData(), &st), 0);
        // The planted lock must belong to uid 65534, proving the setup really ran as the other
        // user.
        QCOMPARE(st.st_uid, uid_t(65534));

        // Without XDG_RUNTIME_DIR or XDG_CACHE_HOME, with TMPDIR at the shared folder, the copy
        // must pick its lock place from HOME alone.
        const auto startWithoutRuntime = [&](QProcess &quira, const QString &dataDir) {
            QProcessEnvironment env = environment(dataDir);
            env.remove("XDG_RUNTIME_DIR");
            env.remove("XDG_CACHE_HOME");
            env.insert("TMPDIR", shared.path());
            env.insert("HOME", home);
            quira.setProcessEnvironment(env);
            quira.start(QUIRA_BINARY, {});
            QVERIFY(quira.waitForStarted());
        };
        QProcess first;
        startWithoutRuntime(first, "alone");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("alone/data.json")), 10000);
        QCOMPARE(first.state(), QProcess::Running);

        // The lock is in a folder of this user's own that no one else may enter…
        const QString folder = home + "/.cache/Quira";
        // lstat does not follow links, so a symlink planted at .cache/Quira would fail the
        // directory check.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        const QStringList locks = QDir(folder).entryList({"*.lock"}, QDir::Files);
        // Exactly one lock file, and it names the first copy.
        QCOMPARE(locks.size(), 1);
        QCOMPARE(lockHolder(folder + "/" + locks.first()), first.processId());

        // … and still keeps a second copy out.
        QProcess second;
        startWithoutRuntime(second, "second-alone");
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains("Quira : une autre instance tourne déjà, celle-ci se ferme"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("second-alone")));
        stop(first);
    }

    // The restart (relocation, update) starts the new copy a second before
    // the old one quits; an old copy slow to quit must not leave no Quira at all.
    void restartedCopyWaitsForTheOldOne()
    {
        QProcess old;
        start(old, "old");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("old/data.json")), 10000);

        QProcess restarted;
        // --relance marks a copy started by the restart, which waits instead of leaving.
        start(restarted, "restarted", {"--relance"});
        QString log;
        // Each read drains the stderr buffer, so the text is appended to log on every retry;
        // otherwise an earlier chunk holding the message would be lost.
        QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(restarted.readAllStandardError()))
                                     .contains("Quira : l’instance précédente tourne encore, attente de sa fermeture"),
                                 10000);
        // While waiting, the restarted copy has not yet created its data folder.
        QVERIFY(!QFileInfo::exists(m_dir.filePath("restarted")));

        stop(old);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("restarted/data.json")), 10000);
        QCOMPARE(restarted.state(), QProcess::Running);
        QCOMPARE(lockHolder(lockFile()), restarted.processId());
        // Appends whatever stderr arrived after the wait, so the check below covers the whole run.
        log += QString::fromUtf8(restarted.readAllStandardError());
        QVERIFY(!log.contains("une autre instance"));
        stop(restarted);
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
