#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QTcpSocket;

struct BackendRequest {
    QByteArray method;
    QString target;                     // path and query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QString path() const { return target.section(QLatin1Char('?'), 0, 0); }
    QByteArray header(const char *name) const { return headers.value(QByteArray(name).toLower()); }
};

struct BackendResponse {
    int status = 200;
    QByteArray body;
    int delayMs = 0;          // answer this much later
    bool neverAnswer = false; // keep the connection open, say nothing
    bool cutMidAnswer = false; // send the head and half the body, then drop the connection
    QMap<QByteArray, QByteArray> headers{}; // besides Content-Type, Content-Length and Connection
};

struct BackendRow {
    QJsonValue contenu;
    QString updatedAt;
};

// Stands in for the hosted Supabase project: password sign-in, refresh with
// rotation, user lookup, sign-out, the Google sign-in (the authorize page, which here
// signs `googleUserId` in at once, and the code exchange of its PKCE flow),
// and the "donnees" table with one row per user,
// readable and writable only with that user's access token. The table answers
// as the REST layer does: `col=eq.value` filters (timestamps compared as
// instants), `select`, `Prefer: return=representation` (an empty array when
// no row matched) and `resolution=merge-duplicates | ignore-duplicates` on
// insert (409 without either when the row exists). Every write stamps the row
// with the server's time to the microsecond, as the table's trigger does.
// Cross-origin requests are answered as the project's gateway answers them:
// any origin, preflights answered before the key is checked.
// The change log as the backend's newest migration keeps it: the functions
// apply_changes and changes_since under "/rest/v1/rpc/" (the app's change-list
// engine applies the lists), every other write logged as a whole-row write,
// pruned by count; without `changeLog`, a backend without that migration
// (404, PGRST202).
// Every request is recorded; `script` can answer any of them differently.
class StandInBackend : public QObject
{
    Q_OBJECT

public:
    explicit StandInBackend(QByteArray apiKey, QObject *parent = nullptr);

    bool listen(quint16 port = 0);
    // Stops accepting connections (they are then refused); listen() again to come back.
    void stopListening() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url() const;

    void addUser(const QString &email, const QString &password, const QString &id, bool withEmail = true);
    QString issueRefreshToken(const QString &userId);
    QString issueAccessToken(const QString &userId);
    void setRow(const QString &userId, const QJsonValue &contenu, const QString &updatedAt);
    // A change made online (the online dashboard): the row gets a fresh version.
    void editRow(const QString &userId, const std::function<void(QJsonObject &contenu)> &edit);
    std::optional<BackendRow> row(const QString &userId) const;

    // The "expires_in" of issued access tokens; nothing leaves it out.
    std::optional<QJsonValue> expiresIn = QJsonValue(3600);
    // The backend has the change log (off: as before the newest migration); and how many entries it keeps.
    bool changeLog = false;
    int logKept = 500;
    // Hand out a new refresh token at every refresh (the old one dies).
    bool rotateRefreshTokens = true;
    // Whom the Google sign-in signs in; empty: the provider refuses.
    QString googleUserId;
    // The return addresses the authorize page may send the browser to
    // ("*" stands for any run of characters); any other goes to `siteUrl`.
    QStringList redirectAllowList{QStringLiteral("http://localhost:*/auth/google")};
    QString siteUrl = QStringLiteral("http://localhost:3000");
    // How long a code waits for its exchange.
    std::chrono::seconds flowStateExpiry{300};
    // Where the browser ends up after opening `signInPage` (an address of
    // the authorize page): the address the backend sends it to, or an empty
    // one when the page refuses, as a browser following the redirects sees.
    QUrl browseSignInPage(const QUrl &signInPage);

    // Answers a request instead of the routes when it returns a response.
    std::function<std::optional<BackendResponse>(const BackendRequest &)> script;

    // What the routes answer, for a script that changes only how it arrives.
    BackendResponse answer(const BackendRequest &request);

    QList<BackendRequest> requests;
    // Bytes on the wire, heads included: what clients sent, what was answered.
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    QList<BackendRequest> requestsTo(const QString &pathPrefix, const QByteArray &method = {}) const;
    int maxOpenRequests = 0;

Q_SIGNALS:
    void requestReceived();

private:
    struct User {
        QString password, id;
        bool withEmail;
    };
    void onConnection();
    void onReadable(QTcpSocket *socket);
    BackendResponse signIn(const BackendRequest &request);
    BackendResponse refresh(const BackendRequest &request);
    BackendResponse lookUpUser(const BackendRequest &request);
    BackendResponse signOut(const BackendRequest &request);
    BackendResponse authorize(const BackendRequest &request);
    BackendResponse exchangeCode(const BackendRequest &request);
    BackendResponse readRows(const BackendRequest &request);
    BackendResponse insertRow(const BackendRequest &request);
    BackendResponse updateRows(const BackendRequest &request);
    BackendResponse applyChanges(const BackendRequest &request);
    BackendResponse changesSince(const BackendRequest &request);
    // Every write of a row goes through here; `changes` undefined: a whole-row write.
    void writeRow(const QString &userId, const QJsonValue &contenu, const QString &changeId = {},
                  const QJsonValue &changes = QJsonValue::Undefined);
    std::optional<QString> userOfBearer(const BackendRequest &request) const;
    std::optional<QList<QString>> filteredRows(const BackendRequest &request, const QString &userId) const;
    // The rows a request may touch (its user's, passing its filters), or the refusal.
    std::variant<QList<QString>, BackendResponse> rowsFor(const BackendRequest &request) const;
    QJsonObject selected(const BackendRequest &request, const QString &userId) const;
    QString emailOf(const QString &userId) const;
    QByteArray sessionBody(const QString &userId);
    QString nextVersion();
    void send(QPointer<QTcpSocket> socket, const BackendResponse &response);

    QByteArray m_apiKey;
    QMap<QString, User> m_users; // by e-mail
    QHash<QString, QString> m_refreshTokens; // token → user id
    QHash<QString, QString> m_accessTokens;
    QHash<QString, BackendRow> m_rows;
    struct LogEntry {
        QString version, changeId;
        QJsonValue changes;
    };
    QHash<QString, QList<LogEntry>> m_log; // by user, oldest first
    struct FlowState {
        QString userId, challenge, method;
        QDateTime createdAt;
    };
    QHash<QString, FlowState> m_flows; // by auth code
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_open = 0;
    qint64 m_lastVersionMicros = 0;
    QTcpServer m_server; // last: its connections go before the state they use
};
