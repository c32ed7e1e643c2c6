/*
 * Runs a small HTTP server on the loopback address that answers like the hosted auth and REST
 * layers, so the sync and sign-in code can be tested against it. onReadable buffers a socket until
 * one whole request has arrived, records it in `requests`, and gets a response from `script` if
 * that returns one, else from answer(). The response is sent at once or after its delay. answer()
 * routes by method and path to handlers that share the maps of users, access and refresh tokens,
 * rows, each user's change log and pending PKCE flows. Tests seed that state with addUser, setRow
 * and editRow, and read back the requests and byte and concurrency counters.
 */
#include "StandInBackend.h"

#include "store/DocumentChanges.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>

static QByteArray json(const QJsonValue &value)
{
    // A value that is neither an array nor an object is written as an empty object.
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

static BackendResponse error(int status, const QJsonObject &body)
{
    return {status, json(body)};
}

static QString randomToken(const char *prefix)
{
    // Two random 64-bit numbers in base 36 after the prefix make tokens like "at-…" that are
    // practically never repeated.
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::global()->generate64(), 36)
        + QString::number(QRandomGenerator::global()->generate64(), 36);
}

StandInBackend::StandInBackend(QByteArray apiKey, QObject *parent)
    : QObject(parent), m_apiKey(std::move(apiKey))
{
    connect(&m_server, &QTcpServer::newConnection, this, &StandInBackend::onConnection);
}

