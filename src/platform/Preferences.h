#pragma once

#include <QString>

// The user's stored choices (~/.config/Quira/Quira.conf). Every call reads or
// writes the file afresh, so a change made anywhere is seen at the next read.
namespace Preferences {

QString value(const QString &key);             // null when absent
void setValue(const QString &key, const QString &value);

}
