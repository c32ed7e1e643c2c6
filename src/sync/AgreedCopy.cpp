/*
 * Reads and writes the agreed copy as one JSON object with three fixed keys, beside the data file.
 * Reading gives nothing unless each member has its expected type; writing goes through AtomicFile.
 */
#include "sync/AgreedCopy.h"

#include "store/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

static const QString kUserId = QStringLiteral("userId");
static const QString kVersion = QStringLiteral("version");
static const QString kContent = QStringLiteral("contenu");

QString AgreedCopy::pathBeside(const QString &dataFilePath)
{
    // A fixed name in the data file's own directory.
    return QFileInfo(dataFilePath).absolutePath() + QStringLiteral("/agreed-copy.json");
}

std::optional<AgreedCopy> AgreedCopy::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // A body that is not a JSON object reads as an empty object and fails these checks as well.
    if (!object.value(kUserId).isString() || !object.value(kVersion).isString() || !object.value(kContent).isObject())
        return std::nullopt;
    return AgreedCopy{object.value(kUserId).toString(), object.value(kVersion).toString(), object.value(kContent).toObject()};
}

bool AgreedCopy::write(const QString &path, const AgreedCopy &copy)
{
    const QJsonObject object{{kUserId, copy.userId}, {kVersion, copy.version}, {kContent, copy.content}};
    return AtomicFile::write(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void AgreedCopy::remove(const QString &path)
{
    // A failed or needless removal is not reported.
    QFile::remove(path);
}
