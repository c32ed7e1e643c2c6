/*
 * Keeps a record of sent writes in a JSON file beside the data file. The record holds the user id,
 * the version read (or null) and a list of entries, each with an id, a content object and optional
 * changes. read and write mirror each other: write stores an absent version as null and omits
 * absent changes, and read maps both back.
 */
#include "sync/SentWrites.h"

#include "store/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

static const QString kUserId = QStringLiteral("userId");
static const QString kVersionRead = QStringLiteral("versionRead");
static const QString kSent = QStringLiteral("sent");
static const QString kId = QStringLiteral("id");
static const QString kContent = QStringLiteral("contenu");
static const QString kChanges = QStringLiteral("changes");

QString SentWrites::pathBeside(const QString &dataFilePath)
{
    // The file sits in the data file's directory, resolved to an absolute path.
    return QFileInfo(dataFilePath).absolutePath() + QStringLiteral("/sent-writes.json");
}

std::optional<SentWrites> SentWrites::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Unparsable JSON gives an empty object, which fails the userId check below, so a damaged file
    // reads as no record.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue versionRead = object.value(kVersionRead);
    if (!object.value(kUserId).isString() || !(versionRead.isString() || versionRead.isNull()) || !object.value(kSent).isArray())
        return std::nullopt;
    SentWrites writes{object.value(kUserId).toString(), versionRead.isString() ? std::optional(versionRead.toString()) : std::nullopt, {}};
    for (const QJsonValue &sent : object.value(kSent).toArray()) {
        // One malformed entry rejects the whole file instead of keeping the other entries.
        if (!sent[kId].isString() || !sent[kContent].isObject() || !(sent[kChanges].isArray() || sent[kChanges].isUndefined()))
            return std::nullopt;
        writes.sent.append({sent[kId].toString(), sent[kContent].toObject(),
                            sent[kChanges].isArray() ? std::optional(sent[kChanges].toArray()) : std::nullopt});
    }
    return writes;
}

bool SentWrites::write(const QString &path, const SentWrites &writes)
{
    QJsonArray sent;
    for (const Sent &one : writes.sent) {
        QJsonObject entry{{kId, one.id}, {kContent, one.content}};
        if (one.changes)
            entry.insert(kChanges, *one.changes);
        sent.append(entry);
    }
    const QJsonObject object{{kUserId, writes.userId},
                             {kVersionRead, writes.versionRead ? QJsonValue(*writes.versionRead) : QJsonValue(QJsonValue::Null)},
                             {kSent, sent}};
    // The result of AtomicFile::write is passed straight back to the caller.
    return AtomicFile::write(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SentWrites::remove(const QString &path)
{
    QFile::remove(path);
}