bool StandInBackend::listen(quint16 port)
{
    // It listens only on the loopback interface. Port 0 lets the system choose, and url() reports
    // whichever port is bound.
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString StandInBackend::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void StandInBackend::addUser(const QString &email, const QString &password, const QString &id, bool withEmail)
{
    m_users.insert(email, {password, id, withEmail});
}

QString StandInBackend::issueRefreshToken(const QString &userId)
{
    const QString token = randomToken("rt-");
    m_refreshTokens.insert(token, userId);
    return token;
}

QString StandInBackend::issueAccessToken(const QString &userId)
{
    const QString token = randomToken("at-");
    m_accessTokens.insert(token, userId);
    return token;
}

void StandInBackend::setRow(const QString &userId, const QJsonValue &contenu, const QString &updatedAt)
{
    m_rows.insert(userId, {contenu, updatedAt});
    // A seeded row gets a log entry with no change id and an undefined change list. changesSince
    // therefore answers with the whole content for any client older than it.
    m_log[userId].append({updatedAt, {}, QJsonValue::Undefined});
}

void StandInBackend::writeRow(const QString &userId, const QJsonValue &contenu, const QString &changeId, const QJsonValue &changes)
{
    // Every write gets a fresh, strictly later version from nextVersion().
    const QString version = nextVersion();
    m_rows.insert(userId, {contenu, version});
    QList<LogEntry> &log = m_log[userId];
    log.append({version, changeId, changes});
    // Only the newest logKept entries are kept. Older change ids can then be applied again, and
    // clients behind the window get the whole content.
    while (log.size() > logKept)
        log.removeFirst();
}

std::optional<BackendRow> StandInBackend::row(const QString &userId) const
{
    const auto it = m_rows.constFind(userId);
    if (it == m_rows.cend())
        return std::nullopt;
    return *it;
}

QList<BackendRequest> StandInBackend::requestsTo(const QString &pathPrefix, const QByteArray &method) const
{
    QList<BackendRequest> found;
    for (const BackendRequest &r : requests) {
        // The prefix is matched against the full target, query included. An empty method matches
        // any method.
        if (r.target.startsWith(pathPrefix) && (method.isEmpty() || r.method == method))
            found.append(r);
    }
    return found;
}

void StandInBackend::onConnection()
{
    // The loop drains every pending connection, not just one per signal.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The buffer entry is dropped when the socket is destroyed, so a later socket at the same
        // address starts with an empty buffer.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void StandInBackend::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Nothing is parsed until the blank line ending the headers has arrived. Later readyRead
    // signals add to the same buffer.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    BackendRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // A request line without a target makes the socket abort without an answer.
    if (requestLine.size() < 2)
        return socket->abort();
    request.method = requestLine[0];
    request.target = QString::fromUtf8(requestLine[1]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Header names are lower-cased so header() lookups ignore case. Lines without a colon are
        // skipped.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable Content-Length counts as 0.
    const qsizetype length = request.header("content-length").toLongLong();
    // The handler waits until the whole body is buffered. For example, with headers ending at 100
    // and length 20, it needs 124 bytes.
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    bytesReceived += headEnd + 4 + length;
    // The buffer is cleared after one request, so any bytes past the body are dropped. Every
    // answer closes the connection anyway.
    buffer.clear();

    requests.append(request);
    ++m_open;
    // m_open counts requests taken but not yet sent, so maxOpenRequests records the most that were
    // waiting at once.
    maxOpenRequests = std::max(maxOpenRequests, m_open);
    Q_EMIT requestReceived();

    BackendResponse response;
    if (const auto scripted = script ? script(request) : std::nullopt)
        response = *scripted;
    else
        response = answer(request);
    // An unanswered request leaves m_open raised and the socket open until the client gives up.
    if (response.neverAnswer)
        return;
    // Every answer to a request carrying an Origin, preflights included, is marked readable by any
    // origin.
    if (!request.header("origin").isEmpty())
        response.headers.insert("Access-Control-Allow-Origin", "*");
    // The QPointer lets a delayed send notice that the client has already disconnected and the
    // socket was deleted.
    QPointer<QTcpSocket> guarded(socket);
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, this, [this, guarded, response] { send(guarded, response); });
    else
        send(guarded, response);
}

void StandInBackend::send(QPointer<QTcpSocket> socket, const BackendResponse &response)
{
    // The open count drops even when the socket is gone, so it matches the increment in
    // onReadable.
    --m_open;
    if (!socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Stand-in\r\n";
    head += "Content-Type: application/json\r\nConnection: close\r\n";
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
        head += it.key() + ": " + it.value() + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    // A cut answer counts only the half of the body that is actually written.
    bytesSent += head.size() + (response.cutMidAnswer ? response.body.size() / 2 : response.body.size());
    if (response.cutMidAnswer) {
        // The head still announces the full Content-Length. The client gets half the body and then
        // a reset connection.
        socket->write(head + response.body.left(response.body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}

// The gateway in front of the hosted auth and REST layers answers a
// preflight itself (any origin, every method, the headers asked for) and
// marks every answer to a page of another origin as readable by it.
static std::optional<BackendResponse> preflight(const BackendRequest &request)
{
    // Only a real preflight qualifies: OPTIONS with both Origin and Access-Control-Request-Method.
    // Any other OPTIONS request goes on to normal routing.
    if (request.method != "OPTIONS" || request.header("origin").isEmpty() || request.header("access-control-request-method").isEmpty())
        return std::nullopt;
    BackendResponse response{200, {}};
    response.headers = {{"Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS,TRACE,CONNECT"}};
    // The requested headers are echoed back as allowed, whatever they are.
    if (const QByteArray asked = request.header("access-control-request-headers"); !asked.isEmpty())
        response.headers.insert("Access-Control-Allow-Headers", asked);
    return response;
}

BackendResponse StandInBackend::answer(const BackendRequest &request)
{
    if (auto allowed = preflight(request))
        return *allowed;
    const QString path = request.path();
    // The browser opens the sign-in page: it has no key to show.
    if (request.method == "GET" && path == "/auth/v1/authorize")
        return authorize(request);
    // Every route below this check needs the exact API key in the apikey header. A wrong key gets
    // 401 before any token is looked at.
    if (request.header("apikey") != m_apiKey)
        return error(401, {{"message", "No API key found in request"}});
    // The token endpoint picks its flow from the grant_type query item. An unknown grant falls
    // through to 404.
    const QString grant = QUrlQuery(QUrl(request.target).query()).queryItemValue("grant_type");
    if (request.method == "POST" && path == "/auth/v1/token" && grant == "password")
        return signIn(request);
    if (request.method == "POST" && path == "/auth/v1/token" && grant == "refresh_token")
        return refresh(request);
    if (request.method == "POST" && path == "/auth/v1/token" && grant == "pkce")
        return exchangeCode(request);
    if (request.method == "GET" && path == "/auth/v1/user")
        return lookUpUser(request);
    if (request.method == "POST" && path == "/auth/v1/logout")
        return signOut(request);
    if (request.method == "GET" && path == "/rest/v1/donnees")
        return readRows(request);
    if (request.method == "POST" && path == "/rest/v1/donnees")
        return insertRow(request);
    if (request.method == "PATCH" && path == "/rest/v1/donnees")
        return updateRows(request);
    if (request.method == "POST" && path == "/rest/v1/rpc/apply_changes")
        return applyChanges(request);
    if ((request.method == "POST" || request.method == "GET") && path == "/rest/v1/rpc/changes_since")
        return changesSince(request);
    return error(404, {{"message", "no route"}});
}

QString StandInBackend::emailOf(const QString &userId) const
{
    // Users are keyed by email, so looking one up by id scans them all. An id with no user, or a
    // user added without email, gives empty.
    for (auto it = m_users.cbegin(); it != m_users.cend(); ++it) {
        if (it->id == userId)
            return it->withEmail ? it.key() : QString();
    }
    return {};
}

QByteArray StandInBackend::sessionBody(const QString &userId)
{
    QJsonObject user{{"id", userId}, {"aud", "authenticated"}};
    if (const QString email = emailOf(userId); !email.isEmpty())
        user.insert("email", email);
    // Each call issues new access and refresh tokens. expires_in appears only when expiresIn is
    // set.
    QJsonObject body{{"access_token", issueAccessToken(userId)}, {"token_type", "bearer"}, {"user", user}};
    if (expiresIn)
        body.insert("expires_in", *expiresIn);
    body.insert("refresh_token", issueRefreshToken(userId));
    return json(body);
}

BackendResponse StandInBackend::signIn(const BackendRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto user = m_users.constFind(body.value("email").toString());
    if (user == m_users.cend() || user->password != body.value("password").toString())
        return error(400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
    // An unknown email and a wrong password get the same 400.
    return {200, sessionBody(user->id)};
}

BackendResponse StandInBackend::refresh(const BackendRequest &request)
{
    const QString token = QJsonDocument::fromJson(request.body).object().value("refresh_token").toString();
    const auto known = m_refreshTokens.constFind(token);
    if (known == m_refreshTokens.cend())
        return error(400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
    const QString userId = *known;
    // sessionBody has already issued a new refresh token and a new access token for the user.
    QJsonObject body = QJsonDocument::fromJson(sessionBody(userId)).object();
    if (rotateRefreshTokens) {
        // With rotation, the presented token stops working and the new one is returned.
        m_refreshTokens.remove(token);
    } else {
        // Without rotation, the newly issued token is withdrawn and left out of the answer, so the
        // presented one keeps working.
        m_refreshTokens.remove(body.value("refresh_token").toString());
        body.remove("refresh_token");
    }
    return {200, json(body)};
}

std::optional<QString> StandInBackend::userOfBearer(const BackendRequest &request) const
{
    const QByteArray authorization = request.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // The token is whatever follows the seven characters of "Bearer ".
    const auto user = m_accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
    if (user == m_accessTokens.cend())
        return std::nullopt;
    return *user;
}

BackendResponse StandInBackend::lookUpUser(const BackendRequest &request)
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"msg", "invalid JWT"}});
    QJsonObject user{{"id", *userId}, {"aud", "authenticated"}};
    if (const QString email = emailOf(*userId); !email.isEmpty())
        user.insert("email", email);
    return {200, json(user)};
}

// Signing out ends the session: its access token and the user's refresh
// tokens stop working.
BackendResponse StandInBackend::signOut(const BackendRequest &request)
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"msg", "invalid JWT"}});
    // Only the presented access token is removed, but every refresh token of the user is removed.
    m_accessTokens.remove(QString::fromUtf8(request.header("authorization").mid(7)));
    m_refreshTokens.removeIf([&](const auto &token) { return token.value() == *userId; });
    return {204, {}};
}

