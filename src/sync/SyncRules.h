#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The rules of the sync engine, as pure functions over the backend's answers
// and the data document.
namespace SyncRules {

// A remote version ("updated_at") as a date: its first 19 characters read as
// "yyyy-MM-ddTHH:mm:ss" in UTC; fractions and any zone after them are ignored.
std::optional<QDateTime> dateDistante(const QString &version);

// The body of a push: {"user_id", "contenu", "updated_at": now in UTC, "Z"}, compact.
QByteArray pushBody(const QString &userId, const QJsonObject &contenu, const QDateTime &now);

// The version a successful push answered with: the first element of a JSON
// array, an object with a string "updated_at".
std::optional<QString> pushedVersion(const QByteArray &body);

struct RemoteRow {
    QString version;   // "updated_at"
    QJsonValue contenu; // any JSON value, null included
};
// The row a pull uses: the first element of a JSON array, an object with a
// string "updated_at" and a "contenu" member.
std::optional<RemoteRow> pulledRow(const QByteArray &body);

// The remote document the merge at sign-in uses: the first element's object "contenu".
std::optional<QJsonObject> mergeSource(const QByteArray &body);

enum class PullDecision { Nothing, PushLocal, ReplaceLocal };

// What a pull does with a usable row. Once a version has been seen by this
// run, any other version replaces the local file. Before that, the dates
// decide: the local copy wins when the remote one is not newer than the
// file's last change (an unreadable remote date lets the remote copy win).
PullDecision decide(const std::optional<QString> &derniereVersionVue, const QString &remoteVersion,
                    const QDateTime &localFileModified);

// Folds the remote document into the local one at sign-in: the local entry
// wins for a slot both sides have, remote categories come first and local
// ones with new ids follow, remote panel counters are added for days the
// local file has no counters for. Everything else of the local document is
// kept; members only the remote one has are not copied.
QJsonObject merge(QJsonObject local, const QJsonObject &remote);

}
