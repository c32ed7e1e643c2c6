#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The stored account: the backend's long-lived refresh token, the user's id
// and the e-mail the menu shows.
struct Session {
    QString refreshToken;
    QString userId;
    QString email;
    bool operator==(const Session &) const = default;
};

// "session.json": one compact JSON object with the three string members. It
// holds a credential, so it is never readable by anyone but its owner, not
// even while it is being written.
namespace SessionFile {

QByteArray encode(const Session &session);
// Nothing unless the text is a JSON object with the three members as strings;
// other members are ignored.
std::optional<Session> decode(const QByteArray &bytes);

// Reads and decodes the whole file; nothing when missing, unreadable or malformed.
std::optional<Session> read(const QString &path);
// Replaces the file atomically. The temporary file is created 0600 whatever
// the umask, so the token is private from its first byte. False on failure,
// the previous file then being untouched.
bool write(const QString &path, const Session &session);
// Removes the file; a missing file is fine.
void remove(const QString &path);

}