// The authentication service's errors: {"code": status, "error_code", "msg"}.
static BackendResponse authError(int status, const char *errorCode, const QString &message)
{
    return error(status, {{"code", status}, {"error_code", errorCode}, {"msg", message}});
}

// The provider's page and its return collapse into one step: the user is
// signed in with Google at once. As the service does, a challenge makes it a
// PKCE flow, whose return carries only a one-time code in the query; without
// one, the tokens come in the fragment.
BackendResponse StandInBackend::authorize(const BackendRequest &request)
{
    const QUrlQuery query(QUrl(request.target).query());
    // Only the "google" provider is accepted.
    if (query.queryItemValue("provider") != "google")
        return authError(400, "validation_failed", "Unsupported provider: Provider could not be found");
    const QString challenge = query.queryItemValue("code_challenge", QUrl::FullyDecoded);
    const QString method = query.queryItemValue("code_challenge_method", QUrl::FullyDecoded).toLower();
    // A challenge and a method must be given together or not at all.
    if (challenge.isEmpty() != method.isEmpty())
        return authError(400, "validation_failed", "PKCE flow requires code_challenge_method and code_challenge");
    // Each check applies only when a challenge is given. The length must be 43 to 128 characters,
    // from the allowed characters only. The method, lower-cased, must be "s256" or "plain".
    if (!challenge.isEmpty() && (challenge.size() < 43 || challenge.size() > 128))
        return authError(400, "validation_failed", "code challenge has to be between 43 and 128 characters");
    if (!challenge.isEmpty() && !QRegularExpression("^[a-zA-Z._~0-9-]+$").match(challenge).hasMatch())
        return authError(400, "validation_failed", "code challenge can only contain alphanumeric characters, hyphens, periods, underscores and tildes");
    if (!challenge.isEmpty() && method != "s256" && method != "plain")
        return authError(400, "validation_failed", QStringLiteral("unsupported code_challenge method \"%1\"").arg(method));

    QUrl back(query.queryItemValue("redirect_to", QUrl::FullyDecoded));
    const bool allowed = std::any_of(redirectAllowList.cbegin(), redirectAllowList.cend(), [&](const QString &pattern) {
        return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(back.toString()).hasMatch();
    });
    // A redirect_to matching no wildcard pattern in redirectAllowList, or none at all, sends the
    // browser to siteUrl.
    if (!allowed)
        back = QUrl(siteUrl);
    // An empty googleUserId stands for a user who refused, and the error goes in the fragment.
    if (googleUserId.isEmpty()) {
        back.setFragment("error=access_denied&error_description=" + QString::fromLatin1(QUrl::toPercentEncoding("The user denied access")));
    } else if (!challenge.isEmpty()) {
        const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The flow remembers the user, the challenge, its method and the time it started, under a
        // fresh UUID that serves as the one-time code.
        m_flows.insert(code, {googleUserId, challenge, method, QDateTime::currentDateTimeUtc()});
        QUrlQuery returned(back);
        returned.addQueryItem("code", code);
        back.setQuery(returned);
    } else {
        const QJsonObject session = QJsonDocument::fromJson(sessionBody(googleUserId)).object();
        QUrlQuery fragment;
        // When expiresIn is unset, the expires_in item is still present, with an empty value.
        for (const char *key : {"access_token", "expires_in", "refresh_token", "token_type"})
            fragment.addQueryItem(key, session.value(key).toVariant().toString());
        back.setFragment(fragment.toString(QUrl::FullyEncoded));
    }
    BackendResponse redirect{302, {}};
    redirect.headers.insert("Location", back.toEncoded());
    return redirect;
}

