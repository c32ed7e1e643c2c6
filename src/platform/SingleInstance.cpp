#include "platform/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

SingleInstance::SingleInstance(QString runtimeDirectory)
{
    if (runtimeDirectory.isEmpty())
        runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDirectory.isEmpty())
        runtimeDirectory = QDir::tempPath();
    m_path = QDir(runtimeDirectory).filePath(QStringLiteral("quira.lock"));
}

bool SingleInstance::acquire(std::chrono::milliseconds maxWait)
{
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(m_path);
    // Never stale by age: Quira runs for weeks. Only a dead holder frees it.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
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
