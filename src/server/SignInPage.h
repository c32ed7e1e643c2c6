#pragma once

#include <QByteArray>
#include <QString>

// The page the browser lands on after a Google sign-in. The backend puts a
// one-time code in the address's query; the page's script hands it over to
// "/auth/google/jeton" with a request of its own (which the browser marks as
// coming from this very origin), then wipes it from the address bar and the
// history. A failure's reason comes in the query or the fragment.
namespace SignInPage {

// The page in French or in English, as UTF-8.
QByteArray html(bool french);

// `text` made safe inside a single-quoted script string: backslashes doubled,
// single quotes escaped, and "<" written as \u003c so that no text can close
// the script element.
QString scriptString(const QString &text);

}
