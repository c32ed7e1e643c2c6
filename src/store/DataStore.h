#pragma once

#include "store/Backups.h"
#include "store/CanonicalText.h"
#include "store/Category.h"
#include "store/DocumentChanges.h"
#include "store/PanelEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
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
    // not, is left alone, but made private like the folder and its backups.
    // True when it wrote the default document: Quira's very first run here.
    bool ensureDataFile(const QString &legacyDataPath) const;

    // The categories for the panel, or the defaults when the file has no usable list.
    QList<Category> loadCats() const;

    // Does nothing without a date or a slot: no slot has been computed.
    // Also stores the answer for each of `alsoWhereEmpty` (slots of the same
    // day) that has no entry yet, in the same write.
    bool writeEntry(const QString &date, const QString &slot, const QString &categoryId,
                    const std::optional<QString> &note, const QStringList &alsoWhereEmpty = {}) const;

    // Does nothing without a date: no slot has been computed yet.
    bool bumpPopup(const QString &date, PanelEvent event) const;

    // The dashboard's edits, applied in one read-modify-write. The versions
    // let the page tell whether the file it changed is the one it last saw.
    struct Edited {
        bool written = false;   // false with no error: the write failed
        QString error;          // the changes cannot apply; nothing was written
        QString previous;       // the version the changes applied to
        QString version;        // the version now stored
    };
    Edited applyChanges(const QList<DocumentChanges::Change> &changes) const;

    // The stored bytes, or nothing when the file cannot be read.
    std::optional<QByteArray> readBytes() const;

    // Replaces the whole document (dashboard, sync). The current file first
    // goes into the backups; nothing is written if that copy fails.
    bool replaceDocument(const QByteArray &bytes) const;

    // The stored document; empty when the file is missing or unreadable.
    QJsonObject document() const;

    // Puts a backup back in place of the data file (a name in the backups, or
    // a path to a copy), keeping the stored "meta" like a replacement from the
    // dashboard does. The current file first becomes a backup itself. A copy
    // that Backups::load refuses, or that is not a data file, changes nothing.
    // The error is empty on success.
    QString restoreBackup(const QString &nameOrPath) const;

    // Keeps `bytes` in the backup folder as "<kind>-YYYYMMDD-HHMMSS.json",
    // apart from the pruned copies ("data-…"), so that it is never pruned:
    // what the sync sets aside (another account's answers, the losing side of
    // a conflict) is rare and cannot be found anywhere else.
    bool keepAside(const QByteArray &bytes, const QString &kind) const;

    // The stored "meta" value, when the file holds a JSON object that has one.
    std::optional<QJsonValue> storedMeta() const;

    QString backupDirectory() const;
    Backups backups() const { return Backups(backupDirectory()); }

    // Edits from the dashboard that follow one another this closely share one
    // backup, taken before the first of them.
    static constexpr std::chrono::minutes burstGap{10};

private:
    enum class Stored { Missing, Unreadable, Object };
    struct Loaded {
        Stored state;
        QJsonObject document;
        QByteArray bytes;
    };
    Loaded load() const;

    // Reads the document, lets `change` edit it, writes it back unless that
    // changed nothing. An unreadable file is first set aside, and a file whose
    // edit drops a member of the wrong type is first backed up; if either
    // fails nothing is written. `change` reads and writes only the members on
    // `paths`: a file as the store writes it is then changed in place.
    using Change = std::function<DocumentChanges::Applied(QJsonObject &)>;
    enum class Backup { IfDiscarding, BeforeBurst };
    static constexpr qsizetype maxInPlacePaths = 16; // past it, one full rewrite costs less than many splices
    struct Outcome {
        bool written = false;     // or nothing needed writing
        bool changed = false;     // new bytes are on disk
        QString error;
        QByteArray before, after; // the file's bytes
    };
    Outcome modify(const QList<QStringList> &paths, const Change &change, Backup backup = Backup::IfDiscarding) const;
    Outcome modifyInPlace(const QByteArray &bytes, CanonicalText::Index topLevel, const QList<QStringList> &paths,
                          const Change &change, Backup backup) const;
    bool backUpBefore(const QByteArray &bytes, Backups::Counts held, bool discards, Backup backup) const;
    Outcome written(Outcome outcome, const QByteArray &bytes) const;

    bool setAsideUnreadable() const;
    void makeFilesPrivate() const;
    bool backUpCurrent() const;

    QString m_path;
    QList<Category> m_defaultCats;
};
