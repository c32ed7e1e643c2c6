#include "store/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <fcntl.h>
#include <unistd.h>

namespace AtomicFile {

static void syncDirectoryOf(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool write(const QString &path, const QByteArray &bytes)
{
    // The folder may have been removed while Quira runs; an answer must still land.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a full disk fails the write itself: a buffered
    // write that fails only when commit() flushes it is renamed into place
    // anyway, truncated (seen with Qt 6.4 on a full tmpfs).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) // flushes and fsyncs before the rename
        return false;
    syncDirectoryOf(path);
    return true;
}

}
