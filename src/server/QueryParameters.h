#pragma once

#include <QHash>
#include <QString>
#include <optional>

// The query of the token hand-over, read the way the sign-in return page
// writes it: name=value pairs joined by "&", values percent-encoded.
namespace QueryParameters {

// Percent-decodes `text` ("+" stays "+"). Nothing when a "%" is not followed
// by two hexadecimal digits or the decoded bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text);

// Pieces between "&" that split at "=" into exactly two parts; the name is
// taken as it is, the value percent-decoded (kept raw when it cannot be). A
// later piece with the same name wins.
QHash<QString, QString> parse(QStringView query);

}
