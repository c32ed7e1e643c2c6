#pragma once

#include <QProcessEnvironment>
#include <QStringList>

// The user's preferred UI languages as language tags ("fr-FR", "en"), most
// preferred first, read the way gettext reads them: LANGUAGE (a colon list,
// ignored under the C locale), then the first set of LC_ALL, LC_MESSAGES,
// LANG. The C and POSIX locales mean English; nothing set gives an empty list.
QStringList systemLanguages(const QProcessEnvironment &env);
QStringList systemLanguages();
