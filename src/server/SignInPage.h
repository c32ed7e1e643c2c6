#pragma once

#include <QByteArray>
#include <QString>

// The page the browser lands on after a Google sign-in. The backend puts the
// tokens in the address's fragment, which never reaches the server; the page's
// script reads them and hands them over to "/auth/google/jeton", then wipes
// them from the address bar and the history.
namespace SignInPage {

// The page in French or in English, as UTF-8.
QByteArray html(bool french);

// `text` made safe inside a single-quoted script string: backslashes doubled,
// single quotes escaped, and "<" written as \u003c so that no text can close
// the script element.
QString scriptString(const QString &text);

}
