#pragma once

#include "Category.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The only code that writes the data file. Every operation reads the file
// afresh, changes what it needs and replaces the file atomically, so a change
// made by any other writer is always seen by the next operation.
//
// A file that exists but cannot be read, or is not a JSON object, is never
// overwritten: before a fresh document takes its place it is renamed to
// "data.json.unreadable-YYYYMMDD-HHMMSS" beside it.
class DataStore
{
public:
    DataStore(QString dataFilePath, QList<Category> defaultCats);

    const QString &path() const { return m_path; }
    const QList<Category> &defaultCats() const { return m_defaultCats; }

    // Creates the data directory and, when there is no data file, copies the
    // legacy file or writes the default document. An existing file, valid or
    // not, is left alone.
    // True when it wrote the default document: Quira's very first run here.
    bool ensureDataFile(const QString &legacyDataPath) const;

    // The categories for the panel, or the defaults when the file has no usable list.
    QList<Category> loadCats() const;

    // Also stores the answer for each of `alsoWhereEmpty` (slots of the same
    // day) that has no entry yet, in the same write.
    bool writeEntry(const QString &date, const QString &slot, const QString &categoryId,
                    const std::optional<QString> &note, const QStringList &alsoWhereEmpty = {}) const;

    // Does nothing without a date: no slot has been computed yet.
    bool bumpPopup(const QString &date, const QString &counter) const;

    // The stored bytes, or nothing when the file cannot be read.
    std::optional<QByteArray> readBytes() const;

    // Replaces the whole document (dashboard, sync). The current file first
    // goes into the rolling backups; nothing is written if that copy fails.
    bool replaceDocument(const QByteArray &bytes) const;

    // The stored document; empty when the file is missing or unreadable.
    QJsonObject document() const;

    // Keeps `bytes` in the backup folder as "<kind>-YYYYMMDD-HHMMSS.json",
    // outside the rolling set, so that it is never pruned: what the sync sets
    // aside (another account's answers, the losing side of a conflict) is rare
    // and cannot be found anywhere else.
    bool keepAside(const QByteArray &bytes, const QString &kind) const;

    // The stored "meta" value, when the file holds a JSON object that has one.
    std::optional<QJsonValue> storedMeta() const;

    static constexpr int backupsKept = 30;
    QString backupDirectory() const;

private:
    enum class Stored { Missing, Unreadable, Object };
    struct Loaded {
        Stored state;
        QJsonObject document;
    };
    Loaded load() const;

    // Reads the document, lets `change` edit it, writes it back. An unreadable
    // file is first set aside, and a file whose edit drops a member of the
    // wrong type is first backed up; if either fails nothing is written.
    template <typename Change>
    bool modify(Change change) const;

    bool setAsideUnreadable() const;
    bool backUpCurrent() const;

    QString m_path;
    QList<Category> m_defaultCats;
};