// A code is good once, within its expiry, and only with the verifier whose
// challenge opened its flow; a wrong verifier leaves it waiting.
BackendResponse StandInBackend::exchangeCode(const BackendRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString code = body.value("auth_code").toString();
    const QString verifier = body.value("code_verifier").toString();
    if (code.isEmpty() || verifier.isEmpty())
        return authError(400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty");
    const auto flow = m_flows.constFind(code);
    if (flow == m_flows.cend())
        return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // A flow expires flowStateExpiry seconds after it started. An expired flow is refused but not
    // removed.
    if (QDateTime::currentDateTimeUtc() > flow->createdAt.addSecs(flowStateExpiry.count()))
        return authError(422, "flow_state_expired", "invalid flow state, flow state has expired");
    // For "s256", the verifier's SHA-256 is encoded in URL-safe base64 without padding and
    // compared with the challenge. For "plain", the verifier is compared as it is.
    const QByteArray shown = flow->method == "s256"
        ? QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        : verifier.toUtf8();
    if (shown != flow->challenge.toUtf8())
        return authError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    const QString userId = flow->userId;
    // The flow is erased only on success, so a code works once.
    m_flows.erase(flow);
    return {200, sessionBody(userId)};
}

QUrl StandInBackend::browseSignInPage(const QUrl &signInPage)
{
    // Only the path and query of the page are kept, as a browser's request line would carry them.
    BackendRequest request{"GET", QString::fromUtf8(signInPage.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)), {}, {}};
    requests.append(request);
    // This answer bypasses the network, `script` and the API-key check. It is recorded in
    // `requests` like a real one.
    const BackendResponse response = answer(request);
    if (response.status != 302)
        return {};
    return QUrl::fromEncoded(response.headers.value("Location"));
}

