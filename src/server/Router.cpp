#include "server/Router.h"

#include "store/DataDocument.h"
#include "store/DataFileKeys.h"
#include "platform/Language.h"
#include "report/CalendarFeed.h"
#include "report/LocalMoment.h"
#include "report/PeriodReport.h"
#include "server/QueryParameters.h"
#include "server/SignInPage.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstring>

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

// In the data file as the store writes it (indented by four spaces, keys
// sorted, a raw line break only between members), the object of days under
// `key` at `depth` within [from, to): where its value starts ("{") and ends
// (after "}"), and where the members of the days from `since` on start.
// Nothing when the text is not laid out that way. A five-year file is some
// 8 MB: the days are found from the end, the newest first, and the old ones
// never read (a search through them costs more than the whole answer).
struct DayRange {
    qsizetype value = -1, end = -1, recent = -1;
};
qsizetype find(QByteArrayView text, QByteArrayView needle, qsizetype from, qsizetype to)
{
    const qsizetype at = text.sliced(from, to - from).indexOf(needle);
    return at < 0 ? -1 : from + at;
}
// The last line break before `before` (and after `from`) that `head` follows.
qsizetype lastLine(QByteArrayView text, QByteArrayView head, qsizetype from, qsizetype before)
{
    while (before > from) {
        const void *nl = memrchr(text.data() + from, '\n', size_t(before - from));
        if (!nl)
            return -1;
        before = static_cast<const char *>(nl) - text.data();
        if (text.sliced(before).startsWith(head))
            return before;
    }
    return -1;
}
std::optional<DayRange> dayRange(QByteArrayView text, qsizetype from, qsizetype to, int depth, QByteArrayView key,
                                 const QString &since, const QRegularExpression &firstMember)
{
    const QByteArray indent(4 * depth, ' ');
    const QByteArray head = '\n' + indent + '"' + key.toByteArray() + "\": {";
    const qsizetype at = find(text, head, from, to);
    if (at < 0)
        return std::nullopt;
    DayRange range;
    range.value = at + head.size() - 1;
    // A day: its date as key, and a member of a day (or none) on the next line.
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d\"\\: \\{\\n"));
    const QByteArray dayHead = '\n' + indent + QByteArray(4, ' ') + '"';
    const auto isDay = [&](qsizetype line) {
        const QString start = QString::fromLatin1(text.sliced(line + dayHead.size(), std::min<qsizetype>(64, to - line - dayHead.size())).toByteArray());
        const QRegularExpressionMatch match = date.match(start);
        return match.hasMatch() && (firstMember.match(start.mid(match.capturedLength())).hasMatch()
                                    || start.mid(match.capturedLength()).startsWith(QString::fromLatin1(indent + QByteArray(4, ' ') + '}')));
    };
    qsizetype last = lastLine(text, dayHead, range.value, to);
    while (last >= 0 && !isDay(last))
        last = lastLine(text, dayHead, range.value, last);
    // No day found: the object must be empty, or it is not what it seems.
    const QByteArray closing = '\n' + indent + '}';
    const qsizetype close = last >= 0 ? find(text, closing, last, to)
                                      : text.sliced(range.value + 1).startsWith(closing) ? range.value + 1 : -1;
    if (close < 0)
        return std::nullopt;
    range.end = close + 1 + indent.size() + 1;
    range.recent = close;
    for (qsizetype day = last; day > range.value; day = lastLine(text, dayHead, range.value, day)) {
        if (QString::fromLatin1(text.sliced(day + dayHead.size(), 10).toByteArray()) < since)
            break;
        range.recent = day;
    }
    return range;
}

