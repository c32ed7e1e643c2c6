#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The writes this machine sent and has not heard back from: each may have
// landed. They are kept until the account tells. A whole-row write landed
// when the account's copy carries its mark (SyncRules::writeMark), and can
// no longer land once the account's version moved past the one it was
// conditioned on; a change list is sent again under its id, which the
// backend applies once and answers with the version it made. A landed write is the base of the next merge, so that
// what this machine changed since is never undone by its own earlier write.
//
// "sent-writes.json" beside the data file, private to its owner (it holds
// the user's answers).
struct SentWrites {
    struct Sent {
        QString id;          // the write's mark
        QJsonObject content; // the whole row content sent, or the row as the change list makes it
        std::optional<QJsonArray> changes; // a change list; none: a whole-row write
        bool operator==(const Sent &) const = default;
    };
    QString userId;
    std::optional<QString> versionRead; // the condition of every write here; none: a first upload
    QList<Sent> sent;

    bool operator==(const SentWrites &) const = default;

    static QString pathBeside(const QString &dataFilePath);
    // Nothing when missing, unreadable or malformed.
    static std::optional<SentWrites> read(const QString &path);
    static bool write(const QString &path, const SentWrites &writes);
    static void remove(const QString &path);
};
