#include "server/Router.h"

#include "store/DataDocument.h"
#include "store/DataFileKeys.h"
#include "platform/Language.h"
#include "report/CalendarFeed.h"
#include "report/LocalMoment.h"
#include "report/PeriodReport.h"
#include "server/QueryParameters.h"
#include "server/SignInPage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using HttpMessage::Response;

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json");

Response emptyResponse(const char *status)
{
    return {QByteArray(status), HttpMessage::htmlType, {}};
}

Response jsonResponse(const char *status, const QJsonObject &body)
{
    return {QByteArray(status), jsonType, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

Response refused(const QString &why)
{
    return jsonResponse("400 Bad Request", {{QStringLiteral("error"), why}});
}

}

std::span<const Router::Route> Router::routes()
{
    // A whole data file, however many years it holds, stays far below these.
    constexpr qint64 document = 32 * 1024 * 1024;
    constexpr qint64 changeList = 8 * 1024 * 1024;
    constexpr qint64 backupName = 4 * 1024;
    constexpr qint64 oneAnswer = 64 * 1024;
    static constexpr Route table[] = {
        {u"GET", u"/", &Router::dashboardPage, Caller::anyPage, 0},
        {u"GET", u"/index.html", &Router::dashboardPage, Caller::anyPage, 0},
        {u"GET", u"/data.json", &Router::dataFile, Caller::anyPage, 0},
        {u"PUT", u"/data.json", &Router::replaceDataFile, Caller::ownOrigin, document},
        {u"PATCH", u"/data.json", &Router::changeDataFile, Caller::ownOrigin, changeList},
        {u"GET", u"/backups.json", &Router::backupList, Caller::anyPage, 0},
        {u"POST", u"/backups/restore", &Router::restoreBackup, Caller::ownOrigin, backupName},
        {u"GET", u"/auth/google", &Router::signInReturnPage, Caller::anyPage, 0},
        {u"GET", u"/auth/google/jeton", &Router::codeHandOver, Caller::ownPage, 0},
        {u"GET", u"/calendar.ics", &Router::calendarFeed, Caller::anyPage, 0},
        {u"POST", u"/answer", &Router::answer, Caller::ownOrigin, oneAnswer},
    };
    return table;
}

const Router::Route *Router::find(QStringView method, QStringView path)
{
    for (const Route &route : routes()) {
        if (route.method == method && route.path == path)
            return &route;
    }
    return nullptr;
}

Router::Router(DataStore &store, QString dashboardFile)
    : m_store(store), m_dashboardFile(std::move(dashboardFile))
{
}

void Router::respond(const QString &method, const QString &path, const QString &query, const QByteArray &body,
                     const Reply &reply) const
{
    const Route *route = find(method, path);
    if (!route)
        return reply({QByteArrayLiteral("404 Not Found"), HttpMessage::htmlType, QByteArrayLiteral("Introuvable")});
    if (const std::optional<Response> now = (this->*route->handler)({query, body, reply}))
        reply(*now);
}

std::optional<Response> Router::dashboardPage(const Request &) const
{
    // Read on every request, so an edited page shows at the next reload.
    QFile file(m_dashboardFile);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray page = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return Response{QByteArrayLiteral("200 OK"), HttpMessage::htmlType, page};
    }
    return Response{QByteArrayLiteral("404 Not Found"), HttpMessage::htmlType,
            L(QStringLiteral("Tableau de bord introuvable"), QStringLiteral("Dashboard not found")).toUtf8()};
}

std::optional<Response> Router::dataFile(const Request &) const
{
    return Response{QByteArrayLiteral("200 OK"), jsonType, m_store.readBytes().value_or(QByteArrayLiteral("{}"))};
}

