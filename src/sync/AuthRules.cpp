/*
 * Turns backend JSON replies into sessions, tokens and messages, and builds the Google sign-in
 * address with its PKCE challenge. Each reply parser gives nothing, or the fallback, when the body
 * is not a JSON object.
 */
#include "sync/AuthRules.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace AuthRules {

static std::optional<QJsonObject> objectOf(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<Session> sessionFromSignIn(const QByteArray &body, const QString &typedEmail)
{
    const auto object = objectOf(body);
    if (!object)
        return std::nullopt;
    const QJsonValue refresh = object->value(QStringLiteral("refresh_token"));
    const QJsonValue user = object->value(QStringLiteral("user"));
    // Sign-in needs a string refresh token and a user object with a string id; a missing e-mail
    // falls back to the typed one.
    if (!refresh.isString() || !user.isObject() || !user[QStringLiteral("id")].isString())
        return std::nullopt;
    const QJsonValue email = user[QStringLiteral("email")];
    return Session{refresh.toString(), user[QStringLiteral("id")].toString(), email.isString() ? email.toString() : typedEmail};
}

QString signInFailureMessage(const QByteArray &body, const QString &fallback)
{
    const auto object = objectOf(body);
    if (!object)
        return fallback;
    const QString description = QStringLiteral("error_description");
    // When "error_description" is present it is used even if it is not a string, which then gives
    // the fallback rather than "msg".
    const QJsonValue taken = object->contains(description) ? object->value(description) : object->value(QStringLiteral("msg"));
    return taken.isString() ? taken.toString() : fallback;
}

std::optional<RefreshedToken> refreshedToken(const QByteArray &body)
{
    const auto object = objectOf(body);
    if (!object)
        return std::nullopt;
    const QJsonValue access = object->value(QStringLiteral("access_token"));
    if (!access.isString())
        return std::nullopt;
    const QJsonValue refresh = object->value(QStringLiteral("refresh_token"));
    const QJsonValue expiresIn = object->value(QStringLiteral("expires_in"));
    // A minute is taken off the announced lifetime; without one, 3540 s is assumed. With
    // "expires_in" 3600 the token lasts 3540 s, and since tokenUsable wants 300 s left, it is
    // reused for 3240 s after the refresh.
    const double seconds = expiresIn.isDouble() ? expiresIn.toDouble() - 60 : 3540;
    return RefreshedToken{access.toString(), refresh.isString() ? std::optional(refresh.toString()) : std::nullopt,
                          std::chrono::milliseconds(qint64(seconds * 1000))};
}

bool refreshRefused(int httpStatus)
{
    // Only 400 and 401 mean the refresh token is refused; other statuses, and 0 for none, do not.
    return httpStatus == 400 || httpStatus == 401;
}

bool tokenUsable(const QDateTime &expiry, const QDateTime &now)
{
    return expiry.isValid() && expiry > now.addSecs(300);
}

QString percentEncodeAlphanumericOnly(const QString &text)
{
    QString encoded;
    // Works on UTF-8 bytes: each byte that is not an ASCII letter or digit becomes "%" and two
    // upper-case hex digits, so ":" gives "%3A" and "/" gives "%2F".
    for (const char byte : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            encoded += QLatin1Char(byte);
        else
            encoded += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

bool googleReturnExpected(const QDateTime &requestedAt, const QDateTime &now)
{
    // Both ends are inclusive; a clock earlier than the opening time fails.
    return requestedAt.isValid() && now >= requestedAt
        && now <= requestedAt.addSecs(std::chrono::seconds(googleReturnWindow).count());
}

QString pkceChallenge(const QString &verifier)
{
    // SHA-256 of the verifier as base64url without padding: the 32-byte hash gives 43 characters,
    // for the S256 method named in the address.
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString googleSignInAddress(const QString &backendURL, quint16 port, const QString &challenge)
{
    const QString returnAddress = QStringLiteral("http://localhost:%1/auth/google").arg(port);
    // The whole return address is encoded, so its own ":" and "/" stay inside the redirect_to
    // parameter.
    return backendURL + QStringLiteral("/auth/v1/authorize?provider=google&redirect_to=") + percentEncodeAlphanumericOnly(returnAddress)
        + QStringLiteral("&code_challenge=") + challenge + QStringLiteral("&code_challenge_method=S256");
}

}
