#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <variant>

// The copies of the data file kept in "backups/" beside it, gzip-compressed:
// "data-YYYYMMDD-HHMMSS.json.gz" (local time; "-NNN" after the time when
// several are taken within one second). Copies written by earlier versions,
// uncompressed ("….json"), are listed, restored and pruned alike.
//
// How much history stays, whatever the rate of copies:
//   the last `recentKept` copies of the last hour;
//   one per hour for two days, the current hour included, one per day for a
//   month, one per week for a year (in each hour, day or week the oldest
//   copy: the file as it stood before that period's first change, so that a
//   burst of replacements never pushes out the state from before it);
//   nothing older than a year.
// The copies together stay under `budgetFactor` times the largest data file
// they hold (or `minimumBudget` for small files): past it, the copy whose
// neighbours are closest in time goes first, so that what stays still spans
// the whole history; the newest copy always stays.
class Backups
{
public:
    explicit Backups(QString directory);

    static constexpr int recentKept = 6;
    static constexpr int budgetFactor = 5;
    static constexpr qint64 minimumBudget = 1024 * 1024;

    // What a copy holds: its answers and the days with at least one answer.
    struct Counts {
        int answers = -1; // -1: unknown (the copy is not a JSON object)
        int days = -1;
    };

    // What the dashboard lists: when, and what the copy holds.
    struct Entry {
        QString name;
        QDateTime taken;
        qint64 storedBytes = 0;     // on disk
        qint64 documentBytes = 0;   // once uncompressed
        int answers = -1;           // -1: unknown (the copy is not a JSON object)
        int days = -1;
        QString aside;              // what set it aside (see asideKind); empty for a copy
    };

    // Keeps `document` (the data file's bytes) as a new copy taken at `now`,
    // then prunes. `held`: its answers and days, when the caller knows them.
    // False when the copy could not be written.
    bool add(const QByteArray &document, const QDateTime &now, std::optional<Counts> held = std::nullopt) const;

    // Newest first.
    QList<Entry> list() const;
    // What the sync keeps aside in the same folder, never pruned
    // ("<kind>-YYYYMMDD-HHMMSS.json", see DataStore::keepAside); newest first.
    QList<Entry> asideList() const;
    std::optional<QDateTime> newest() const;

    // A copy's document: its name in this folder (or a set-aside file's), or any path to a copy
    // (compressed or not). Only a regular file is read, never through a
    // symbolic link, and neither it nor what it inflates to may pass
    // DataDocument::maxBytes. The document, or why it cannot be read.
    std::variant<QByteArray, QString> load(const QString &nameOrPath) const;
    // The same, without the reason.
    std::optional<QByteArray> read(const QString &nameOrPath) const;

    // The rule, as a pure function: which of `copies` (in the order they were
    // taken, which tells apart copies of the same second) to remove at `now`.
    struct Copy {
        QDateTime taken;
        qint64 storedBytes = 0;
    };
    static QList<qsizetype> toRemove(const QList<Copy> &copies, const QDateTime &now, qint64 budget);

    static Counts summary(const QJsonObject &document);

    static bool isCopyName(const QString &name);
    // Why a file was set aside: "autre-compte" (the file of another account
    // than the one signed in), "conflit-compte" or "conflit-machine" (the
    // losing side of a sync conflict); empty for any other name.
    static QString asideKind(const QString &name);
    // A name from list() or asideList().
    static bool isListedName(const QString &name);

private:
    QList<Entry> entries(bool summaries) const;
    void prune(const QDateTime &now) const;

    QString m_dir;
};
