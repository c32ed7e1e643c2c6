/*
 * Keeps one Quira per user with a QLockFile: lockFileFor chooses the path, vetting each candidate
 * folder with isPrivateFolder, the constructor fixes that path once, and acquire takes the lock,
 * waiting if asked for a live holder to exit.
 */
#include "platform/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder (not a link) of this user's that only they may enter. With
// `tighten`, one of this user's that others may enter is closed first.
bool isPrivateFolder(const QString &path, bool tighten)
{
    // O_NOFOLLOW refuses a symbolic link, and every check below runs on this descriptor, so it
    // judges the folder actually opened rather than whatever the path names a moment later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Any group or other permission bit fails the check unless `tighten` lets fchmod narrow the
    // mode to 0700 first.
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ok = tighten && ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return ok;
}

}

QString SingleInstance::lockFileFor(const QProcessEnvironment &env)
{
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, false))
        return QDir(runtime).filePath(QStringLiteral("quira.lock"));
    QString cache = env.value(QStringLiteral("XDG_CACHE_HOME"));
    if (!QDir::isAbsolutePath(cache))
        cache = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.cache");
    const QString folder = QDir::cleanPath(cache + QStringLiteral("/Quira"));
    // A failed mkpath needs no handling of its own: the check below rejects a folder that is
    // missing or not this user's.
    QDir().mkpath(folder);
    if (!isPrivateFolder(folder, true))
        return {};
    return QDir(folder).filePath(QStringLiteral("quira-%1.lock").arg(QSysInfo::machineHostName()));
}

SingleInstance::SingleInstance(const QString &folder)
    : m_path(folder.isEmpty() ? lockFileFor(QProcessEnvironment::systemEnvironment()) : QDir(folder).filePath(QStringLiteral("quira.lock")))
{
}

bool SingleInstance::acquire(std::chrono::milliseconds maxWait)
{
    if (m_lock && m_lock->isLocked())
        return true;
    if (m_path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Quira : aucun dossier privé pour le verrou d’instance");
        return true;
    }
    m_lock = std::make_unique<QLockFile>(m_path);
    // Never stale by age: Quira runs for weeks. Only a dead holder frees it.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    // Only a lock held by another live process is waited for; any other error skips to the warning
    // below and still returns true.
    if (m_lock->error() == QLockFile::LockFailedError && maxWait.count() > 0) {
        qInfo().noquote() << QStringLiteral("Quira : l’instance précédente tourne encore, attente de sa fermeture");
        if (m_lock->tryLock(int(maxWait.count())))
            return true;
    }
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    qWarning().noquote() << QStringLiteral("Quira : verrou d’instance impossible à créer (%1)").arg(m_path);
    return true;
}