// A timestamp as PostgreSQL reads it, in microseconds since the epoch:
// "T" or a space, up to six decimals, "Z", an offset or nothing (UTC here).
static std::optional<qint64> timestamp(const QString &text)
{
    const QRegularExpressionMatch m = QRegularExpression(
        "^(\\d{4}-\\d\\d-\\d\\d)[T ](\\d\\d:\\d\\d:\\d\\d)(\\.\\d{1,6})?(Z|[+-]\\d\\d(:?\\d\\d)?)?$").match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The date and time are read as UTC, and the offset is subtracted afterwards.
    QDateTime at = QDateTime::fromString(m.captured(1) + "T" + m.captured(2), Qt::ISODate);
    at.setTimeZone(QTimeZone::utc());
    if (!at.isValid())
        return std::nullopt;
    const QString zone = m.captured(4);
    int offset = 0;
    if (!zone.isEmpty() && zone != "Z") {
        const QString digits = zone.mid(1).remove(':');
        // For "-01:30", the digits are "0130", giving (1*60+30)*60 = 5400 seconds, negated to
        // -5400. Subtracting it moves the instant 5400 seconds later.
        offset = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60 * (zone.startsWith('-') ? -1 : 1);
    }
    // Decimals are padded to microseconds, so ".25" gives 250000.
    const qint64 fraction = m.captured(3).isEmpty() ? 0 : m.captured(3).mid(1).leftJustified(6, '0').toLongLong();
    return (at.toSecsSinceEpoch() - offset) * 1000000 + fraction;
}

// The rows of `userId` (the only ones its token sees) that pass the
// request's `col=eq.value` filters; nothing when a filter cannot be read.
std::optional<QList<QString>> StandInBackend::filteredRows(const BackendRequest &request, const QString &userId) const
{
    QList<QString> matching;
    // A caller without a row gets an empty list, and the filters are not even checked.
    if (!m_rows.contains(userId))
        return matching;
    const BackendRow &stored = m_rows[userId];
    for (const auto &[column, condition] : QUrlQuery(QUrl(request.target).query()).queryItems(QUrl::FullyDecoded)) {
        // select and on_conflict shape the answer rather than filter it, so they are skipped.
        if (column == "select" || column == "on_conflict")
            continue;
        // Any operator other than eq makes the whole filter unreadable.
        if (!condition.startsWith("eq."))
            return std::nullopt;
        const QString wanted = condition.mid(3);
        if (column == "user_id") {
            // A user_id filter naming someone else matches nothing, because the token sees only
            // its own row.
            if (wanted != userId)
                return matching;
        } else if (column == "updated_at") {
            // Versions are compared as instants, so "…Z" and "…+00:00" spellings of the same
            // moment match.
            const auto want = timestamp(wanted), have = timestamp(stored.updatedAt);
            if (!want)
                return std::nullopt;
            if (!have || *want != *have)
                return matching;
        } else {
            // Any other column makes the filter unreadable, and callers answer that with
            // badFilter().
            return std::nullopt;
        }
    }
    matching.append(userId);
    return matching;
}

QJsonObject StandInBackend::selected(const BackendRequest &request, const QString &userId) const
{
    // With no select item, the split gives one empty name, so the row comes back as an empty
    // object.
    const QStringList columns = QUrlQuery(QUrl(request.target).query()).queryItemValue("select").split(',');
    const BackendRow &stored = m_rows[userId];
    QJsonObject row;
    if (columns.contains("user_id") || columns.contains("*"))
        row.insert("user_id", userId);
    if (columns.contains("contenu") || columns.contains("*"))
        row.insert("contenu", stored.contenu);
    if (columns.contains("updated_at") || columns.contains("*"))
        row.insert("updated_at", stored.updatedAt);
    return row;
}

