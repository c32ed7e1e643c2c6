#include "sync/SyncExchange.h"

#include "store/DataDocument.h"
#include "store/DataStore.h"
#include "sync/AccountSession.h"
#include "sync/AgreedCopy.h"
#include "sync/BackendClient.h"
#include "sync/ChangeListDiff.h"
#include "sync/SyncMerge.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>
#include <chrono>
#include <utility>

namespace {

// Never pass a token or a password to this: log lines end up in the journal.
void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

// Conditional writes refused in a row before the exchange gives up until the
// next one: someone else keeps writing.
constexpr int kMaxRefusedWrites = 5;

// The rows a read answered with; nothing (and a log line) when the answer
// is not the table's.
std::optional<SyncRules::Rows> rowsRead(const BackendReply &reply)
{
    logLine(QStringLiteral("Quira tirer : HTTP %1, %2 octets").arg(reply.status.value_or(-1)).arg(reply.body.size()));
    if (!reply.succeeded())
        return std::nullopt;
    return SyncRules::rows(reply.body);
}

}

SyncExchange::SyncExchange(DataStore &store, BackendClient &backend, AccountSession &account, std::function<QDateTime()> clock)
    : m_store(store), m_backend(backend), m_account(account), m_clock(std::move(clock)),
      m_machine(SyncRules::machineKey(QSysInfo::machineUniqueId(), QFileInfo(store.path()).absoluteFilePath()))
{
}

std::optional<QString> SyncExchange::agreedVersion() const
{
    return m_agreedVersion ? std::optional(m_agreedVersion->version) : std::nullopt;
}

