/*
 * Reads and writes string preferences through a user-scope QSettings that is built anew for every
 * call. `setValue` syncs before returning, so the value is on disk.
 */
#include "platform/Preferences.h"

#include <QSettings>

namespace Preferences {

static QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quira"), QStringLiteral("Quira"));
}

QString value(const QString &key)
{
    const QVariant v = store().value(key);
    return v.isValid() ? v.toString() : QString();
}

void setValue(const QString &key, const QString &value)
{
    QSettings settings = store();
    settings.setValue(key, value);
    settings.sync();
}

}
