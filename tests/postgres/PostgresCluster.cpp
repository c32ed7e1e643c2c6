/*
 * Runs a private PostgreSQL server for tests and feeds it psql scripts. start() picks the newest
 * installed server binaries, prepares the temporary folder (handing it to the postgres account and
 * setting a runuser prefix when running as root), creates a data folder with initdb, appends
 * socket-only settings and launches the server with pg_ctl. psql() then sends scripts through the
 * socket in that folder. Every child process goes through run(), which strips the caller's PG* and
 * locale variables and bounds each wait. start() must succeed before psql() is used, since m_bin
 * and the socket exist only after it; the destructor stops the server once m_running is set.
 */
#include "PostgresCluster.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {

// Bound on each wait for a child to start and to finish: 180 seconds. It is longer than pg_ctl's
// own 150-second start limit below, so pg_ctl can report its failure before run() gives up on it.
constexpr int kProcessTimeoutMs = 180'000;

// The bin folder of the newest PostgreSQL installed, or empty.
QString newestBinDir()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric collation puts "9.6" before "10". Plain string order would put "10" first, and the
    // loop below would then take 9.6 as the newest.
    std::sort(versions.begin(), versions.end(), numeric);
    // Walks from the highest version down, so the newest folder that has an initdb wins; folders
    // without one are skipped.
    for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*v);
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

// The caller's settings must not reach the cluster or psql: no PG* variables,
// messages in English whatever the test's locale.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns its own list, so removing variables inside the loop does not disturb the
    // iteration.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("PG")) || name.startsWith(QLatin1String("LC_")))
            env.remove(name);
    }
    // LC_ALL overrides every other locale variable. LANGUAGE is removed too, because it can still
    // select translated messages, and psql() looks for the English "ERROR:" text.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

}

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster()
{
    // Only a server that start() tried to launch is stopped. Immediate mode skips a clean shutdown
    // because the whole folder is removed with m_dir, which is destroyed after this body.
    if (m_running)
        runAsServerUser(m_bin + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString PostgresCluster::start()
{
    m_bin = newestBinDir();
    if (m_bin.isEmpty())
        return QStringLiteral("no /usr/lib/postgresql/<version>/bin/initdb (Debian's postgresql package, installed by scripts/install-deps)");
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder: ") + m_dir.errorString();

    // As root, the folder goes to the postgres account and every server command gets a runuser
    // prefix, so initdb and pg_ctl can write the data folder and the socket there.
    if (geteuid() == 0) {
        const passwd *account = getpwnam("postgres");
        if (!account)
            return QStringLiteral("running as root, and there is no postgres account to run the server as");
        if (chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid, account->pw_gid) != 0)
            return QStringLiteral("cannot hand %1 to the postgres account").arg(m_dir.path());
        // Only /usr/sbin and /sbin are searched, not PATH.
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (runuser.isEmpty())
            return QStringLiteral("running as root, and there is no runuser to run the server as postgres");
        // The prefix holds the program and then its arguments. "--" ends runuser's options, so the
        // server command's own flags pass through untouched.
        m_asServerUser = {runuser, QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")};
    }

    // Trust authentication with the superuser named postgres lets psql connect without a password.
    // --no-sync skips flushing the new files to disk.
    const Run initdb = runAsServerUser(m_bin + QStringLiteral("/initdb"),
                                       {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QStringLiteral("postgres"),
                                        QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--locale=C"), QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")});
    if (initdb.exitCode != 0)
        return QStringLiteral("initdb failed: ") + initdb.out + initdb.err;

    // The hosted backend runs in UTC, which decides how versions are written out.
    QFile conf(dataDir() + QStringLiteral("/postgresql.conf"));
    // The lines are appended, and a later setting overrides an earlier one in postgresql.conf. An
    // empty listen_addresses turns TCP off, the socket goes into the temporary folder, and fsync
    // off trades durability for speed.
    if (!conf.open(QIODevice::Append | QIODevice::Text))
        return QStringLiteral("cannot write ") + conf.fileName();
    conf.write(QStringLiteral("listen_addresses = ''\nunix_socket_directories = '%1'\nfsync = off\ntimezone = 'UTC'\n")
                   .arg(m_dir.path()).toUtf8());
    conf.close();

    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    m_running = true; // stopped at the end even if it comes up too late for pg_ctl
    const Run pgctl = runAsServerUser(m_bin + QStringLiteral("/pg_ctl"),
                                      {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), log,
                                       QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("150"), QStringLiteral("start")});
    if (pgctl.exitCode != 0) {
        QFile logFile(log);
        // Only the last 2000 bytes of the server log go into the message. An unreadable log gives
        // an empty tail.
        const QString tail = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll().right(2000)) : QString();
        return QStringLiteral("pg_ctl start failed: %1%2\n%3").arg(pgctl.out, pgctl.err, tail);
    }
    return {};
}

