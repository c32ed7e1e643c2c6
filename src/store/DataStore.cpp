/*
 * Carries out every write to the data file as a read-modify-write. Each public edit names the
 * member paths it touches and hands modify a function that edits a QJsonObject. modify splices the
 * result into the existing text when CanonicalText accepts the file and few paths are named.
 * Otherwise it parses the whole file, applies the change and writes everything back through
 * DataDocument::serialize. Before writing, an unreadable file is renamed aside, and a backup is
 * taken when the change replaced a member of the wrong type or starts a burst of dashboard edits;
 * whole replacements go through replaceDocument, which backs up the current file first.
 */
#include "store/DataStore.h"

#include "store/AtomicFile.h"
#include "store/CanonicalText.h"
#include "store/DataDocument.h"
#include "store/DataFileKeys.h"
#include "store/StampedFileName.h"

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
    // Runs before the existence check, so an existing file and its backups are made private on
    // every call.
    AtomicFile::makeFolder(QFileInfo(m_path).absolutePath());
    makeFilesPrivate();
    if (QFileInfo::exists(m_path))
        return false;
    if (QFileInfo::exists(legacyDataPath)) {
        // Read and written rather than copied: a copy would keep the old file's mode.
        QFile legacy(legacyDataPath);
        if (legacy.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = legacy.readAll();
            // A failed read writes nothing; the existence check below then falls back on the
            // default document.
            if (legacy.error() == QFileDevice::NoError)
                AtomicFile::write(m_path, bytes);
        }
        // A legacy copy that could not be read or written leaves no data file, so the default
        // document is written. True comes back only from that write, when it succeeds.
        if (QFileInfo::exists(m_path))
            return false;
    }
    return AtomicFile::write(m_path, DataDocument::serialize(DataDocument::defaultDocument(m_defaultCats)));
}