static BackendResponse badFilter()
{
    return error(400, {{"code", "PGRST100"}, {"message", "\"failed to parse filter\""}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}});
}

static bool wantsRepresentation(const BackendRequest &request)
{
    return request.header("prefer").contains("return=representation");
}

std::variant<QList<QString>, BackendResponse> StandInBackend::rowsFor(const BackendRequest &request) const
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    const auto matching = filteredRows(request, *userId);
    if (!matching)
        return badFilter();
    return *matching;
}

BackendResponse StandInBackend::readRows(const BackendRequest &request)
{
    const auto matching = rowsFor(request);
    if (const auto *refused = std::get_if<BackendResponse>(&matching))
        return *refused;
    QJsonArray rows;
    for (const QString &user : std::get<QList<QString>>(matching))
        rows.append(selected(request, user));
    return {200, json(rows)};
}

BackendResponse StandInBackend::insertRow(const BackendRequest &request)
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (body.value("user_id").toString() != *userId)
        return error(403, {{"code", "42501"}, {"message", "new row violates row-level security policy for table \"donnees\""}});
    const QByteArray prefer = request.header("prefer");
    if (m_rows.contains(*userId)) {
        // With ignore-duplicates, an existing row is left alone and 201 is returned with no rows.
        if (prefer.contains("resolution=ignore-duplicates"))
            return {201, wantsRepresentation(request) ? QByteArray("[]") : QByteArray()};
        // Only merge-duplicates lets an existing row be overwritten. Without either preference, a
        // second insert gets 409.
        if (!prefer.contains("resolution=merge-duplicates"))
            return error(409, {{"code", "23505"},
                               {"message", "duplicate key value violates unique constraint \"donnees_pkey\""},
                               {"details", QStringLiteral("Key (user_id)=(%1) already exists.").arg(*userId)},
                               {"hint", QJsonValue::Null}});
    }
    writeRow(*userId, body.value("contenu"));
    return {201, wantsRepresentation(request) ? json(QJsonArray{selected(request, *userId)}) : QByteArray()};
}

BackendResponse StandInBackend::updateRows(const BackendRequest &request)
{
    const auto matching = rowsFor(request);
    if (const auto *refused = std::get_if<BackendResponse>(&matching))
        return *refused;
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QJsonArray rows;
    for (const QString &user : std::get<QList<QString>>(matching)) {
        // A PATCH without "contenu" keeps the content but still writes it, so the version moves
        // on.
        writeRow(user, body.contains("contenu") ? body.value("contenu") : m_rows[user].contenu);
        rows.append(selected(request, user));
    }
    // The updated rows are returned only when the client asks for a representation.
    if (!wantsRepresentation(request))
        return {204, {}};
    return {200, json(rows)};
}

void StandInBackend::editRow(const QString &userId, const std::function<void(QJsonObject &)> &edit)
{
    // A user without a row starts from an empty object, and writeRow then creates the row.
    QJsonObject contenu = m_rows.value(userId).contenu.toObject();
    edit(contenu);
    writeRow(userId, contenu);
}

static BackendResponse missingFunction(const QString &name, const QString &parameters)
{
    return error(404, {{"code", "PGRST202"},
                       {"details", QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single unnamed "
                                                  "json/jsonb parameter, but no matches were found in the schema cache.")
                                       .arg(name, parameters)},
                       {"hint", QJsonValue::Null},
                       {"message", QStringLiteral("Could not find the function public.%1(%2) in the schema cache").arg(name, parameters)}});
}

