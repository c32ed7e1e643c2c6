#pragma once

#include <QLockFile>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

// At most one Quira per user: a lock file held for the whole run. A lock
// whose process has died is taken over.
//
// The lock lives where no other user can put one first: in $XDG_RUNTIME_DIR
// when that is a folder of this user's that no one else may enter, else in
// "Quira" under the user's cache folder ($XDG_CACHE_HOME or ~/.cache), made
// and checked so; never in the shared temporary folder.
class SingleInstance
{
public:
    // "quira.lock" in `folder`; with none, the lock file lockFileFor() picks
    // for this process.
    explicit SingleInstance(const QString &folder = QString());

    // The lock file's path, as above, or empty when there is no such folder.
    // A cache folder may be shared by machines (a home over the network),
    // where a lock held on another machine cannot be checked: there the name
    // holds the machine's.
    static QString lockFileFor(const QProcessEnvironment &env);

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