std::optional<Response> Router::replaceDataFile(const Request &request) const
{
    const QJsonDocument sent = QJsonDocument::fromJson(request.body);
    if (!sent.isObject())
        return emptyResponse("400 Bad Request");
    QJsonObject document = sent.object();
    if (!document.contains(DataFileKeys::categories) || !document.contains(DataFileKeys::days))
        return emptyResponse("400 Bad Request");

    // The panel counters are the application's own bookkeeping: the dashboard
    // never changes them in an existing file.
    if (const std::optional<QJsonValue> meta = m_store.storedMeta())
        document.insert(DataFileKeys::meta, *meta);

    const QByteArray bytes = DataDocument::serialize(document);
    // A document that was not written is not reported as saved.
    if (bytes.isEmpty() || !m_store.replaceDocument(bytes))
        return emptyResponse("500 Internal Server Error");
    if (m_hooks.planifier)
        m_hooks.planifier();
    return emptyResponse("204 No Content");
}

// The body: {"changes": [...]} (see DocumentChanges). The answer:
// {"previous": version, "version": version}, the file's version before and
// after; a page that last saw `previous` now holds what is stored.
std::optional<Response> Router::changeDataFile(const Request &request) const
{
    QJsonParseError parseError;
    const QJsonDocument sent = QJsonDocument::fromJson(request.body, &parseError);
    if (!sent.isObject())
        return refused(parseError.error != QJsonParseError::NoError ? QStringLiteral("not JSON: ") + parseError.errorString()
                                                                    : QStringLiteral("the body must be a JSON object"));
    const auto changes = DocumentChanges::parse(sent.object().value(QStringLiteral("changes")));
    if (const auto *problem = std::get_if<QString>(&changes))
        return refused(*problem);

    const DataStore::Edited edited = m_store.applyChanges(std::get<QList<DocumentChanges::Change>>(changes));
    if (!edited.error.isEmpty())
        return refused(edited.error);
    if (!edited.written)
        return emptyResponse("500 Internal Server Error");
    if (edited.version != edited.previous && m_hooks.planifier)
        m_hooks.planifier();
    return jsonResponse("200 OK", {{QStringLiteral("previous"), edited.previous}, {QStringLiteral("version"), edited.version}});
}

// {"folder": where they are, "backups": [{"name", "taken": local time,
// "answers", "days", "bytes"}…]}, newest first; answers and days are null for
// a copy that is not a document. The page shows the folder, so that the
// copies can be found without Quira.
std::optional<Response> Router::backupList(const Request &) const
{
    QJsonArray list;
    for (const Backups::Entry &e : m_store.backups().list()) {
        list.append(QJsonObject{{QStringLiteral("name"), e.name},
                                {QStringLiteral("taken"), e.taken.toString(Qt::ISODate)},
                                {QStringLiteral("answers"), e.answers < 0 ? QJsonValue() : QJsonValue(e.answers)},
                                {QStringLiteral("days"), e.days < 0 ? QJsonValue() : QJsonValue(e.days)},
                                {QStringLiteral("bytes"), e.documentBytes}});
    }
    return jsonResponse("200 OK", {{QStringLiteral("folder"), QDir::toNativeSeparators(m_store.backupDirectory())},
                                   {QStringLiteral("backups"), list}});
}

// The body: {"name": a name from the list}.
std::optional<Response> Router::restoreBackup(const Request &request) const
{
    const QString name = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("name")).toString();
    if (!Backups::isCopyName(name))
        return refused(QStringLiteral("\"name\" must name a backup from /backups.json"));
    const QString problem = m_store.restoreBackup(name);
    if (!problem.isEmpty())
        return refused(problem);
    if (m_hooks.planifier)
        m_hooks.planifier();
    return emptyResponse("204 No Content");
}

std::optional<Response> Router::signInReturnPage(const Request &) const
{
    return Response{QByteArrayLiteral("200 OK"), HttpMessage::htmlType, SignInPage::html(estFrancais())};
}

