#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The rules of the sync engine, as pure functions over the backend's answers.
namespace SyncRules {

// A version ("updated_at") as microseconds since the epoch: ISO 8601 with a
// "T" or a space, up to six decimals, "Z" or an offset (none: UTC).
std::optional<qint64> instant(const QString &version);
// The same version, as text or as the same instant written another way.
bool sameVersion(const QString &a, const QString &b);
// A version for a write: UTC, microseconds, "Z".
QString versionText(qint64 microsSinceEpoch);

// The body of an insert: {"user_id", "contenu", "updated_at"}; of an update:
// {"contenu", "updated_at"}. Compact.
QByteArray insertBody(const QString &userId, const QJsonObject &content, const QString &version);
QByteArray updateBody(const QJsonObject &content, const QString &version);

// The query that selects this user's row at the version read, for a write
// that must not land over anyone else's.
QString conditionalWriteQuery(const QString &userId, const QString &version);

// Every whole-row write carries its mark in the account's copy, under
// "meta" → "writes" → this machine's key, so that a machine that never heard
// back from a write can tell later whether it landed. The marks live in the
// account's copy alone: the merge and the data file never see them.
// The key: the same for one data file on one machine, and says nothing about either.
QString machineKey(const QByteArray &machineId, const QString &dataFilePath);
// The mark of this machine's last landed write; empty when none.
QString writeMark(const QJsonObject &content, const QString &machine);
QJsonObject withoutWriteMarks(QJsonObject content);
// `document` as it goes out: the marks of the copy it was merged with, and this write's.
QJsonObject marked(QJsonObject document, const QJsonObject &copyRead, const QString &machine, const QString &id);

// The backend's answer for a function it does not have (its newest
// migration not applied): 404 with the REST layer's code PGRST202.
bool missingFunction(std::optional<int> status, const QByteArray &body);

// An answer of apply_changes: the row's version and whether the list is in
// it (applied now or before); nothing when the answer is not one. Without a
// version: the user has no row.
struct ChangeListAnswer {
    std::optional<QString> version;
    bool applied = false;
};
std::optional<ChangeListAnswer> changeListAnswer(const QByteArray &body);

struct RemoteRow {
    QString version;    // "updated_at"
    QJsonValue content; // undefined when not asked for; any JSON value
};
// An answer of the table: a JSON array, empty when the user has no row (or
// a conditional write matched none). Nothing when the body is not an array
// whose first element, if any, is an object with a string "updated_at".
struct Rows {
    std::optional<RemoteRow> first;
};
std::optional<Rows> rows(const QByteArray &body);

}
