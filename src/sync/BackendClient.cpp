/*
 * Sends each backend request through one Qt network manager and hands its answer, read whole into
 * a BackendReply, to the caller's handler. Every request starts from requete, which sets the base
 * address, transfer time-out, no caching, HTTP/1.1 and the publishable key. userRequest adds the
 * access token on top, and postJson adds a JSON content type before posting. whenAnswered waits
 * for the reply's finished signal and passes readReply's result on. None of these methods
 * interprets the body; that is left to the handlers.
 */
#include "sync/BackendClient.h"

#include "sync/AuthRules.h"
#include "sync/SyncRules.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <utility>

namespace {

const QString kPasswordTokenPath = QStringLiteral("/auth/v1/token?grant_type=password");
const QString kRefreshTokenPath = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
const QString kCodeTokenPath = QStringLiteral("/auth/v1/token?grant_type=pkce");
const QString kVersionPath = QStringLiteral("/rest/v1/donnees?select=updated_at");
const QString kRowPath = QStringLiteral("/rest/v1/donnees?select=contenu,updated_at");
const QString kInsertPath = QStringLiteral("/rest/v1/donnees?on_conflict=user_id&select=updated_at");
// The %1 is filled by updateRow with SyncRules::conditionalWriteQuery for the user and the version
// read.
const QString kUpdatePath = QStringLiteral("/rest/v1/donnees?%1&select=updated_at");

BackendReply readReply(QNetworkReply *reply)
{
    // The status attribute is invalid when no HTTP answer arrived at all, as when the connection
    // failed. Qt also reports 4xx and 5xx statuses as reply errors, so a 404 gives status 404 with
    // complete false.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply aborted by the time-out is closed and has nothing to read.
    return {status.isValid() ? std::optional(status.toInt()) : std::nullopt, reply->isOpen() ? reply->readAll() : QByteArray(),
            reply->error() == QNetworkReply::NoError};
}

// Runs `handler` with the answer once, then lets the reply go.
void whenAnswered(QNetworkReply *reply, QObject *context, BackendClient::Handler handler)
{
    // The connection is tied to `context`: once it is destroyed, the handler is never called.
    // deleteLater only schedules the deletion, so readReply can still read the reply within this
    // call.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, handler = std::move(handler)] {
        reply->deleteLater();
        handler(readReply(reply));
    });
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

BackendClient::BackendClient(QString baseURL, QString anonKey, std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL)), m_anonKey(std::move(anonKey)), m_timeout(timeout)
{
}

QNetworkRequest BackendClient::requete(const QString &path) const
{
    // m_baseURL has no trailing slash and every path starts with one, so plain concatenation gives
    // a single slash.
    QNetworkRequest request(QUrl(m_baseURL + path));
    // Qt's transfer time-out aborts the reply after that many milliseconds with no data moving,
    // not after a total duration.
    request.setTransferTimeout(int(m_timeout.count()));
    // Nothing is read from or saved to a cache, so every version or row comes from the backend
    // itself.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    return request;
}

QNetworkRequest BackendClient::userRequest(const QString &path, const QString &accessToken) const
{
    QNetworkRequest request = requete(path);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    return request;
}

QNetworkReply *BackendClient::postJson(QNetworkRequest request, const QByteArray &body)
{
    // The request is taken by copy, so setting the header here leaves the caller's request
    // unchanged.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return m_network.post(request, body);
}

void BackendClient::signInWithPassword(const QString &email, const QString &password, QObject *context, Handler handler)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    whenAnswered(postJson(requete(kPasswordTokenPath), compact(body)), context, std::move(handler));
}

void BackendClient::refresh(const QString &refreshToken, QObject *context, Handler handler)
{
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    whenAnswered(postJson(requete(kRefreshTokenPath), compact(body)), context, std::move(handler));
}

void BackendClient::exchangeCode(const QString &authCode, const QString &codeVerifier, QObject *context, Handler handler)
{
    const QJsonObject body{{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), codeVerifier}};
    whenAnswered(postJson(requete(kCodeTokenPath), compact(body)), context, std::move(handler));
}

QUrl BackendClient::googleSignInPage(quint16 returnPort, const QString &challenge) const
{
    // In strict mode, an address with invalid characters gives an invalid QUrl rather than a
    // silently corrected one.
    return QUrl(AuthRules::googleSignInAddress(m_baseURL, returnPort, challenge), QUrl::StrictMode);
}

void BackendClient::readVersion(const QString &accessToken, QObject *context, Handler handler)
{
    whenAnswered(m_network.get(userRequest(kVersionPath, accessToken)), context, std::move(handler));
}

void BackendClient::readRow(const QString &accessToken, QObject *context, Handler handler)
{
    whenAnswered(m_network.get(userRequest(kRowPath, accessToken)), context, std::move(handler));
}

void BackendClient::insertRow(const QString &accessToken, const QString &userId, const QJsonObject &content,
                              const QString &version, QObject *context, Handler handler)
{
    QNetworkRequest request = userRequest(kInsertPath, accessToken);
    // Together with on_conflict=user_id, ignore-duplicates makes the backend skip the insert when
    // a row for that user already exists, rather than overwrite it. return=representation sends
    // the stored row back.
    request.setRawHeader("Prefer", "resolution=ignore-duplicates,return=representation");
    whenAnswered(postJson(request, SyncRules::insertBody(userId, content, version)), context, std::move(handler));
}

void BackendClient::updateRow(const QString &accessToken, const QString &userId, const QString &versionRead,
                              const QJsonObject &content, const QString &version, QObject *context, Handler handler)
{
    QNetworkRequest request = userRequest(kUpdatePath.arg(SyncRules::conditionalWriteQuery(userId, versionRead)), accessToken);
    // A PATCH goes through sendCustomRequest rather than postJson, so the JSON content type is set
    // here by hand.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Prefer", "return=representation");
    whenAnswered(m_network.sendCustomRequest(request, "PATCH", SyncRules::updateBody(content, version)), context, std::move(handler));
}

void BackendClient::applyChanges(const QString &accessToken, const QString &versionRead, const QString &changeId,
                                 const QJsonArray &changes, QObject *context, Handler handler)
{
    const QJsonObject body{{QStringLiteral("expected_version"), versionRead}, {QStringLiteral("change_id"), changeId},
                           {QStringLiteral("changes"), changes}};
    whenAnswered(postJson(userRequest(QStringLiteral("/rest/v1/rpc/apply_changes"), accessToken), compact(body)), context,
                 std::move(handler));
}

// The version is percent-encoded so that characters such as '+' or '&' reach the query unchanged,
// instead of being read as a space or a new parameter.
void BackendClient::changesSince(const QString &accessToken, const QString &version, QObject *context, Handler handler)
{
    // A function that only reads is called with GET: the check every minute stays small.
    const QString path = QStringLiteral("/rest/v1/rpc/changes_since?since=") + QString::fromLatin1(QUrl::toPercentEncoding(version));
    whenAnswered(m_network.get(userRequest(path, accessToken)), context, std::move(handler));
}
