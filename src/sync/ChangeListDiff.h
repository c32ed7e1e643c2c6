#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <optional>

// Between two copies of the data document, the change list (as PATCH
// /data.json takes it, counters included) that turns one into the other;
// and received change lists applied to a copy. The sync sends and receives
// these instead of the whole document.
namespace ChangeListDiff {

// Nothing when no change list says it (a member of an unusual shape): the
// document then goes whole. The list is checked by applying it to `from`.
std::optional<QJsonArray> between(const QJsonObject &from, const QJsonObject &to);

// `lists` (each a change list) applied in order; nothing when one does not apply.
std::optional<QJsonObject> applied(QJsonObject document, const QJsonArray &lists);

}