// The data file with only the days from `since` on, in "days" and in the
// panel counters, and whether answers before it were left out. Cut from the
// text without reading the rest of it when the store wrote it (a five-year
// file is some 5 MB); read whole otherwise.
std::pair<QJsonObject, bool> recentPart(const QByteArray &bytes, const QString &since)
{
    const QByteArrayView text(bytes);
    static const QRegularExpression slot(QStringLiteral("^ {12}\"\\d{4}\": \\{"));
    static const QRegularExpression counter(QStringLiteral("^ {16}\"(ignored|scored|shown)\": "));
    const std::optional<DayRange> days = dayRange(text, 0, text.size(), 1, "days", since, slot);
    // "meta" comes after "days", keys being sorted.
    const qsizetype metaAt = days ? find(text, "\n    \"meta\": {", days->end, text.size()) : -1;
    const qsizetype metaEnd = metaAt < 0 ? -1 : find(text, "\n    }", metaAt, text.size());
    const std::optional<DayRange> popups = metaAt < 0 ? std::optional<DayRange>(DayRange{})
                                                      : dayRange(text, metaAt, metaEnd, 2, "popups", since, counter);
    if (days && popups) {
        const auto recentOf = [&](const DayRange &range) {
            return QJsonDocument::fromJson('{' + text.sliced(range.recent, range.end - 1 - range.recent).toByteArray() + '}');
        };
        // The file without the days and the counters: small.
        QByteArray rest = text.sliced(0, days->value).toByteArray() + "{}";
        if (popups->value >= 0)
            rest += text.sliced(days->end, popups->value - days->end).toByteArray() + "{}" + text.sliced(popups->end).toByteArray();
        else
            rest += text.sliced(days->end).toByteArray();
        const QJsonDocument others = QJsonDocument::fromJson(rest), recentDays = recentOf(*days);
        const QJsonDocument recentPopups = popups->value >= 0 ? recentOf(*popups) : QJsonDocument(QJsonObject());
        if (others.isObject() && recentDays.isObject() && recentPopups.isObject()) {
            QJsonObject document = others.object();
            document.insert(DataFileKeys::days, recentDays.object());
            if (popups->value >= 0) {
                QJsonObject meta = document.value(DataFileKeys::meta).toObject();
                meta.insert(DataFileKeys::popups, recentPopups.object());
                document.insert(DataFileKeys::meta, meta);
            }
            // Older days are members before the first recent one.
            return {document, find(text, "\"c\"", days->value, days->recent) >= 0};
        }
    }
    QJsonObject document = QJsonDocument::fromJson(bytes).object();
    bool earlier = false;
    const auto recent = [&](const QJsonValue &byDay, bool answers) {
        QJsonObject kept;
        const QJsonObject all = byDay.toObject();
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (it.key() >= since)
                kept.insert(it.key(), it.value());
            else
                earlier = earlier || answers;
        }
        return kept;
    };
    if (document.value(DataFileKeys::days).isObject())
        document.insert(DataFileKeys::days, recent(document.value(DataFileKeys::days), true));
    QJsonObject meta = document.value(DataFileKeys::meta).toObject();
    if (meta.value(DataFileKeys::popups).isObject()) {
        meta.insert(DataFileKeys::popups, recent(meta.value(DataFileKeys::popups), false));
        document.insert(DataFileKeys::meta, meta);
    }
    return {document, earlier};
}

// The element of the dashboard's page that carries the days its first view
// draws. The page's file holds it empty; each answer of the page fills it.
const QByteArray firstDaysElement = QByteArrayLiteral("<script type=\"application/json\" id=\"first-days\"></script>");

// The first day of the month before the one of the counting day at `now`
// (a day runs from 07:00 to 06:59): enough for a day, the week so far and
// the week before it, or this month and the last.
QString recentSince(const QDateTime &now)
{
    const QDate day = now.time().hour() < 7 ? now.date().addDays(-1) : now.date();
    return QDate(day.year(), day.month(), 1).addMonths(-1).toString(Qt::ISODate);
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
        {u"POST", u"/backups/merge", &Router::mergeBackup, Caller::ownOrigin, backupName},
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
        if (file.error() == QFileDevice::NoError) {
            if (const qsizetype at = page.indexOf(firstDaysElement); at >= 0)
                page.insert(at + firstDaysElement.indexOf("</script>"), firstDays());
            return Response{QByteArrayLiteral("200 OK"), HttpMessage::htmlType, page};
        }
    }
    return Response{QByteArrayLiteral("404 Not Found"), HttpMessage::htmlType,
            L(QStringLiteral("Tableau de bord introuvable"), QStringLiteral("Dashboard not found")).toUtf8()};
}

