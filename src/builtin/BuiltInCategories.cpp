#include "builtin/BuiltInCategories.h"

#include <QFile>
#include <QJsonDocument>

// Called outside any namespace, as the resource system requires; it makes the
// linker keep the resource, which nothing else names.
static void registerResource()
{
    Q_INIT_RESOURCE(builtin_categories);
}

const QJsonObject &builtInCategories()
{
    static const QJsonObject document = [] {
        registerResource();
        QFile file(QStringLiteral(":/builtin/categories.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }();
    return document;
}