std::optional<QJsonObject> SyncExchange::localDocument() const
{
    const std::optional<QByteArray> bytes = m_store.readBytes();
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    // Only a data document goes out: anything else would overwrite the good
    // remote copy with something no reader understands.
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString SyncExchange::agreedCopyPath() const
{
    return AgreedCopy::pathBeside(m_store.path());
}

QString SyncExchange::sentWritesPath() const
{
    return SentWrites::pathBeside(m_store.path());
}

qint64 SyncExchange::nextInstant()
{
    using namespace std::chrono;
    const qint64 now = m_clock ? m_clock().toMSecsSinceEpoch() * 1000
                               : duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Two writes never share a version.
    m_lastInstant = std::max(now, m_lastInstant + 1);
    return m_lastInstant;
}

void SyncExchange::answerAccountSwitch(AccountSwitch::Choice choice)
{
    if (const std::optional<Session> stored = m_account.session()) {
        m_switchAnswer = SwitchAnswer{stored->userId, choice};
        m_switchAskedFor.reset();
    }
}

void SyncExchange::forgetAccountSwitch()
{
    m_switchAskedFor.reset();
    m_switchAnswer.reset();
}

bool SyncExchange::accountSwitchPending() const
{
    const std::optional<Session> stored = m_account.session();
    return stored && m_switchAskedFor == stored->userId;
}

void SyncExchange::run(QList<Completion> completions)
{
    if (m_current) {
        m_anotherRequested = true;
        m_nextCompletions += completions;
        return;
    }
    const std::optional<Session> stored = m_account.session();
    // Until the user answers, the row is not even read again.
    if (!stored || accountSwitchPending()) {
        for (const Completion &completion : completions)
            completion(false);
        return;
    }
    m_current = InFlight{*stored, QString(), std::move(completions)};
    m_account.accessToken([this](std::optional<QString> token) {
        if (!token) {
            logLine(QStringLiteral("Quira tirer : pas de jeton"));
            finish(false);
            return;
        }
        m_current->accessToken = *token;
        settleChangeList();
    });
}

void SyncExchange::settleChangeList()
{
    const std::optional<SentWrites> sent = SentWrites::read(sentWritesPath());
    if (m_noChangeLog || !sent || sent->userId != m_current->session.userId || sent->sent.isEmpty()
        || !sent->sent.last().changes || !sent->versionRead) {
        readVersion();
        return;
    }
    // A change list whose answer never came: sent again under its id, it is
    // applied if it was not, and either way the answer says where it stands.
    const SentWrites::Sent pending = sent->sent.last();
    m_backend.applyChanges(m_current->accessToken, *sent->versionRead, pending.id, *pending.changes, this,
                           [this, pending](const BackendReply &reply) {
        if (SyncRules::missingFunction(reply.status, reply.body)) {
            m_noChangeLog = true; // it never reached a backend without the function
            SentWrites::remove(sentWritesPath());
            readVersion();
            return;
        }
        const std::optional<SyncRules::ChangeListAnswer> answer =
            reply.succeeded() ? SyncRules::changeListAnswer(reply.body) : std::nullopt;
        // 400: the backend refuses the list itself; it never will take it.
        if (!answer && !(reply.complete && reply.status == 400)) {
            logLine(QStringLiteral("Quira sync : échec HTTP %1").arg(reply.status.value_or(-1)));
            finish(false);
            return;
        }
        // In the account (now or before): what it made is agreed. Otherwise
        // it can no longer land (the row moved on, or the list was refused).
        if (answer && answer->applied && answer->version)
            keepBase(*answer->version, pending.content);
        SentWrites::remove(sentWritesPath());
        readVersion();
    });
}

void SyncExchange::readVersion()
{
    const QString userId = m_current->session.userId;
    if (!m_agreedVersion || m_agreedVersion->userId != userId) {
        const std::optional<AgreedCopy> agreed = AgreedCopy::read(agreedCopyPath());
        m_agreedVersion = agreed ? std::optional(AgreedVersion{agreed->userId, agreed->version}) : std::nullopt;
    }
    if (!m_agreedVersion || m_agreedVersion->userId != userId) {
        readRow(); // nothing to compare the version with: the content is needed
        return;
    }
    const QString agreed = m_agreedVersion->version;
    m_backend.readVersion(m_current->accessToken, this, [this, agreed](const BackendReply &reply) {
        const std::optional<SyncRules::Rows> rows = rowsRead(reply);
        if (!rows) {
            finish(false);
            return;
        }
        if (!rows->first) {
            reconcile(std::nullopt);
            return;
        }
        sameOrNewer(rows->first->version, agreed);
    });
}

void SyncExchange::sameOrNewer(const QString &version, const QString &agreed)
{
    logLine(QStringLiteral("Quira tirer : version distante %1, vue %2").arg(version, agreed));
    if (!SyncRules::sameVersion(version, agreed)) {
        // What changed since, from the log; the whole row from a backend without one.
        if (m_noChangeLog)
            readRow();
        else
            readChangesSince(agreed);
        return;
    }
    unchanged(agreed);
}

void SyncExchange::unchanged(const QString &agreed)
{
    // The account still holds the agreed copy: only local changes can be new.
    if (m_localGeneration == m_agreedGeneration) {
        finish(true);
        return;
    }
    reconcile(SyncRules::RemoteRow{agreed, QJsonValue::Undefined});
}

void SyncExchange::readChangesSince(const QString &agreed)
{
    m_backend.changesSince(m_current->accessToken, agreed, this, [this, agreed](const BackendReply &reply) {
        logLine(QStringLiteral("Quira tirer : HTTP %1, %2 octets").arg(reply.status.value_or(-1)).arg(reply.body.size()));
        if (SyncRules::missingFunction(reply.status, reply.body)) {
            logLine(QStringLiteral("Quira sync : le compte n’a pas de journal des changements, le fichier s’échange entier"));
            m_noChangeLog = true;
            readRow();
            return;
        }
        const QJsonDocument answer = QJsonDocument::fromJson(reply.body);
        if (reply.succeeded() && answer.isNull() && reply.body.trimmed() == "null") {
            reconcile(std::nullopt);
            return;
        }
        const QJsonValue version = answer.object().value(QStringLiteral("updated_at"));
        if (!reply.succeeded() || !version.isString()) {
            finish(false);
            return;
        }
        const QJsonObject row = answer.object();
        if (row.value(QStringLiteral("contenu")).isObject()) {
            reconcile(SyncRules::RemoteRow{version.toString(), row.value(QStringLiteral("contenu"))});
            return;
        }
        const QJsonArray lists = row.value(QStringLiteral("changes")).toArray();
        if (lists.isEmpty()) {
            if (SyncRules::sameVersion(version.toString(), agreed))
                unchanged(agreed);
            else
                readRow();
            return;
        }
        // The others' change lists, applied to the copy this machine agreed on.
        const std::optional<AgreedCopy> copy = AgreedCopy::read(agreedCopyPath());
        const std::optional<QJsonObject> content =
            copy && SyncRules::sameVersion(copy->version, agreed) ? ChangeListDiff::applied(copy->content, lists) : std::nullopt;
        if (!content) {
            readRow();
            return;
        }
        reconcile(SyncRules::RemoteRow{version.toString(), *content});
    });
}

void SyncExchange::readRow()
{
    m_backend.readRow(m_current->accessToken, this, [this](const BackendReply &reply) {
        const std::optional<SyncRules::Rows> rows = rowsRead(reply);
        if (!rows) {
            finish(false);
            return;
        }
        reconcile(rows->first);
    });
}

bool SyncExchange::switchAccount(const std::optional<SyncRules::RemoteRow> &remote)
{
    // Nothing this file agreed with another account goes to this one: the
    // file is kept aside whole, and this account's copy takes its place.
    if (const std::optional<QByteArray> bytes = m_store.readBytes()) {
        if (!m_store.keepAside(*bytes, QStringLiteral("autre-compte")))
            return false;
    }
    logLine(QStringLiteral("Quira sync : le fichier local appartenait à un autre compte, il est gardé dans les sauvegardes"));
    const QJsonObject content = remote && remote->content.isObject() ? remote->content.toObject()
                                                                     : DataDocument::defaultDocument(m_store.defaultCats());
    if (!m_store.replaceDocument(DataDocument::serialize(content)))
        return false;
    forgetOtherAccount();
    return true;
}

void SyncExchange::forgetOtherAccount()
{
    AgreedCopy::remove(agreedCopyPath());
    SentWrites::remove(sentWritesPath());
    m_agreedVersion.reset();
}

void SyncExchange::reconcile(const std::optional<SyncRules::RemoteRow> &remote)
{
    std::optional<AgreedCopy> agreed = AgreedCopy::read(agreedCopyPath());
    const QString userId = m_current->session.userId;
    const std::optional<AccountSwitch::Choice> choice =
        m_switchAnswer && m_switchAnswer->userId == userId ? std::optional(m_switchAnswer->choice) : std::nullopt;
    switch (AccountSwitch::step(agreed ? std::optional(agreed->userId) : std::nullopt, userId, choice)) {
    case AccountSwitch::Step::Exchange:
        break;
    case AccountSwitch::Step::Ask:
        logLine(QStringLiteral("Quira sync : le fichier local appartient à un autre compte, rien n’est échangé avant la réponse de l’utilisateur"));
        m_switchAskedFor = userId;
        finish(false);
        Q_EMIT accountSwitchAsked();
        return;
    case AccountSwitch::Step::Merge:
        logLine(QStringLiteral("Quira sync : le fichier local appartenait à un autre compte, ses réponses sont ajoutées à celui-ci"));
        forgetOtherAccount();
        agreed.reset();
        break;
    case AccountSwitch::Step::SetAside:
        if (!switchAccount(remote)) {
            finish(false);
            return;
        }
        agreed.reset();
        break;
    }
    // A row read for its version alone, still at the agreed one: its content is the agreed copy's.
    std::optional<SyncRules::RemoteRow> row = remote;
    if (row && row->content.isUndefined() && agreed && SyncRules::sameVersion(row->version, agreed->version))
        row->content = agreed->content;
    // Read, merged and written back in one turn of the event loop: no other
    // writer of the file can come in between.
    const std::optional<QJsonObject> local = localDocument();
    if (!local) {
        logLine(QStringLiteral("Quira sync : fichier de données illisible, rien n’est échangé"));
        finish(false);
        return;
    }
    const quint64 generation = m_localGeneration;
    const std::optional<QJsonObject> remoteCopy =
        row && row->content.isObject() ? std::optional(row->content.toObject()) : std::nullopt;
    const std::optional<QJsonObject> remoteDocument =
        remoteCopy ? std::optional(SyncRules::withoutWriteMarks(*remoteCopy)) : std::nullopt;
    const Unanswered unanswered = settleSentWrites(row, remoteCopy);
    // The base: what this machine sent, when the account got it; else what both last agreed on.
    const std::optional<QJsonObject> base = unanswered.landed ? unanswered.landed
                                            : agreed ? std::optional(agreed->content)
                                                     : std::nullopt;
    const std::optional<QJsonObject> mergeBase = base ? std::optional(SyncRules::withoutWriteMarks(*base)) : std::nullopt;
    const QJsonObject mine = SyncRules::withoutWriteMarks(*local);

    // Without a usable remote document, the account is taken as unchanged.
    const SyncMerge::Result merged = SyncMerge::merge(mergeBase, mine, remoteDocument.value_or(mergeBase.value_or(mine)),
                                                      !mergeBase && accountIsNewer(row) ? SyncMerge::Winner::Account
                                                                                        : SyncMerge::Winner::ThisMachine);
    bool accountLost = false, machineLost = false;
    for (const SyncMerge::Conflict &conflict : merged.conflicts) {
        logLine(conflict.accountKept
                    ? QStringLiteral("Quira sync : conflit sur %1, la valeur du compte est gardée, celle de cette machine est mise de côté")
                          .arg(conflict.where)
                    : QStringLiteral("Quira sync : conflit sur %1, la valeur de cette machine est gardée, celle du compte est mise de côté")
                          .arg(conflict.where));
        (conflict.accountKept ? machineLost : accountLost) = true;
    }
    if (accountLost)
        m_store.keepAside(DataDocument::serialize(*remoteDocument), QStringLiteral("conflit-compte"));
    if (machineLost)
        m_store.keepAside(DataDocument::serialize(mine), QStringLiteral("conflit-machine"));
    if (merged.document != *local) {
        if (!m_store.replaceDocument(DataDocument::serialize(merged.document))) {
            logLine(QStringLiteral("Quira tirer : écriture du fichier de données impossible, nouvel essai au prochain passage"));
            finish(false);
            return;
        }
        logLine(QStringLiteral("Quira sync : modifications du tableau de bord en ligne rapatriées"));
    }
    m_current->generationRead = generation;
    if (remoteDocument && merged.document == *remoteDocument) {
        agree(row->version, *remoteCopy);
        if (unanswered.mayStillLand.isEmpty())
            SentWrites::remove(sentWritesPath());
        finish(true);
        return;
    }
    // The account's copy is now part of the local file: it is what both sides
    // share, and the base of any merge that follows, even if the write below
    // never lands (a merge against an older base would count the account's
    // new panels twice).
    if (remoteCopy && (!agreed || agreed->version != row->version))
        keepBase(row->version, *remoteCopy);
    write(row ? std::optional(row->version) : std::nullopt, merged.document, remoteCopy.value_or(QJsonObject()),
          unanswered.mayStillLand);
}

bool SyncExchange::accountIsNewer(const std::optional<SyncRules::RemoteRow> &row) const
{
    // The account's version is the time of its last change; the file's
    // modification time, that of the last change here.
    const std::optional<qint64> remote = row ? SyncRules::instant(row->version) : std::nullopt;
    const QDateTime changedHere = QFileInfo(m_store.path()).lastModified();
    return remote && changedHere.isValid() && *remote > changedHere.toMSecsSinceEpoch() * 1000;
}

SyncExchange::Unanswered SyncExchange::settleSentWrites(const std::optional<SyncRules::RemoteRow> &row,
                                                        const std::optional<QJsonObject> &remoteCopy)
{
    const std::optional<SentWrites> sent = SentWrites::read(sentWritesPath());
    if (!sent || sent->userId != m_current->session.userId)
        return {};
    const QString mark = remoteCopy ? SyncRules::writeMark(*remoteCopy, m_machine) : QString();
    for (const SentWrites::Sent &one : sent->sent) {
        if (one.id == mark)
            return {one.content, {}};
    }
    // None landed so far; they still may while the account holds the version they were conditioned on.
    const bool mayStillLand = row ? sent->versionRead && SyncRules::sameVersion(*sent->versionRead, row->version) : !sent->versionRead;
    return {std::nullopt, mayStillLand ? sent->sent : QList<SentWrites::Sent>()};
}

void SyncExchange::write(const std::optional<QString> &versionRead, const QJsonObject &document, const QJsonObject &copyRead,
                         const QList<SentWrites::Sent> &mayStillLand)
{
    // Only what changed goes, when the account takes change lists and no
    // whole-row write of this machine may still land over the same version.
    if (!m_noChangeLog && versionRead && mayStillLand.isEmpty()) {
        if (const std::optional<QJsonArray> changes = ChangeListDiff::between(SyncRules::withoutWriteMarks(copyRead), document)) {
            sendChanges(*versionRead, *changes, copyRead, document);
            return;
        }
    }
    writeWhole(versionRead, document, copyRead, mayStillLand);
}

void SyncExchange::sendChanges(const QString &versionRead, const QJsonArray &changes, const QJsonObject &copyRead,
                               const QJsonObject &document)
{
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const QJsonObject content = ChangeListDiff::applied(copyRead, QJsonArray{changes}).value_or(QJsonObject());
    if (!SentWrites::write(sentWritesPath(), {m_current->session.userId, versionRead, {SentWrites::Sent{id, content, changes}}})) {
        logLine(QStringLiteral("Quira sync : copie envoyée impossible à écrire"));
        finish(false);
        return;
    }
    m_backend.applyChanges(m_current->accessToken, versionRead, id, changes, this,
                           [this, versionRead, copyRead, document, content](const BackendReply &reply) {
        if (SyncRules::missingFunction(reply.status, reply.body)) {
            logLine(QStringLiteral("Quira sync : le compte n’a pas de journal des changements, le fichier s’échange entier"));
            m_noChangeLog = true;
            SentWrites::remove(sentWritesPath());
            writeWhole(versionRead, document, copyRead, {});
            return;
        }
        const std::optional<SyncRules::ChangeListAnswer> answer =
            reply.succeeded() ? SyncRules::changeListAnswer(reply.body) : std::nullopt;
        if (!answer) {
            logLine(reply.succeeded() ? QStringLiteral("Quira sync : réponse illisible après l’envoi, nouvel essai au prochain passage")
                                      : QStringLiteral("Quira sync : échec HTTP %1").arg(reply.status.value_or(-1)));
            finish(false);
            return;
        }
        if (answer->applied && answer->version) {
            logLine(QStringLiteral("Quira sync : poussé (version %1)").arg(*answer->version));
            agree(*answer->version, content);
            SentWrites::remove(sentWritesPath());
            finish(true);
            return;
        }
        SentWrites::remove(sentWritesPath()); // the row moved on: it can no longer land
        refused();
    });
}

void SyncExchange::refused()
{
    // Someone wrote since the read: read and merge again.
    if (++m_current->refusedWrites >= kMaxRefusedWrites) {
        logLine(QStringLiteral("Quira sync : le compte change sans cesse, nouvel essai au prochain passage"));
        finish(false);
        return;
    }
    logLine(QStringLiteral("Quira sync : le compte a changé pendant l’envoi, nouvelle fusion"));
    readVersion();
}

void SyncExchange::writeWhole(const std::optional<QString> &versionRead, const QJsonObject &document, const QJsonObject &copyRead,
                              const QList<SentWrites::Sent> &mayStillLand)
{
    // Remembered before it goes: the answer may never come.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(16);
    const QJsonObject content = SyncRules::marked(document, copyRead, m_machine, id);
    if (!SentWrites::write(sentWritesPath(), {m_current->session.userId, versionRead, mayStillLand + QList{SentWrites::Sent{id, content, std::nullopt}}})) {
        logLine(QStringLiteral("Quira sync : copie envoyée impossible à écrire"));
        finish(false);
        return;
    }
    const QString version = SyncRules::versionText(nextInstant());
    auto answered = [this, content](const BackendReply &reply) {
        const bool ok = reply.succeeded();
        // 409: a backend that does not ignore the duplicate says so instead.
        const bool duplicate = reply.status == 409;
        if (!ok && !duplicate) {
            logLine(QStringLiteral("Quira sync : échec HTTP %1").arg(reply.status.value_or(-1)));
            finish(false);
            return;
        }
        const std::optional<SyncRules::Rows> rows = ok ? SyncRules::rows(reply.body) : SyncRules::Rows{};
        if (!rows) {
            logLine(QStringLiteral("Quira sync : réponse illisible après l’envoi, nouvel essai au prochain passage"));
            finish(false);
            return;
        }
        if (!rows->first) {
            refused();
            return;
        }
        logLine(QStringLiteral("Quira sync : poussé (version %1)").arg(rows->first->version));
        agree(rows->first->version, content);
        // This write landed over the version the others were conditioned on: none of them can land any more.
        SentWrites::remove(sentWritesPath());
        finish(true);
    };
    const InFlight &current = *m_current;
    if (versionRead)
        m_backend.updateRow(current.accessToken, current.session.userId, *versionRead, content, version, this, answered);
    else
        m_backend.insertRow(current.accessToken, current.session.userId, content, version, this, answered);
}

bool SyncExchange::keepBase(const QString &version, const QJsonObject &content)
{
    if (!AgreedCopy::write(agreedCopyPath(), {m_current->session.userId, version, content})) {
        logLine(QStringLiteral("Quira sync : copie convenue impossible à écrire"));
        return false;
    }
    m_agreedVersion = AgreedVersion{m_current->session.userId, version};
    return true;
}

void SyncExchange::agree(const QString &version, const QJsonObject &content)
{
    if (keepBase(version, content))
        m_agreedGeneration = m_current->generationRead;
}

void SyncExchange::finish(bool ok)
{
    const QList<Completion> completions = std::move(m_current->completions);
    m_current.reset();
    for (const Completion &completion : completions)
        completion(ok);
    if (m_anotherRequested && !m_current) {
        m_anotherRequested = false;
        run(std::exchange(m_nextCompletions, {}));
    }
}
