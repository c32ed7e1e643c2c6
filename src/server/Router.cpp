#include "Router.h"

#include "DataDocument.h"
#include "Langue.h"
#include "QueryParameters.h"
#include "SignInPage.h"

#include <QFile>
#include <QJsonDocument>

using HttpMessage::Response;

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json");

Response emptyResponse(const char *status)
{
    return {QByteArray(status), HttpMessage::htmlType, {}};
}

}

Router::Router(DataStore store, QString dashboardFile)
    : m_store(std::move(store)), m_dashboardFile(std::move(dashboardFile))
{
}

Response Router::respond(const QString &method, const QString &path, const QString &query,
                         const QByteArray &body) const
{
    const bool get = method == QLatin1String("GET");
    if (get && (path == QLatin1String("/") || path == QLatin1String("/index.html")))
        return dashboardPage();
    if (get && path == QLatin1String("/data.json"))
        return dataFile();
    if (method == QLatin1String("PUT") && path == QLatin1String("/data.json"))
        return replaceDataFile(body);
    if (get && path == QLatin1String("/auth/google"))
        return {QByteArrayLiteral("200 OK"), HttpMessage::htmlType, SignInPage::html(estFrancais())};
    if (get && path == QLatin1String("/auth/google/jeton"))
        return tokenHandOver(query);
    return {QByteArrayLiteral("404 Not Found"), HttpMessage::htmlType, QByteArrayLiteral("Introuvable")};
}

Response Router::dashboardPage() const
{
    // Read on every request, so an edited page shows at the next reload.
    QFile file(m_dashboardFile);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray page = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return {QByteArrayLiteral("200 OK"), HttpMessage::htmlType, page};
    }
    return {QByteArrayLiteral("404 Not Found"), HttpMessage::htmlType,
            L(QStringLiteral("Tableau de bord introuvable"), QStringLiteral("Dashboard not found")).toUtf8()};
}

Response Router::dataFile() const
{
    return {QByteArrayLiteral("200 OK"), jsonType, m_store.readBytes().value_or(QByteArrayLiteral("{}"))};
}

Response Router::replaceDataFile(const QByteArray &body) const
{
    const QJsonDocument sent = QJsonDocument::fromJson(body);
    if (!sent.isObject())
        return emptyResponse("400 Bad Request");
    QJsonObject document = sent.object();
    if (!document.contains(QStringLiteral("categories")) || !document.contains(QStringLiteral("days")))
        return emptyResponse("400 Bad Request");

    // The panel counters are the application's own bookkeeping: the dashboard
    // never changes them in an existing file.
    if (const std::optional<QJsonValue> meta = m_store.storedMeta())
        document.insert(QStringLiteral("meta"), *meta);

    const QByteArray bytes = DataDocument::serialize(document);
    // A document that was not written is not reported as saved.
    if (bytes.isEmpty() || !m_store.replaceDocument(bytes))
        return emptyResponse("500 Internal Server Error");
    if (hooks.planifier)
        hooks.planifier();
    return emptyResponse("204 No Content");
}

Response Router::tokenHandOver(const QString &query) const
{
    const QHash<QString, QString> parameters = QueryParameters::parse(query);
    const QString access = parameters.value(QStringLiteral("access_token"));
    const QString refresh = parameters.value(QStringLiteral("refresh_token"));
    if (access.isEmpty() || refresh.isEmpty())
        return {QByteArrayLiteral("400 Bad Request"), HttpMessage::htmlType, QByteArrayLiteral("jetons manquants")};
    // Without an account nothing can take the tokens: the page must not show
    // a success.
    if (!hooks.terminerGoogle)
        return emptyResponse("503 Service Unavailable");
    // Tokens that arrive while no sign-in started from Quira awaits them come
    // from a page that sent the browser here on its own.
    if (!hooks.terminerGoogle(access, refresh))
        return {QByteArrayLiteral("403 Forbidden"), HttpMessage::htmlType, QByteArrayLiteral("aucune connexion Google en attente")};
    return {QByteArrayLiteral("200 OK"), QByteArrayLiteral("text/plain"), QByteArrayLiteral("ok")};
}
