#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

// What Debian's iCalendar parser reads in a feed (check-feed.py): the events
// with their times in UTC, and whether the feed's time zone agrees with the
// system's zone database. Empty when the parser failed.
inline QJsonObject parsedFeed(const QByteArray &ics)
{
    QProcess parser;
    parser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUIRA_FEED_CHECK)});
    if (!parser.waitForStarted())
        return {};
    parser.write(ics);
    parser.closeWriteChannel();
    if (!parser.waitForFinished(30000) || parser.exitCode() != 0) {
        qWarning().noquote() << parser.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
}

// Every line ends with CRLF and holds at most 75 octets.
inline bool linesWithinLimit(const QByteArray &ics)
{
    const QList<QByteArray> lines = ics.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines.at(i).endsWith('\r') || lines.at(i).size() - 1 > 75)
            return false;
    }
    return lines.last().isEmpty(); // the last line too ends with CRLF
}
