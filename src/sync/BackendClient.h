#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
class QObject;

// One answer of the backend, read whole.
struct BackendReply {
    std::optional<int> status; // none when no HTTP answer came back
    QByteArray body;
    bool complete = false;     // no transport error: with a status below 300, the answer arrived whole

    bool succeeded() const { return status && *status < 300 && complete; }
};

// The backend's requests: authentication under "/auth/v1", the table
// "donnees" under "/rest/v1". Every request goes to the base address with
// the publishable key, a time-out, no cache and HTTP/1.1, without retries.
// Each answer is handed to its handler once, on the main thread, as long as
// the handler's `context` lives.
class BackendClient
{
public:
    using Handler = std::function<void(const BackendReply &)>;

    BackendClient(QString baseURL, QString anonKey, std::chrono::milliseconds timeout);

    void signInWithPassword(const QString &email, const QString &password, QObject *context, Handler handler);
    void refresh(const QString &refreshToken, QObject *context, Handler handler);
    // The session for the code a Google sign-in brought back, shown with the
    // verifier of the challenge that sign-in was opened with; the answer is
    // that of a password sign-in.
    void exchangeCode(const QString &authCode, const QString &codeVerifier, QObject *context, Handler handler);
    // The backend's Google sign-in page for `challenge`, which sends the
    // browser back to the local server on `returnPort` with a code.
    QUrl googleSignInPage(quint16 returnPort, const QString &challenge) const;

    // The user's row, as the user the access token belongs to: its version
    // alone, or its content too.
    void readVersion(const QString &accessToken, QObject *context, Handler handler);
    void readRow(const QString &accessToken, QObject *context, Handler handler);
    // The user's first row; never over one that appeared meanwhile.
    void insertRow(const QString &accessToken, const QString &userId, const QJsonObject &content, const QString &version,
                   QObject *context, Handler handler);
    // Writes the row only if it still holds `versionRead`; no row back means it did not.
    void updateRow(const QString &accessToken, const QString &userId, const QString &versionRead, const QJsonObject &content,
                   const QString &version, QObject *context, Handler handler);

    // The change log's functions (a backend without them answers 404,
    // SyncRules::missingFunction): a change list applied over the version
    // read, once per id; the change lists since a version, or the whole row.
    void applyChanges(const QString &accessToken, const QString &versionRead, const QString &changeId, const QJsonArray &changes,
                      QObject *context, Handler handler);
    void changesSince(const QString &accessToken, const QString &version, QObject *context, Handler handler);

private:
    // A request without credentials but the publishable key.
    QNetworkRequest requete(const QString &path) const;
    // A request that acts as the user.
    QNetworkRequest userRequest(const QString &path, const QString &accessToken) const;
    QNetworkReply *postJson(QNetworkRequest request, const QByteArray &body);

    QString m_baseURL; // no trailing slash
    QString m_anonKey;
    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager m_network;
};
