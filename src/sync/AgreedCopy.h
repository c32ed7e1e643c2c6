#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The last copy of the data document that this machine and the account agreed
// on, the account's version of it ("updated_at" as the backend returned it)
// and the account it belongs to. The sync merges against it, so that what
// changed on each side since then is known.
//
// "agreed-copy.json" beside the data file: one compact JSON object, replaced
// atomically and private to its owner from its first byte (it holds the
// user's answers).
struct AgreedCopy {
    QString userId;
    QString version;
    QJsonObject content;

    bool operator==(const AgreedCopy &) const = default;

    static QString pathBeside(const QString &dataFilePath);
    // Nothing when missing, unreadable or malformed.
    static std::optional<AgreedCopy> read(const QString &path);
    static bool write(const QString &path, const AgreedCopy &copy);
    static void remove(const QString &path);
};
