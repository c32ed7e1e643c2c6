#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The local server's wire format, as pure functions over bytes: reading a
// request head and framing a response. No sockets here, so every rule can be
// checked from a table and fed arbitrary bytes.
namespace HttpMessage {

// What the server needs of a request head.
struct RequestHead {
    QString method;              // exactly as received, case preserved
    QString path;                // not percent-decoded
    QString query;               // after the first "?", without it; not decoded
    qint64 contentLength = 0;    // the announced body length; may be negative
    // Every occurrence of the headers the request policy looks at, values
    // trimmed, in order of arrival.
    QStringList hosts;
    QStringList origins;
    QStringList fetchSites;      // Sec-Fetch-Site
};

struct Response {
    QByteArray status;           // "200 OK"
    QByteArray contentType;
    QByteArray body;
};

inline const QByteArray htmlType = QByteArrayLiteral("text/html; charset=utf-8");

// The offset of the first "\r\n\r\n" in `buffer` at or after `from`, or -1.
// A caller that appends to a buffer passes the old size less 3, so that every
// byte is searched about once.
qsizetype findHeadEnd(QByteArrayView buffer, qsizetype from = 0);

// Reads a head (the bytes before the blank line). Never fails: invalid UTF-8
// becomes U+FFFD, a missing target means "/", a missing method the empty
// string, and a length that does not read as an integer means 0.
RequestHead parseHead(QByteArrayView head);

// A decimal integer with an optional sign, ASCII digits only, within the
// 64-bit range; nothing otherwise.
std::optional<qint64> parseSignedInteger(QStringView text);

// Trims Unicode space separators and tabs from both ends (not line breaks).
QStringView trimSpaces(QStringView text);

// The response as sent: status line, Content-Type, Content-Length,
// Cache-Control: no-store, Content-Security-Policy: frame-ancestors 'none',
// X-Frame-Options: DENY, Connection: close, blank line, body.
QByteArray frame(const Response &response);

}
