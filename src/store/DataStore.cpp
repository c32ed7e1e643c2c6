#include "DataStore.h"

#include "AtomicFile.h"
#include "DataDocument.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

DataStore::DataStore(QString dataFilePath, QList<Category> defaultCats)
    : m_path(std::move(dataFilePath)), m_defaultCats(std::move(defaultCats))
{
}

bool DataStore::ensureDataFile(const QString &legacyDataPath) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (QFileInfo::exists(m_path))
        return false;
    if (QFileInfo::exists(legacyDataPath)) {
        QFile::copy(legacyDataPath, m_path);
        if (QFileInfo::exists(m_path))
            return false;
    }
    return AtomicFile::write(m_path, DataDocument::serialize(DataDocument::defaultDocument(m_defaultCats)));
}

std::optional<QByteArray> DataStore::readBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QList<Category> DataStore::loadCats() const
{
    const std::optional<QByteArray> bytes = readBytes();
    if (!bytes)
        return m_defaultCats;
    return DataDocument::categoriesOf(*bytes).value_or(m_defaultCats);
}

DataStore::Loaded DataStore::load() const
{
    if (!QFileInfo::exists(m_path))
        return {Stored::Missing, {}};
    const std::optional<QByteArray> bytes = readBytes();
    if (!bytes)
        return {Stored::Unreadable, {}};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return {Stored::Unreadable, {}};
    return {Stored::Object, doc.object()};
}

bool DataStore::setAsideUnreadable() const
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_path, aside)) {
        qWarning().noquote() << QStringLiteral("Quira : fichier de données illisible, impossible de le mettre de côté, rien n’est écrit :") << m_path;
        return false;
    }
    qWarning().noquote() << QStringLiteral("Quira : fichier de données illisible mis de côté sous") << aside;
    return true;
}

template <typename Change>
bool DataStore::modify(Change change) const
{
    Loaded loaded = load();
    if (loaded.state == Stored::Unreadable && !setAsideUnreadable())
        return false;
    // A member of the wrong type is replaced, but a copy of the file keeps it.
    if (change(loaded.document) && !backUpCurrent())
        return false;
    return AtomicFile::write(m_path, DataDocument::serialize(loaded.document));
}

bool DataStore::writeEntry(const QString &date, const QString &slot, const QString &categoryId,
                           const std::optional<QString> &note, const QStringList &alsoWhereEmpty) const
{
    return modify([&](QJsonObject &document) {
        const bool discards = DataDocument::putEntry(document, date, slot, categoryId, note, m_defaultCats);
        // Read now, in the same cycle as the write: an answer given meanwhile stays.
        const QJsonObject day = document.value(QStringLiteral("days")).toObject().value(date).toObject();
        for (const QString &other : alsoWhereEmpty) {
            if (!day.contains(other))
                DataDocument::putEntry(document, date, other, categoryId, note, m_defaultCats);
        }
        return discards;
    });
}

bool DataStore::bumpPopup(const QString &date, const QString &counter) const
{
    if (date.isEmpty())
        return false;
    return modify([&](QJsonObject &document) { return DataDocument::bumpCounter(document, date, counter); });
}

QString DataStore::backupDirectory() const
{
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/backups");
}

bool DataStore::backUpCurrent() const
{
    if (!QFileInfo::exists(m_path))
        return true;
    const std::optional<QByteArray> current = readBytes();
    if (!current)
        return false;

    QDir dir(backupDirectory());
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    // Names sort in time order. Backups made within the same second get a
    // suffix above every one already used in that second, so that a name freed
    // by pruning is never reused for a newer copy.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int lastSuffix = 0;
    for (const QString &taken : dir.entryList({QStringLiteral("data-%1*.json").arg(stamp)}, QDir::Files)) {
        const QString rest = taken.mid(5 + stamp.size()).chopped(5); // "" or "-NNN"
        lastSuffix = std::max(lastSuffix, rest.isEmpty() ? 1 : rest.mid(1).toInt());
    }
    const QString name = lastSuffix == 0
        ? QStringLiteral("data-%1.json").arg(stamp)
        : QStringLiteral("data-%1-%2.json").arg(stamp).arg(lastSuffix + 1, 3, 10, QLatin1Char('0'));
    if (!AtomicFile::write(dir.filePath(name), *current))
        return false;

    QStringList backups = dir.entryList({QStringLiteral("data-*.json")}, QDir::Files);
    std::sort(backups.begin(), backups.end(), [](const QString &a, const QString &b) {
        // "data-20261212-101500.json" before "data-20261212-101500-002.json"
        return a.chopped(5) < b.chopped(5);
    });
    while (backups.size() > backupsKept)
        dir.remove(backups.takeFirst());
    return true;
}

bool DataStore::keepAside(const QByteArray &bytes, const QString &kind) const
{
    QDir dir(backupDirectory());
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    const QString stamp = kind + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stamp + QStringLiteral(".json");
    for (int n = 2; dir.exists(name); ++n)
        name = stamp + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
    return AtomicFile::write(dir.filePath(name), bytes);
}

bool DataStore::replaceDocument(const QByteArray &bytes) const
{
    if (!backUpCurrent()) {
        qWarning().noquote() << QStringLiteral("Quira : sauvegarde du fichier de données impossible, remplacement annulé");
        return false;
    }
    return AtomicFile::write(m_path, bytes);
}

QJsonObject DataStore::document() const
{
    return load().document;
}

std::optional<QJsonValue> DataStore::storedMeta() const
{
    const Loaded loaded = load();
    const auto meta = loaded.document.constFind(QStringLiteral("meta"));
    if (loaded.state != Stored::Object || meta == loaded.document.constEnd())
        return std::nullopt;
    return *meta;
}
