#pragma once

#include "report/PeriodReport.h"

#include <QList>
#include <QString>
#include <variant>

// The category a person means on the command line.
namespace CategoryLookup {

// By id, else by name (the stored one, or the display name in French or in
// English), ignoring case. The error says why none fits: no such category,
// or a name that several categories share.
std::variant<PeriodReport::ListedCategory, QString> find(const QList<PeriodReport::ListedCategory> &categories,
                                                         const QString &wanted);

}
