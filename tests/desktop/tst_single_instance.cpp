#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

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
        QVERIFY(quira.waitForStarted());
    }

    QString lockFile() const { return m_dir.filePath("run/quira.lock"); }

    static qint64 lockHolder(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : -1;
    }

    static void stop(QProcess &quira)
    {
        if (quira.state() == QProcess::NotRunning)
            return;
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
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void secondCopyLeavesThenCrashedLockIsTakenOver()
    {
        QProcess first;
        start(first, "first");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("first/data.json")), 10000);
        QCOMPARE(lockHolder(lockFile()), first.processId());

        QProcess second;
        start(second, "second");
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QString::fromUtf8(second.readAllStandardError())
                    .contains("Quira : une autre instance tourne déjà, celle-ci se ferme"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("second")));  // the data file was never touched
        QCOMPARE(first.state(), QProcess::Running);

        // The first copy dies without cleaning up: its lock stays behind.
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(QFile::exists(lockFile()));

        QProcess third;
        start(third, "third");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("third/data.json")), 10000);
        QCOMPARE(third.state(), QProcess::Running);
        QCOMPARE(lockHolder(lockFile()), third.processId());
        QVERIFY(!QString::fromUtf8(third.readAllStandardError()).contains("une autre instance"));
        stop(third);
    }

    // The restart (relocation, update) starts the new copy a second before
    // the old one quits; an old copy slow to quit must not leave no Quira at all.
    void restartedCopyWaitsForTheOldOne()
    {
        QProcess old;
        start(old, "old");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("old/data.json")), 10000);

        QProcess restarted;
        start(restarted, "restarted", {"--relance"});
        QString log;
        QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(restarted.readAllStandardError()))
                                     .contains("Quira : l’instance précédente tourne encore, attente de sa fermeture"),
                                 10000);
        QVERIFY(!QFileInfo::exists(m_dir.filePath("restarted")));

        stop(old);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("restarted/data.json")), 10000);
        QCOMPARE(restarted.state(), QProcess::Running);
        QCOMPARE(lockHolder(lockFile()), restarted.processId());
        log += QString::fromUtf8(restarted.readAllStandardError());
        QVERIFY(!log.contains("une autre instance"));
        stop(restarted);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
