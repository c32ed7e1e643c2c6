/*
 * Holds the account session and hands out access tokens. The session lives only in the file, read
 * again on each call to session(); access tokens live in memory. Token requests go through a queue
 * served from the event loop. serveQueue pauses while a refresh is out, so requests behind it get
 * its result instead of starting another. Each sign-in path stores the session and clears the
 * reconnection flag.
 */
#include "sync/AccountSession.h"

#include "platform/Language.h"
#include "sync/AuthRules.h"
#include "sync/BackendClient.h"

#include <QDebug>
#include <QRandomGenerator>
#include <utility>

AccountSession::AccountSession(BackendClient &backend, QString sessionFilePath, std::function<QDateTime()> clock)
    : m_backend(backend), m_sessionFilePath(std::move(sessionFilePath)), m_clock(std::move(clock))
{
}

QDateTime AccountSession::now() const
{
    // An empty clock falls back to the system's UTC time.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

std::optional<Session> AccountSession::session() const
{
    return SessionFile::read(m_sessionFilePath);
}

void AccountSession::setSession(const std::optional<Session> &session)
{
    if (session)
        SessionFile::write(m_sessionFilePath, *session);
    else
        SessionFile::remove(m_sessionFilePath);
}

void AccountSession::enqueue(std::function<void()> task)
{
    m_fileJeton.append(std::move(task));
    // Queued, so a task never runs inside its caller: even a cached token reaches the completion
    // only after the caller has returned.
    QMetaObject::invokeMethod(this, &AccountSession::serveQueue, Qt::QueuedConnection);
}

void AccountSession::serveQueue()
{
    // Stops as soon as a task starts a refresh; the refresh's reply serves the rest.
    while (!m_refreshing && !m_fileJeton.isEmpty())
        m_fileJeton.takeFirst()();
}

void AccountSession::accessToken(TokenCompletion completion)
{
    enqueue([this, completion = std::move(completion)] {
        // A cached token is reused only while AuthRules::tokenUsable finds enough of its time
        // left.
        if (m_accessCourant && AuthRules::tokenUsable(m_accessExpire, now())) {
            completion(m_accessCourant);
            return;
        }
        const std::optional<Session> stored = session();
        if (!stored) {
            completion(std::nullopt);
            return;
        }
        refresh(*stored, completion);
    });
}

void AccountSession::refresh(const Session &stored, TokenCompletion completion)
{
    m_refreshing = true;
    // The stored session is captured so that, on reply, the code can tell whether the file still
    // holds the same one.
    m_backend.refresh(stored.refreshToken, this, [this, stored, completion](const BackendReply &reply) {
        std::optional<QString> token;
        if (const auto refreshed = AuthRules::refreshedToken(reply.body)) {
            // The backend rotates refresh tokens: the file keeps the newest,
            // unless the session was signed out or replaced meanwhile.
            if (refreshed->refreshToken && session() == stored)
                setSession(Session{*refreshed->refreshToken, stored.userId, stored.email});
            m_accessCourant = refreshed->accessToken;
            m_accessExpire = now().addMSecs(refreshed->validity.count());
            m_reconnexionRequise = false;
            token = refreshed->accessToken;
        } else if (AuthRules::refreshRefused(reply.status.value_or(0))) {
            m_reconnexionRequise = true;
            // Never a token in a log line: they end up in the journal.
            qInfo().noquote() << QStringLiteral("Quira sync : refresh token refusé (HTTP %1), reconnexion requise").arg(*reply.status);
            Q_EMIT refreshTokenRefused();
        }
        // Any other failure returns no token and leaves the cached token and the reconnection flag
        // as they were. The queue is released before the completion, then served, so tasks waiting
        // behind the refresh run after it.
        m_refreshing = false;
        completion(token);
        serveQueue();
    });
}

void AccountSession::signIn(const QString &email, const QString &motDePasse, std::function<void(std::optional<QString>)> completion)
{
    m_backend.signInWithPassword(email, motDePasse, this, [this, email, completion](const BackendReply &reply) {
        const std::optional<Session> signedIn = AuthRules::sessionFromSignIn(reply.body, email);
        if (!signedIn) {
            const QString fallback = L(QStringLiteral("Email ou mot de passe incorrect."), QStringLiteral("Incorrect email or password."));
            completion(AuthRules::signInFailureMessage(reply.body, fallback));
            return;
        }
        setSession(signedIn);
        // A fresh session needs no reconnection; the menu the completion
        // updates must not go on asking for one.
        m_reconnexionRequise = false;
        completion(std::nullopt);
    });
}

std::optional<QUrl> AccountSession::beginGoogleSignIn(quint16 returnPort)
{
    // 32 random bytes as base64url: 43 characters, as RFC 7636 asks at least.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString verifier = QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QUrl page = m_backend.googleSignInPage(returnPort, AuthRules::pkceChallenge(verifier));
    if (!page.isValid())
        return std::nullopt;
    // Kept only when the page address is valid; a new call replaces any earlier verifier and
    // opening time.
    m_googleVerifier = verifier;
    m_googleOpenedAt = now();
    return page;
}

bool AccountSession::finishGoogleSignIn(const QString &code, std::function<void(bool)> completion)
{
    // Returns false without calling the completion when no sign-in awaits a code or its return
    // window has passed.
    if (m_googleVerifier.isEmpty() || !AuthRules::googleReturnExpected(m_googleOpenedAt, now()))
        return false;
    // The verifier is kept until a code is exchanged for a session: a code
    // the backend refuses (someone else's, or none at all) must not cancel
    // the sign-in whose own code is still on its way.
    const QString verifier = m_googleVerifier;
    m_backend.exchangeCode(code, verifier, this, [this, verifier, completion](const BackendReply &reply) {
        const std::optional<Session> signedIn = AuthRules::sessionFromSignIn(reply.body, QString());
        const std::optional<AuthRules::RefreshedToken> token = AuthRules::refreshedToken(reply.body);
        if (!signedIn || !token) {
            completion(false);
            return;
        }
        // Cleared only if no newer sign-in began while the exchange was running.
        if (m_googleVerifier == verifier) {
            m_googleVerifier.clear();
            m_googleOpenedAt = QDateTime();
        }
        setSession(signedIn);
        // The token goes through the queue, so it is set after any refresh in flight has finished
        // and is the one left cached.
        enqueue([this, token = *token] {
            m_accessCourant = token.accessToken;
            m_accessExpire = now().addMSecs(token.validity.count());
        });
        m_reconnexionRequise = false;
        completion(true);
    });
    return true;
}

void AccountSession::signOut()
{
    setSession(std::nullopt);
    // The file goes at once; the cached token is dropped through the queue, after any refresh in
    // flight has stored its own.
    enqueue([this] {
        m_accessCourant.reset();
        m_accessExpire = QDateTime();
    });
    m_reconnexionRequise = false;
}
