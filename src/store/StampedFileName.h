#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <functional>

// The time stamp in the names of the files the store sets aside: local time,
// so that names sort in time order.
inline constexpr QStringView stampFormat = u"yyyyMMdd-HHmmss";

// "<prefix><at as stampFormat><suffix>"; while `taken` says a name is in use,
// a counter after the time tells it apart: "-2", "-3"… (`digits` wide,
// zero-padded).
QString stampedFileName(const QString &prefix, const QDateTime &at, const QString &suffix,
                        const std::function<bool(const QString &)> &taken, int digits = 1);
