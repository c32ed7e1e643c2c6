#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

// The answers as an iCalendar feed (RFC 5545) that a calendar subscribes to:
// one event per run of contiguous half hours of one category (across
// midnight and across counting days), the notes in its description, the
// category's name as its summary and its category. Times are local times of
// `zone`, described by a VTIMEZONE built from the zone's own transitions.
// Each event's UID is made of its first half hour and its category, so a
// calendar that reloads the feed updates the event instead of adding another.
namespace CalendarFeed {

// Text escaped as a TEXT value: backslash, semicolon, comma and line breaks.
QString escapeText(const QString &text);

// One content line, folded so that no line exceeds 75 octets (never inside a
// UTF-8 sequence), each ended by CRLF.
QByteArray contentLine(const QString &line);

// `stamp` is the DTSTAMP of every event: when the feed was made.
QByteArray ics(const QJsonObject &document, const QTimeZone &zone, bool french, const QDateTime &stamp);

}
