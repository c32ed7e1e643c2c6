#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The three-way merge of the data document: the last copy both sides agreed
// on, this machine's file and the account's copy.
//
// Member by member, a side that did not change since the agreed copy takes
// the other side's value, so an answer added, replaced or removed on either
// side survives. Half hours are merged one by one, categories by id (this
// machine's order first, then the account's new ones), panel counters add up
// what each side added, and every other member is merged whole.
//
// A true conflict (the same member changed differently on both sides) keeps
// this machine's value, or the account's when the caller says the account's
// copy is the newer; the losing value is reported so that the caller can
// keep it in the backups.
namespace SyncMerge {

struct Conflict {
    QString where;      // "days/2026-12-05/0930", "categories/deep", "goals"…
    QJsonValue local;   // undefined: removed here
    QJsonValue remote;  // undefined: removed there
    bool accountKept = false; // else this machine's value was kept
};

enum class Winner { ThisMachine, Account };

struct Result {
    QJsonObject document;
    QList<Conflict> conflicts;
};

// Without an agreed copy (the first exchange of this file with this account)
// nothing is known to have been removed: both sides' members are kept, and
// counters take the larger of the two, as the copies may share their history.
// The categories then follow the account: its list first, its version of an
// id both sides hold, then this machine's new ones.
Result merge(const std::optional<QJsonObject> &agreed, const QJsonObject &local, const QJsonObject &remote,
             Winner bothChanged = Winner::ThisMachine);

// A file the sync set aside merged back into the data file, which plays the
// account of a first sync: every answer of both kept, the data file's own
// where both differ, its categories first, its panel counters kept.
QJsonObject mergeBack(const QJsonObject &setAside, const QJsonObject &dataFile);

}
