#pragma once

#include <QLockFile>
#include <QString>
#include <chrono>
#include <memory>

// At most one Quira per user: a lock file in the user's runtime directory,
// held for the whole run. A lock whose process has died is taken over.
class SingleInstance
{
public:
    // `runtimeDirectory` empty: the user's runtime directory ($XDG_RUNTIME_DIR).
    explicit SingleInstance(QString runtimeDirectory = QString());

    // True when this process now holds the lock (or already did). Also true
    // when no lock file can be made at all: a broken runtime directory must not
    // keep the user's tracker from starting. A lock held by another process
    // is waited for up to `maxWait` (blocking), with a log line.
    bool acquire(std::chrono::milliseconds maxWait = std::chrono::milliseconds(0));

    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