// What the page draws its first view from, so that the week shows before the
// whole file is read: {"since": the first day kept, "earlier": whether answers
// before it were left out, "document": the data file with only the days from
// "since" on, in "days" and in the panel counters}. As the text of a script
// element: no "<" in it, so no note can end the element.
QByteArray Router::firstDays() const
{
    const QString since = recentSince(m_now());
    const auto [document, earlier] = recentPart(m_store.readBytes().value_or(QByteArrayLiteral("{}")), since);
    return QJsonDocument(QJsonObject{{QStringLiteral("since"), since}, {QStringLiteral("earlier"), earlier},
                                     {QStringLiteral("document"), document}})
        .toJson(QJsonDocument::Compact).replace('<', "\\u003c");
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
// a copy that is not a document, and a file the sync set aside says why in
// "aside". The page shows the folder, so that the copies can be found
// without Quira.
std::optional<Response> Router::backupList(const Request &) const
{
    const Backups backups = m_store.backups();
    QList<Backups::Entry> entries = backups.list() + backups.asideList();
    std::stable_sort(entries.begin(), entries.end(), [](const Backups::Entry &a, const Backups::Entry &b) { return a.taken > b.taken; });
    QJsonArray list;
    for (const Backups::Entry &e : entries) {
        QJsonObject entry{{QStringLiteral("name"), e.name},
                          {QStringLiteral("taken"), e.taken.toString(Qt::ISODate)},
                          {QStringLiteral("answers"), e.answers < 0 ? QJsonValue() : QJsonValue(e.answers)},
                          {QStringLiteral("days"), e.days < 0 ? QJsonValue() : QJsonValue(e.days)},
                          {QStringLiteral("bytes"), e.documentBytes}};
        if (!e.aside.isEmpty())
            entry.insert(QStringLiteral("aside"), e.aside);
        list.append(entry);
    }
    return jsonResponse("200 OK", {{QStringLiteral("folder"), QDir::toNativeSeparators(m_store.backupDirectory())},
                                   {QStringLiteral("backups"), list}});
}

// The body: {"name": a name from the list}.
std::optional<Response> Router::restoreBackup(const Request &request) const
{
    const QString name = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("name")).toString();
    if (!Backups::isListedName(name))
        return refused(QStringLiteral("\"name\" must name a backup from /backups.json"));
    const QString problem = m_store.restoreBackup(name);
    if (!problem.isEmpty())
        return refused(problem);
    if (m_hooks.planifier)
        m_hooks.planifier();
    return emptyResponse("204 No Content");
}

// The body: {"name": a name from the list}. The backup's answers join the
// data file's, which keeps its own where both have a half hour, its
// categories' names and colours and its "meta"; nothing is removed.
std::optional<Response> Router::mergeBackup(const Request &request) const
{
    const QString name = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("name")).toString();
    if (!Backups::isListedName(name))
        return refused(QStringLiteral("\"name\" must name a backup from /backups.json"));
    const std::variant<QByteArray, QString> loaded = m_store.backups().load(name);
    if (const auto *problem = std::get_if<QString>(&loaded))
        return refused(QStringLiteral("cannot read the backup %1: %2").arg(name, *problem));
    const QJsonDocument copy = DataDocument::parse(std::get<QByteArray>(loaded));
    if (!copy.isObject())
        return refused(QStringLiteral("the backup %1 does not hold a JSON object").arg(name));
    if (const std::optional<QString> problem = DataDocument::formProblem(copy.object()))
        return refused(QStringLiteral("the backup %1 is refused: %2").arg(name, *problem));
    const std::optional<QByteArray> bytes = m_store.readBytes();
    const QJsonDocument current = bytes ? DataDocument::parse(*bytes) : QJsonDocument();
    if (!current.isObject())
        return refused(QStringLiteral("the data file cannot be read"));
    if (!m_hooks.mergeBack)
        return emptyResponse("503 Service Unavailable");
    const QJsonObject merged = m_hooks.mergeBack(copy.object(), current.object());
    if (merged == current.object())
        return emptyResponse("204 No Content");
    if (!m_store.replaceDocument(DataDocument::serialize(merged)))
        return emptyResponse("500 Internal Server Error");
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
