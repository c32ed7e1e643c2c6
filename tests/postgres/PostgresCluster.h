#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway PostgreSQL cluster from Debian's postgresql package, created in
// a private temporary folder and reachable only through a unix socket there
// (no TCP, so no port to clash with anything). Stopped and deleted with the
// object. PostgreSQL refuses to run as root: when the test runs as root, the
// server runs as the package's own system account, postgres.
class PostgresCluster
{
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // Creates and starts the cluster. Empty when it runs, otherwise why not.
    QString start();

    // Runs a psql script as the superuser, stopping at the first error. The
    // answer is what the script printed (unaligned, one line per row), then
    // "ERROR: <message>" when an error stopped it.
    QString psql(const QString &script) const;

private:
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const;
    Run runAsServerUser(const QString &program, const QStringList &arguments) const;
    QString dataDir() const;

    QTemporaryDir m_dir;
    QString m_bin;
    QStringList m_asServerUser; // the prefix that drops root's privileges, empty otherwise
    bool m_running = false;
};
