#include "StandInBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

static QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

static BackendResponse error(int status, const QJsonObject &body)
{
    return {status, json(body)};
}

static QString randomToken(const char *prefix)
{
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
        if (r.target.startsWith(pathPrefix) && (method.isEmpty() || r.method == method))
            found.append(r);
    }
    return found;
}

void StandInBackend::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void StandInBackend::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    BackendRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return socket->abort();
    request.method = requestLine[0];
    request.target = QString::fromUtf8(requestLine[1]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.header("content-length").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();

    requests.append(request);
    ++m_open;
    maxOpenRequests = std::max(maxOpenRequests, m_open);
    Q_EMIT requestReceived();

    BackendResponse response;
    if (const auto scripted = script ? script(request) : std::nullopt)
        response = *scripted;
    else
        response = answer(request);
    if (response.neverAnswer)
        return;
    QPointer<QTcpSocket> guarded(socket);
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, this, [this, guarded, response] { send(guarded, response); });
    else
        send(guarded, response);
}

void StandInBackend::send(QPointer<QTcpSocket> socket, const BackendResponse &response)
{
    --m_open;
    if (!socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Stand-in\r\n";
    head += "Content-Type: application/json\r\nConnection: close\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    if (response.cutMidAnswer) {
        socket->write(head + response.body.left(response.body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}

BackendResponse StandInBackend::answer(const BackendRequest &request)
{
    if (request.header("apikey") != m_apiKey)
        return error(401, {{"message", "No API key found in request"}});
    const QString path = request.path();
    const QString grant = QUrlQuery(QUrl(request.target).query()).queryItemValue("grant_type");
    if (request.method == "POST" && path == "/auth/v1/token" && grant == "password")
        return signIn(request);
    if (request.method == "POST" && path == "/auth/v1/token" && grant == "refresh_token")
        return refresh(request);
    if (request.method == "GET" && path == "/auth/v1/user")
        return lookUpUser(request);
    if (request.method == "GET" && path == "/rest/v1/donnees")
        return readRows(request);
    if (request.method == "POST" && path == "/rest/v1/donnees")
        return upsertRow(request);
    return error(404, {{"message", "no route"}});
}

QString StandInBackend::emailOf(const QString &userId) const
{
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
    return {200, sessionBody(user->id)};
}

BackendResponse StandInBackend::refresh(const BackendRequest &request)
{
    const QString token = QJsonDocument::fromJson(request.body).object().value("refresh_token").toString();
    const auto known = m_refreshTokens.constFind(token);
    if (known == m_refreshTokens.cend())
        return error(400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
    const QString userId = *known;
    QJsonObject body = QJsonDocument::fromJson(sessionBody(userId)).object();
    if (rotateRefreshTokens) {
        m_refreshTokens.remove(token);
    } else {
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

BackendResponse StandInBackend::readRows(const BackendRequest &request)
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    const QStringList columns = QUrlQuery(QUrl(request.target).query()).queryItemValue("select").split(',');
    QJsonArray rows;
    if (const auto stored = row(*userId)) {
        QJsonObject selected;
        if (columns.contains("contenu"))
            selected.insert("contenu", stored->contenu);
        if (columns.contains("updated_at"))
            selected.insert("updated_at", stored->updatedAt);
        rows.append(selected);
    }
    return {200, json(rows)};
}

BackendResponse StandInBackend::upsertRow(const BackendRequest &request)
{
    const auto userId = userOfBearer(request);
    if (!userId)
        return error(401, {{"message", "JWT expired"}});
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (body.value("user_id").toString() != *userId)
        return error(403, {{"message", "new row violates row-level security policy"}});
    // Like a table whose trigger stamps every write: the server's time, to the microsecond.
    const QString version = nextVersion();
    setRow(*userId, body.value("contenu"), version);
    return {201, json(QJsonArray{QJsonObject{{"updated_at", version}}})};
}

QString StandInBackend::nextVersion()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_lastVersionMicros = std::max(now.toMSecsSinceEpoch() * 1000, m_lastVersionMicros + 1);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(m_lastVersionMicros / 1000, QTimeZone::utc());
    return at.toString("yyyy-MM-ddTHH:mm:ss.zzz") + QStringLiteral("%1").arg(m_lastVersionMicros % 1000, 3, 10, QLatin1Char('0'))
        + "+00:00";
}