// Earlier versions left the folder 0755 and the files holding answers 0644.
void DataStore::makeFilesPrivate() const
{
    const QDir folder = QFileInfo(m_path).absoluteDir();
    AtomicFile::makePrivate(folder.absolutePath());
    for (const QString &name : folder.entryList({QFileInfo(m_path).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        AtomicFile::makePrivate(folder.filePath(name));
    const QDir backups(backupDirectory());
    AtomicFile::makePrivate(backups.absolutePath());
    for (const QString &name : backups.entryList(QDir::Files | QDir::Hidden | QDir::System))
        AtomicFile::makePrivate(backups.filePath(name));
}

std::optional<QByteArray> DataStore::readBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // An empty file gives empty bytes; only an open or read error gives nothing.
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
    // Missing and Unreadable are kept apart: modify sets aside only an unreadable file, and a
    // missing one needs no backup.
    if (!QFileInfo::exists(m_path))
        return {Stored::Missing, {}, {}};
    const std::optional<QByteArray> bytes = readBytes();
    if (!bytes)
        return {Stored::Unreadable, {}, {}};
    const QJsonDocument doc = DataDocument::parse(*bytes);
    // The bytes are kept for a non-object so that the outcome reports what stood in the file
    // before.
    if (!doc.isObject())
        return {Stored::Unreadable, {}, *bytes};
    return {Stored::Object, doc.object(), *bytes};
}

bool DataStore::setAsideUnreadable() const
{
    const QString aside = stampedFileName(m_path + QStringLiteral(".unreadable-"), QDateTime::currentDateTime(), {},
                                          [](const QString &path) { return QFileInfo::exists(path); });
    // On failure the caller writes nothing, so the unreadable bytes are never overwritten.
    if (!QFile::rename(m_path, aside)) {
        qWarning().noquote() << QStringLiteral("Quira : fichier de données illisible, impossible de le mettre de côté, rien n’est écrit :") << m_path;
        return false;
    }
    AtomicFile::makePrivate(aside); // a file put there by hand keeps its mode through the rename
    qWarning().noquote() << QStringLiteral("Quira : fichier de données illisible mis de côté sous") << aside;
    return true;
}

namespace {

// Both overloads need a non-empty path. A level on the way that is missing or not an object
// becomes an empty object, and each copy is inserted back after the deeper level is set. Example:
// path {"meta", "popups", D} with value {} turns an empty object into {"meta": {"popups": {D:
// {}}}}, keeping other keys at each level.
void setAt(QJsonObject &object, QStringView key, const QStringList &rest, const QJsonValue &value)
{
    if (rest.isEmpty()) {
        object.insert(key, value);
        return;
    }
    QJsonObject child = object.value(key).toObject();
    setAt(child, rest.first(), rest.sliced(1), value);
    object.insert(key, child);
}

void setAt(QJsonObject &object, const QStringList &path, const QJsonValue &value)
{
    setAt(object, path.first(), path.sliced(1), value);
}

// What the change did to the members it was shown, member by member: an
// object it was shown only part of is compared key by key.
void differences(const QStringList &prefix, const QJsonObject &before, const QJsonObject &after,
                 const QList<QStringList> &partial, QList<std::pair<QStringList, std::optional<QJsonValue>>> &edits)
{
    // Only keys present before or after are visited, so members the change was never shown never
    // become edits. Example: with ["days"] partial, a changed day D gives one edit at ["days", D],
    // and the other days, absent on both sides, stay untouched.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString &key : keys) {
        const QStringList path = prefix + QStringList{key};
        const QJsonValue was = before.value(key), is = after.value(key);
        // Past this test the whole value is compared, and a key that vanished is recorded as an
        // edit without a value.
        if (partial.contains(path) && was.isObject() && is.isObject())
            differences(path, was.toObject(), is.toObject(), partial, edits);
        else if (was != is)
            edits.append({path, is.isUndefined() ? std::nullopt : std::optional(is)});
    }
}

}

DataStore::Outcome DataStore::modify(const QList<QStringList> &paths, const Change &change, Backup backup) const
{
    // When there are more paths than maxInPlacePaths, or the file is missing, unreadable or not
    // canonical, the full rewrite below runs. isCanonical also fills topLevel for the in-place
    // writer.
    if (paths.size() <= maxInPlacePaths) {
        const std::optional<QByteArray> bytes = QFileInfo::exists(m_path) ? readBytes() : std::nullopt;
        CanonicalText::Index topLevel;
        if (bytes && CanonicalText::isCanonical(*bytes, &topLevel))
            return modifyInPlace(*bytes, topLevel, paths, change, backup);
    }

    Loaded loaded = load();
    // before and after both start as the read bytes, so a failed or skipped write reports the file
    // as it was.
    Outcome outcome{false, false, {}, loaded.bytes, loaded.bytes};
    const QJsonObject before = loaded.document;
    // The change edits loaded.document directly; before is the copy used for the comparison.
    const DocumentChanges::Applied applied = change(loaded.document);
    outcome.error = applied.error;
    if (!applied.error.isEmpty())
        return outcome;
    // Nothing to write: the page may repeat a change it is not sure was saved.
    if (loaded.state != Stored::Unreadable && loaded.document == before)
        return {true, false, {}, loaded.bytes, loaded.bytes};
    // An unreadable file is written over, after being set aside, even when the change did nothing,
    // because the empty document the change saw is not what the file holds. A missing file that
    // the change left empty is reported written without being created.
    if (loaded.state == Stored::Unreadable && !setAsideUnreadable())
        return outcome;
    // Only a readable object has anything to back up, summarised from its state before the change.
    if (loaded.state == Stored::Object && !backUpBefore(loaded.bytes, Backups::summary(before), applied.discards, backup))
        return outcome;
    return written(outcome, DataDocument::serialize(loaded.document));
}

// The change is shown only the members on its paths; what it does to them is
// then written into the text in place.
DataStore::Outcome DataStore::modifyInPlace(const QByteArray &bytes, CanonicalText::Index topLevel, const QList<QStringList> &paths,
                                            const Change &change, Backup backup) const
{
    QJsonObject shown;
    QList<QStringList> partial;
    for (const QStringList &path : paths) {
        // Each level the walk entered is shown as an empty object and marked partial, and
        // walk.value, when present, is placed one level deeper. Example: for path {"days", D} with
        // entered 1 and a value, shown gains {"days": {D: value}} and ["days"] becomes partial.
        const CanonicalText::Walk walk = CanonicalText::walk(bytes, topLevel, path);
        for (int depth = 1; depth <= walk.entered; ++depth) {
            // Setting a level that another path already filled would erase the value placed there.
            if (partial.contains(path.first(depth)))
                continue; // shown already, maybe with members
            partial.append(path.first(depth));
            setAt(shown, path.first(depth), QJsonObject());
        }
        if (walk.value)
            setAt(shown, path.first(walk.entered + 1), *walk.value);
    }
    const QJsonObject before = shown;
    Outcome outcome{false, false, {}, bytes, bytes};
    const DocumentChanges::Applied applied = change(shown);
    outcome.error = applied.error;
    if (!applied.error.isEmpty())
        return outcome;
    QList<std::pair<QStringList, std::optional<QJsonValue>>> edits;
    // Partial levels are compared key by key, so a level that was shown empty and is still empty
    // yields no edit.
    differences({}, before, shown, partial, edits);
    if (edits.isEmpty())
        return {true, false, {}, bytes, bytes};
    // The counts come from the text's index, so no full parse is needed for the backup summary.
    if (!backUpBefore(bytes, Backups::Counts{topLevel.answers, topLevel.days}, applied.discards, backup))
        return outcome;
    QByteArray text = bytes;
    // Edits are applied one after another to the same text with the same topLevel index.
    for (const auto &[path, value] : edits)
        CanonicalText::put(text, topLevel, path, value);
    return written(outcome, text);
}

// A member of the wrong type is replaced, but a copy of the file keeps it;
// a burst of dashboard edits starts with a copy.
bool DataStore::backUpBefore(const QByteArray &bytes, Backups::Counts held, bool discards, Backup backup) const
{
    // The && looks up the newest backup only for BeforeBurst. Example: a copy 9 minutes old gives
    // 540 s, under 600 s, so there is no new copy unless the change discards. A copy 10 minutes
    // old or more, or no backup at all, starts a burst.
    const bool startsBurst = backup == Backup::BeforeBurst && [this] {
        const std::optional<QDateTime> newest = backups().newest();
        return !newest || newest->secsTo(QDateTime::currentDateTime()) >= std::chrono::seconds(burstGap).count();
    }();
    // True when no copy is needed; otherwise the copy's success decides whether the write goes
    // ahead.
    return !(discards || startsBurst) || backups().add(bytes, QDateTime::currentDateTime(), held);
}

DataStore::Outcome DataStore::written(Outcome outcome, const QByteArray &bytes) const
{
    // written and changed both take the write's result; after keeps the old bytes on failure.
    outcome.written = outcome.changed = AtomicFile::write(m_path, bytes);
    if (outcome.written)
        outcome.after = bytes;
    return outcome;
}

bool DataStore::writeEntry(const QString &date, const QString &slot, const QString &categoryId,
                           const std::optional<QString> &note, const QStringList &alsoWhereEmpty) const
{
    // Without either value, no key could be placed, so the file is not even read.
    if (date.isEmpty() || slot.isEmpty())
        return false;
    // "categories" is among the paths because putEntry may insert the default list into a document
    // that lacks one.
    return modify({{DataFileKeys::categories}, {DataFileKeys::days, date}}, [&](QJsonObject &document) {
        bool discards = DataDocument::putEntry(document, date, slot, categoryId, note, m_defaultCats);
        // Read now, in the same cycle as the write: an answer given meanwhile stays.
        const QJsonObject day = document.value(DataFileKeys::days).toObject().value(date).toObject();
        for (const QString &other : alsoWhereEmpty) {
            // A slot member of any type counts as present and is skipped, and so is `slot` itself,
            // which is now stored. putEntry comes first in the || so that it still runs once
            // discards is true.
            if (!day.contains(other))
                discards = DataDocument::putEntry(document, date, other, categoryId, note, m_defaultCats) || discards;
        }
        return DocumentChanges::Applied{{}, discards};
    }).written;
}

bool DataStore::bumpPopup(const QString &date, PanelEvent event) const
{
    if (date.isEmpty())
        return false;
    return modify({{DataFileKeys::meta, DataFileKeys::popups, date}}, [&](QJsonObject &document) {
        return DocumentChanges::Applied{{}, DataDocument::bumpCounter(document, date, event)};
    }).written;
}

DataStore::Edited DataStore::applyChanges(const QList<DocumentChanges::Change> &changes) const
{
    const Outcome outcome = modify(DocumentChanges::touchedPaths(changes),
                                   [&](QJsonObject &document) { return DocumentChanges::apply(document, changes); }, Backup::BeforeBurst);
    // When no new bytes reached the disk, both versions are the same string.
    const QString previous = DataDocument::version(outcome.before);
    return {outcome.written, outcome.error, previous, outcome.changed ? DataDocument::version(outcome.after) : previous};
}

QString DataStore::backupDirectory() const
{
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/backups");
}

bool DataStore::backUpCurrent() const
{
    // No file means nothing to lose, so the replacement may go ahead; a file that exists but
    // cannot be read blocks it.
    if (!QFileInfo::exists(m_path))
        return true;
    const std::optional<QByteArray> current = readBytes();
    return current && backups().add(*current, QDateTime::currentDateTime());
}

bool DataStore::keepAside(const QByteArray &bytes, const QString &kind) const
{
    QDir dir(backupDirectory());
    // The folder is created here, because keepAside may run before any backup exists.
    if (!AtomicFile::makeFolder(dir.absolutePath()))
        return false;
    const QString name = stampedFileName(kind + QLatin1Char('-'), QDateTime::currentDateTime(), QStringLiteral(".json"),
                                         [&dir](const QString &taken) { return dir.exists(taken); });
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

QString DataStore::restoreBackup(const QString &nameOrPath) const
{
    const std::variant<QByteArray, QString> loaded = backups().load(nameOrPath);
    if (const auto *problem = std::get_if<QString>(&loaded))
        return QStringLiteral("cannot read the backup %1: %2").arg(nameOrPath, *problem);
    const QJsonDocument copy = DataDocument::parse(std::get<QByteArray>(loaded));
    if (!copy.isObject())
        return QStringLiteral("the backup %1 does not hold a JSON object").arg(nameOrPath);
    QJsonObject document = copy.object();
    if (const std::optional<QString> problem = DataDocument::formProblem(document))
        return QStringLiteral("the backup %1 is refused: %2").arg(nameOrPath, *problem);
    // The current file's meta replaces the backup's; when the current file has none or is
    // unreadable, the backup's own meta stays.
    if (const std::optional<QJsonValue> meta = storedMeta())
        document.insert(DataFileKeys::meta, *meta);
    // serialize writes the restored document in sorted form, and replaceDocument backs up the
    // current file before it writes.
    if (!replaceDocument(DataDocument::serialize(document)))
        return QStringLiteral("the data file could not be replaced");
    return {};
}

std::optional<QJsonValue> DataStore::storedMeta() const
{
    const Loaded loaded = load();
    const auto meta = loaded.document.constFind(DataFileKeys::meta);
    // A meta of any type, null included, is returned as stored.
    if (loaded.state != Stored::Object || meta == loaded.document.constEnd())
        return std::nullopt;
    return *meta;
}
