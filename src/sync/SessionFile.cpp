/*
 * Stores the account session as one compact JSON object and reads it back: encode and decode
 * convert between the two, read decodes the whole file, and write passes the encoded bytes to
 * AtomicFile.
 */
#include "sync/SessionFile.h"

#include "store/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
    // A missing member is Undefined, not a string, so an object that lacks refreshToken, for
    // example, decodes to nothing.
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
    // An empty file parses to no object, so it also reads as nothing.
    return decode(file.readAll());
}

bool write(const QString &path, const Session &session)
{
    return AtomicFile::write(path, encode(session));
}

void remove(const QString &path)
{
    QFile::remove(path);
}

}
