/*
 * Turns a URL query into name/value pairs: parse splits it at "&" and "=", and percentDecoded
 * turns each value's %XX escapes into bytes, then requires them to read as UTF-8.
 */
#include "server/QueryParameters.h"

#include <QStringDecoder>

namespace QueryParameters {

// Any character other than a hexadecimal digit gives -1, which percentDecoded treats as a
// malformed escape.
static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> percentDecoded(QStringView text)
{
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        // A "%" near the end, as in "a%4", gets -1 instead of a read past the text.
        const int high = i + 1 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
        const int low = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%C3" gives 12*16+3 = 195; i then skips both digits.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Decoding the whole byte array at once lets "%C3%A9" come out as one character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

QHash<QString, QString> parse(QStringView query)
{
    QHash<QString, QString> parameters;
    for (const QStringView piece : query.split(QLatin1Char('&'))) {
        const QList<QStringView> parts = piece.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        // "a=b=c" splits into three parts and is skipped; "x=%zz" keeps "%zz" raw.
        parameters.insert(parts[0].toString(), percentDecoded(parts[1]).value_or(parts[1].toString()));
    }
    return parameters;
}

}
