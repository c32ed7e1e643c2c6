#include "sync/SessionFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SessionFile {

static const QString kRefreshToken = QStringLiteral("refreshToken");
static const QString kUserId = QStringLiteral("userId");
static const QString kEmail = QStringLiteral("email");

QByteArray encode(const Session &session)
{
    const QJsonObject object{{kRefreshToken, session.refreshToken}, {kUserId, session.userId}, {kEmail, session.email}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Session> decode(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    for (const QString &key : {kRefreshToken, kUserId, kEmail}) {
        if (!object.value(key).isString())
            return std::nullopt;
    }
    return Session{object.value(kRefreshToken).toString(), object.value(kUserId).toString(), object.value(kEmail).toString()};
}

std::optional<Session> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

int createPrivate(QByteArray &pathTemplate)
{
    // mkostemp creates with O_EXCL and mode 0600 (less whatever the umask
    // removes); fchmod then restores owner read and write if the umask took them.
    const int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        ::unlink(pathTemplate.constData());
        return -1;
    }
    return fd;
}

static bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool write(const QString &path, const Session &session)
{
    return writePrivate(path, encode(session));
}

bool writePrivate(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = createPrivate(temporary);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void remove(const QString &path)
{
    QFile::remove(path);
}

}
