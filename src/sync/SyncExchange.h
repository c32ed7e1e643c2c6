#pragma once

#include "sync/AccountSwitch.h"
#include "sync/SentWrites.h"
#include "sync/SessionFile.h"
#include "sync/SyncRules.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class AccountSession;
class BackendClient;
class DataStore;

// One exchange of the data file with the account's row: read the row (its
// version alone when only local changes can be new), merge three ways
// against the last agreed copy, write the local file if the merge changed
// it, and write the row only if it still holds the version read; a write
// that finds the row changed reads and merges again. Both sides then agree,
// and the agreed copy beside the data file says on what.
//
// With a backend that keeps the change log, what travels is change lists:
// the others' since the agreed version, applied to the agreed copy, and this
// machine's, applied by the backend over the version read. Without one
// (404, PGRST202), whole rows, as before.
//
// One exchange runs at a time; one asked for meanwhile follows it, and
// serves every caller that asked.
//
// A file that last agreed with another account is neither sent nor
// replaced until the user says what becomes of it: the exchange asks, and
// fails until answered.
class SyncExchange : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(bool)>;

    // `clock` is the wall clock; empty: the system's.
    SyncExchange(DataStore &store, BackendClient &backend, AccountSession &account, std::function<QDateTime()> clock);

    // Exchanges now, or after the exchange in flight. Each completion gets
    // true when both sides agree at the end.
    void run(QList<Completion> completions);
    bool running() const { return m_current.has_value(); }
    // Every local writer's change counts, whether or not an exchange follows.
    void noteLocalChange() { ++m_localGeneration; }
    // The account's version of the agreed copy, once read or written.
    std::optional<QString> agreedVersion() const;

    // The user's answer to accountSwitchAsked, for the account signed in;
    // the next exchange acts on it.
    void answerAccountSwitch(AccountSwitch::Choice choice);
    // A new sign-in asks again what an earlier one left unanswered.
    void forgetAccountSwitch();
    // Asked, unanswered, for the account signed in.
    bool accountSwitchPending() const;

Q_SIGNALS:
    // The data file belongs to another account than the one signed in.
    void accountSwitchAsked();

private:
    void settleChangeList();
    void readVersion();
    void readChangesSince(const QString &agreed);
    void sameOrNewer(const QString &version, const QString &agreed);
    void unchanged(const QString &agreed);
    void readRow();
    void reconcile(const std::optional<SyncRules::RemoteRow> &remote);
    bool switchAccount(const std::optional<SyncRules::RemoteRow> &remote);
    void forgetOtherAccount();
    // Without an agreed copy, the account's side wins what both changed when
    // its copy is dated after the data file's last change.
    bool accountIsNewer(const std::optional<SyncRules::RemoteRow> &row) const;
    // What became of the writes never answered.
    struct Unanswered {
        std::optional<QJsonObject> landed;    // the one the account got
        QList<SentWrites::Sent> mayStillLand; // none landed, and these still can
    };
    Unanswered settleSentWrites(const std::optional<SyncRules::RemoteRow> &row, const std::optional<QJsonObject> &remoteCopy);
    void write(const std::optional<QString> &versionRead, const QJsonObject &document, const QJsonObject &copyRead,
               const QList<SentWrites::Sent> &mayStillLand);
    void sendChanges(const QString &versionRead, const QJsonArray &changes, const QJsonObject &copyRead, const QJsonObject &document);
    void writeWhole(const std::optional<QString> &versionRead, const QJsonObject &document, const QJsonObject &copyRead,
                    const QList<SentWrites::Sent> &mayStillLand);
    void refused(); // a write the account refused: the row moved on since the read
    bool keepBase(const QString &version, const QJsonObject &content);
    void agree(const QString &version, const QJsonObject &content);
    void finish(bool ok);
    std::optional<QJsonObject> localDocument() const;
    QString agreedCopyPath() const;
    QString sentWritesPath() const;
    qint64 nextInstant();

    DataStore &m_store;
    BackendClient &m_backend;
    AccountSession &m_account;
    std::function<QDateTime()> m_clock;
    const QString m_machine; // this machine's key for the marks of its writes

    // The exchange in flight.
    struct InFlight {
        Session session;
        QString accessToken;
        QList<Completion> completions;
        int refusedWrites = 0;      // conditional writes refused so far
        quint64 generationRead = 0; // the local changes the merge has seen
    };
    std::optional<InFlight> m_current;
    bool m_anotherRequested = false;
    // The account answered that it has no change log: whole rows until Quira restarts.
    bool m_noChangeLog = false;
    QList<Completion> m_nextCompletions;
    // The agreed copy holds every local change up to m_agreedGeneration.
    // Unknown at start: the file may have changed while Quira was not running.
    quint64 m_localGeneration = 1;
    quint64 m_agreedGeneration = 0;
    qint64 m_lastInstant = 0; // of the last version written, in µs

    // The agreed copy's account and version, kept in memory once read or
    // written, so that the check every minute never parses the whole copy.
    struct AgreedVersion {
        QString userId, version;
    };
    std::optional<AgreedVersion> m_agreedVersion;

    // The account a question about another account's file was asked for,
    // and the user's answer.
    struct SwitchAnswer {
        QString userId;
        AccountSwitch::Choice choice;
    };
    std::optional<QString> m_switchAskedFor;
    std::optional<SwitchAnswer> m_switchAnswer;
};