// The sign-in return page hands over the code the backend put in its address.
// Tokens are never taken here: anyone can hold tokens of an account of their
// own, while a code is worth something only with the secret of the sign-in
// that asked for it.
std::optional<Response> Router::codeHandOver(const Request &request) const
{
    const QString code = QueryParameters::parse(request.query).value(QStringLiteral("code"));
    if (code.isEmpty())
        return Response{QByteArrayLiteral("400 Bad Request"), HttpMessage::htmlType, QByteArrayLiteral("jetons manquants")};
    // Without an account nothing can take the code: the page must not show
    // a success.
    if (!m_hooks.terminerGoogle)
        return emptyResponse("503 Service Unavailable");
    // The page shows "✓" only once the account holds the session.
    const Reply reply = request.later;
    const auto stored = [reply](bool signedIn) {
        reply(signedIn ? Response{QByteArrayLiteral("200 OK"), QByteArrayLiteral("text/plain"), QByteArrayLiteral("ok")}
                       : emptyResponse("502 Bad Gateway"));
    };
    // A code that arrives while no sign-in started from Quira awaits one
    // comes from a page that sent the browser here on its own.
    if (!m_hooks.terminerGoogle(code, stored))
        return Response{QByteArrayLiteral("403 Forbidden"), HttpMessage::htmlType, QByteArrayLiteral("aucune connexion Google en attente")};
    return std::nullopt;
}

std::optional<Response> Router::calendarFeed(const Request &) const
{
    return Response{QByteArrayLiteral("200 OK"), QByteArrayLiteral("text/calendar; charset=utf-8"),
            CalendarFeed::ics(m_store.document(), QTimeZone::systemTimeZone(), estFrancais(), QDateTime::currentDateTimeUtc())};
}

// The body: {"date": counting day, "slot": "HHmm", "category": id, "note"?,
// "dataFile": the path the asker means}. Another data file than this copy's
// is refused (409): the asker writes its own file.
std::optional<Response> Router::answer(const Request &request) const
{
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isObject())
        return refused(QStringLiteral("the body must be a JSON object"));
    const QJsonObject sent = body.object();
    const QString date = sent.value(QStringLiteral("date")).toString();
    const QString slot = sent.value(QStringLiteral("slot")).toString();
    const QString category = sent.value(QStringLiteral("category")).toString();
    const QJsonValue note = sent.value(QStringLiteral("note"));
    const QString asked = sent.value(QStringLiteral("dataFile")).toString();
    if (asked != m_store.path() && (QFileInfo(asked).canonicalFilePath().isEmpty()
                                    || QFileInfo(asked).canonicalFilePath() != QFileInfo(m_store.path()).canonicalFilePath()))
        return jsonResponse("409 Conflict", {{QStringLiteral("error"), QStringLiteral("this copy keeps another data file")},
                                             {QStringLiteral("dataFile"), m_store.path()}});
    if (!QDate::fromString(date, Qt::ISODate).isValid() || !LocalMoment::slotKeys().contains(slot))
        return refused(QStringLiteral("\"date\" must be a day yyyy-MM-dd and \"slot\" a half hour HHmm"));
    const QList<PeriodReport::ListedCategory> cats = PeriodReport::categoriesOf(m_store.document());
    if (!std::any_of(cats.begin(), cats.end(), [&](const PeriodReport::ListedCategory &c) { return c.id == category; }))
        return refused(QStringLiteral("no category has the id \"%1\"").arg(category));
    if (!note.isUndefined() && !note.isString())
        return refused(QStringLiteral("\"note\" must be a text"));
    if (!m_store.writeEntry(date, slot, category, note.isString() ? std::optional(note.toString()) : std::nullopt))
        return emptyResponse("500 Internal Server Error");
    if (m_hooks.planifier)
        m_hooks.planifier();
    if (m_hooks.answered)
        m_hooks.answered(date, slot);
    return jsonResponse("200 OK", {{QStringLiteral("date"), date}, {QStringLiteral("slot"), slot}, {QStringLiteral("category"), category}});
}