BackendResponse StandInBackend::applyChanges(const BackendRequest &request)
{
    // With changeLog off, both change functions answer as if they did not exist.
    if (!changeLog)
        return missingFunction("apply_changes", "change_id, changes, expected_version");
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString changeId = body.value("change_id").toString();
    if (changeId.isEmpty())
        return error(400, {{"code", "22023"}, {"message", "a change list needs its id"}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}});
    // A change id still in the kept log is not applied again. The answer repeats its version and
    // sets "repeated".
    for (const LogEntry &entry : std::as_const(m_log[*userId])) {
        if (entry.changeId == changeId)
            return {200, json(QJsonObject{{"updated_at", entry.version}, {"applied", true}, {"repeated", true}})};
    }
    // Without a row there is nothing to change. applied is false and updated_at is null.
    if (!m_rows.contains(*userId))
        return {200, json(QJsonObject{{"updated_at", QJsonValue::Null}, {"applied", false}})};
    const BackendRow &row = m_rows[*userId];
    const auto expected = timestamp(body.value("expected_version").toString()), current = timestamp(row.updatedAt);
    // The change applies only if expected_version names the current version as an instant.
    // Otherwise the answer is applied false with the current version, so the client can catch up.
    if (!expected || !current || *expected != *current)
        return {200, json(QJsonObject{{"updated_at", row.updatedAt}, {"applied", false}})};
    const auto parsed = DocumentChanges::parse(body.value("changes"));
    QJsonObject document = row.contenu.toObject();
    // A parse failure and an apply failure both give a 400 with the message. On failure the row is
    // not written.
    QString problem = std::holds_alternative<QString>(parsed) ? std::get<QString>(parsed) : QString();
    if (problem.isEmpty())
        problem = DocumentChanges::apply(document, std::get<QList<DocumentChanges::Change>>(parsed)).error;
    if (!problem.isEmpty())
        return error(400, {{"code", "22023"}, {"message", problem}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}});
    // The change id and its list go into the log, so later changesSince calls can replay them.
    writeRow(*userId, document, changeId, body.value("changes"));
    return {200, json(QJsonObject{{"updated_at", m_rows[*userId].updatedAt}, {"applied", true}})};
}

BackendResponse StandInBackend::changesSince(const BackendRequest &request)
{
    if (!changeLog)
        return missingFunction("changes_since", "since");
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    // A user without a row gets a JSON null body.
    if (!m_rows.contains(*userId))
        return {200, "null"};
    const BackendRow &row = m_rows[*userId];
    // Its argument in the body (POST) or the query (GET), as the REST layer takes either for a function that only reads.
    const QString sinceText = request.method == "GET"
        ? QUrlQuery(QUrl(request.target).query()).queryItemValue("since", QUrl::FullyDecoded)
        : QJsonDocument::fromJson(request.body).object().value("since").toString();
    const auto since = timestamp(sinceText);
    // A client already at the current version gets an empty change list.
    if (since && since == timestamp(row.updatedAt))
        return {200, json(QJsonObject{{"updated_at", row.updatedAt}, {"changes", QJsonArray()}})};
    const QList<LogEntry> &log = m_log[*userId];
    qsizetype from = -1;
    // The last log entry whose version equals `since` marks where the client is. An unreadable
    // `since`, or one not in the log, leaves `from` at -1.
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (since && timestamp(log[i].version) == since)
            from = i;
    }
    QJsonArray lists;
    bool whole = from < 0;
    // With versions v1, v2 and v3 in the log and `since` at v1, the lists of v2 and v3 are
    // returned. Any entry on the way without a list switches to the whole content.
    for (qsizetype i = from + 1; i < log.size() && !whole; ++i) {
        whole = log[i].changes.isUndefined();
        lists.append(log[i].changes);
    }
    // The whole content is sent when the client's version is unknown or a write without a change
    // list followed it.
    if (whole)
        return {200, json(QJsonObject{{"updated_at", row.updatedAt}, {"contenu", row.contenu}})};
    return {200, json(QJsonObject{{"updated_at", row.updatedAt}, {"changes", lists}})};
}

QString StandInBackend::nextVersion()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Versions advance at least one microsecond per call. Two calls in the same millisecond give
    // .123000 and then .123001.
    m_lastVersionMicros = std::max(now.toMSecsSinceEpoch() * 1000, m_lastVersionMicros + 1);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(m_lastVersionMicros / 1000, QTimeZone::utc());
    // QDateTime keeps only milliseconds, so the last three microsecond digits are appended by hand
    // to the "zzz" field.
    return at.toString("yyyy-MM-ddTHH:mm:ss.zzz") + QStringLiteral("%1").arg(m_lastVersionMicros % 1000, 3, 10, QLatin1Char('0'))
        + "+00:00";
}
