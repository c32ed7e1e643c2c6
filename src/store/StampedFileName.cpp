/*
 * Builds a time-stamped name, adding a counter from 2 upward while `taken` reports it in use; with
 * digits 3, the first retry ends in "-002".
 */
#include "store/StampedFileName.h"

QString stampedFileName(const QString &prefix, const QDateTime &at, const QString &suffix,
                        const std::function<bool(const QString &)> &taken, int digits)
{
    const QString stamped = prefix + at.toString(stampFormat);
    QString name = stamped + suffix;
    for (int n = 2; taken(name); ++n)
        name = stamped + QLatin1Char('-') + QStringLiteral("%1").arg(n, digits, 10, QLatin1Char('0')) + suffix;
    return name;
}
