#pragma once

#include "sync/SessionFile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class BackendClient;

// The account's session and its tokens.
//
// Signed in means the session file holds a session; it is read afresh on
// every access and never cached. Access tokens are cached in memory only and
// refreshed on demand: token requests wait in `fileJeton` and are served in
// order, and a refresh holds the queue until its answer has been handled, so
// at most one is in flight.
class AccountSession : public QObject
{
    Q_OBJECT

public:
    using TokenCompletion = std::function<void(std::optional<QString>)>;

    // `clock` is the wall clock; empty: the system's.
    AccountSession(BackendClient &backend, QString sessionFilePath, std::function<QDateTime()> clock);

    std::optional<Session> session() const;
    void setSession(const std::optional<Session> &session);
    bool reconnexionRequise() const { return m_reconnexionRequise; }

    // A valid access token, or none.
    void accessToken(TokenCompletion completion);

    // Signs in with e-mail and password and stores the session. The
    // completion gets nothing on success, else a message for the user.
    void signIn(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion);
    // The backend's Google sign-in page, coming back to the local server on
    // `returnPort`, with the challenge of a new secret verifier; its code is
    // awaited from now on for ten minutes. A sign-in opened before is
    // forgotten. Nothing when the address is not valid.
    std::optional<QUrl> beginGoogleSignIn(quint16 returnPort);
    // Second half of the Google sign-in: exchanges the code the browser
    // handed over, with the verifier, for a session. The completion gets
    // true when the session was stored; the sign-in then ends. False at once,
    // with nothing done and the completion never called, unless a sign-in
    // awaits a code and was opened less than ten minutes ago.
    bool finishGoogleSignIn(const QString &code, std::function<void(bool)> completion);
    // Forgets the session and the cached token; nothing is sent.
    void signOut();

Q_SIGNALS:
    // The backend refused the stored refresh token: the user must sign in again.
    void refreshTokenRefused();

private:
    void enqueue(std::function<void()> task);
    void serveQueue();
    void refresh(const Session &stored, TokenCompletion completion);
    QDateTime now() const;

    BackendClient &m_backend;
    QString m_sessionFilePath;
    std::function<QDateTime()> m_clock;

    std::optional<QString> m_accessCourant;
    QDateTime m_accessExpire; // invalid: the distant past
    QList<std::function<void()>> m_fileJeton;
    bool m_refreshing = false;
    bool m_reconnexionRequise = false;
    QString m_googleVerifier;   // empty: no Google sign-in awaits its code
    QDateTime m_googleOpenedAt;
};
