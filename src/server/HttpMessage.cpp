#include "server/HttpMessage.h"

#include <limits>

namespace HttpMessage {

qsizetype findHeadEnd(QByteArrayView buffer, qsizetype from)
{
    return buffer.indexOf(QByteArrayView("\r\n\r\n"), std::max<qsizetype>(from, 0));
}

QStringView trimSpaces(QStringView text)
{
    const auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<qint64> parseSignedInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated on the negative side, which holds one more value than the positive.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

// The length header's own rule: the line splits at its first colon after any
// leading colons, empty pieces are dropped, and only a line that leaves a
// name and a non-empty value counts. The name is compared untrimmed.
static std::optional<std::pair<QStringView, QStringView>> lengthRuleSplit(QStringView line)
{
    qsizetype nameStart = 0;
    while (nameStart < line.size() && line[nameStart] == QLatin1Char(':'))
        ++nameStart;
    const qsizetype colon = line.indexOf(QLatin1Char(':'), nameStart);
    if (nameStart == line.size() || colon < 0 || colon + 1 == line.size())
        return std::nullopt;
    return std::pair{line.sliced(nameStart, colon - nameStart), line.sliced(colon + 1)};
}

RequestHead parseHead(QByteArrayView head)
{
    RequestHead request;
    const QString text = QString::fromUtf8(head);
    const QList<QStringView> lines = QStringView(text).split(QStringLiteral("\r\n"));

    const QList<QStringView> pieces = lines.first().split(QLatin1Char(' '));
    request.method = pieces.first().toString();
    const QStringView target = pieces.size() > 1 ? pieces.at(1) : QStringView(u"/");
    const QList<QStringView> targetPieces = target.split(QLatin1Char('?'));
    request.path = targetPieces.first().toString();
    if (targetPieces.size() > 1)
        request.query = targetPieces.at(1).toString();

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        if (const auto split = lengthRuleSplit(line);
            split && split->first.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0)
            request.contentLength = parseSignedInteger(trimSpaces(split->second)).value_or(0);

        // The headers that guard the server are read leniently (name trimmed,
        // empty values kept), so that no spelling slips past the checks.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = trimSpaces(line.first(colon)).toString().toLower();
        const QString value = trimSpaces(line.sliced(colon + 1)).toString();
        if (name == QLatin1String("host"))
            request.hosts << value;
        else if (name == QLatin1String("origin"))
            request.origins << value;
        else if (name == QLatin1String("sec-fetch-site"))
            request.fetchSites << value;
    }
    return request;
}

QByteArray frame(const Response &response)
{
    QByteArray message;
    message.reserve(240 + response.body.size());
    // No page of this server may be shown inside another page: a frame on
    // another site would lend it the dashboard's own origin. Browsers take
    // frame-ancestors only from a header, so the dashboard's own policy, in
    // its page, is kept and this one comes on top.
    message += "HTTP/1.1 " + response.status + "\r\nContent-Type: " + response.contentType
        + "\r\nContent-Length: " + QByteArray::number(response.body.size())
        + "\r\nCache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'"
          "\r\nX-Frame-Options: DENY\r\nConnection: close\r\n\r\n";
    message += response.body;
    return message;
}

}