QString PostgresCluster::psql(const QString &script) const
{
    // -X skips psqlrc and -A -t print unaligned rows with no headers. With ON_ERROR_STOP the first
    // error ends the script with exit code 3. -f - reads the script from stdin, and -h given a
    // folder means the socket there.
    const Run r = run(m_bin + QStringLiteral("/psql"),
                      {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                       QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_dir.path(),
                       QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"),
                       QStringLiteral("-f"), QStringLiteral("-")},
                      script.toUtf8());
    const QString rows = r.out.trimmed();
    if (r.exitCode == 0)
        return rows;
    // Exit code 3: an error stopped the script; it is the last thing psql reports.
    static const QRegularExpression error(QStringLiteral("ERROR:  ([^\\n]*)"));
    // Only the first match counts. For example, stderr "psql:<stdin>:5: ERROR:  permission denied
    // for table donnees" yields the capture "permission denied for table donnees".
    const QRegularExpressionMatch m = error.match(r.err);
    // Any other failure (exit 1 or 2, or -1 from run() for a timeout or crash) returns the whole
    // stderr, so a test comparing answers fails with the reason visible.
    if (r.exitCode != 3 || !m.hasMatch())
        return QStringLiteral("psql failed (exit code %1): %2").arg(r.exitCode).arg(r.err);
    // Rows printed before the error are kept, with one newline before the error line, e.g.
    // "true\n0\nERROR: permission denied for table donnees".
    return (rows.isEmpty() ? QString() : rows + QLatin1Char('\n')) + QStringLiteral("ERROR: ") + m.captured(1);
}

PostgresCluster::Run PostgresCluster::run(const QString &program, const QStringList &arguments, const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment());
    process.setWorkingDirectory(m_dir.path());
    process.start(program, arguments);
    if (!process.waitForStarted(kProcessTimeoutMs))
        return {-1, {}, QStringLiteral("%1 does not start: %2").arg(program, process.errorString())};
    process.write(input);
    // Closing stdin signals the end of the script; without it, psql would wait for more input
    // until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        // A hung child is killed and then reaped before returning.
        process.kill();
        process.waitForFinished();
        return {-1, {}, QStringLiteral("%1 did not finish in time").arg(program)};
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // A crash gets exit code -1 like the other failures, so callers never take it for success.
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, QStringLiteral("%1 crashed: %2").arg(program, err)};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), err};
}

PostgresCluster::Run PostgresCluster::runAsServerUser(const QString &program, const QStringList &arguments) const
{
    if (m_asServerUser.isEmpty())
        return run(program, arguments);
    // For example, the prefix {runuser, -u, postgres, --} with pg_ctl -D … runs runuser with the
    // arguments -u postgres -- …/pg_ctl -D ….
    return run(m_asServerUser.first(), m_asServerUser.mid(1) + QStringList{program} + arguments);
}

QString PostgresCluster::dataDir() const
{
    return m_dir.filePath(QStringLiteral("data"));
}
