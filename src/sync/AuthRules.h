#pragma once

#include "sync/SessionFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

// The rules of the backend's authentication answers, as pure functions.
namespace AuthRules {

// A password sign-in succeeded when the answer is a JSON object with a string
// "refresh_token" and an object "user" with a string "id"; the HTTP status is
// not consulted. The e-mail is the user's own when it is a string, else the
// one typed.
std::optional<Session> sessionFromSignIn(const QByteArray &body, const QString &typedEmail);

// The message for a failed sign-in: "error_description" when present,
// otherwise "msg", used verbatim when it is a string; else `fallback`.
QString signInFailureMessage(const QByteArray &body, const QString &fallback);

struct RefreshedToken {
    QString accessToken;
    std::optional<QString> refreshToken; // present when the backend rotated it
    std::chrono::milliseconds validity;  // "expires_in" less a minute, 3540 s when absent
};
std::optional<RefreshedToken> refreshedToken(const QByteArray &body);

// A refresh answered 400 or 401 means the stored refresh token is dead.
bool refreshRefused(int httpStatus);

// A cached token is handed out only while it has more than five minutes left.
bool tokenUsable(const QDateTime &expiry, const QDateTime &now);

// A code hand-over is taken only as the answer to a Google sign-in that this
// process opened at `requestedAt`, and for ten minutes: any web page can send
// the browser to the return page with a code of its own choosing.
constexpr std::chrono::minutes googleReturnWindow{10};
bool googleReturnExpected(const QDateTime &requestedAt, const QDateTime &now);

// The proof key of a Google sign-in (PKCE, RFC 7636): the app keeps the
// verifier, random and never sent until the code is exchanged; the backend
// gets only its challenge, the base64url SHA-256 of the verifier, and gives
// the code out only to the one who can show the verifier.
QString pkceChallenge(const QString &verifier);

// The backend's Google sign-in page with the challenge of this sign-in, sent
// back to the local server on `port`, where the browser brings the code.
QString googleSignInAddress(const QString &backendURL, quint16 port, const QString &challenge);

// Every byte but ASCII letters and digits as %XX.
QString percentEncodeAlphanumericOnly(const QString &text);

}
