/*
 * Turns the locale environment into language tags: the first set of LC_ALL, LC_MESSAGES and LANG
 * decides, LANGUAGE entries go before it, and tagOf cuts each entry down to language and region.
 */
#include "platform/SystemLanguages.h"

// "fr_CA.UTF-8@euro" -> "fr-CA"
static QString tagOf(QString locale)
{
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype cut = locale.indexOf(stop);
        if (cut >= 0)
            locale.truncate(cut);
    }
    return locale.replace(QLatin1Char('_'), QLatin1Char('-'));
}

static bool isPlainCLocale(const QString &locale)
{
    const QString base = locale.section(QLatin1Char('.'), 0, 0);
    return base == QLatin1String("C") || base == QLatin1String("POSIX");
}

QStringList systemLanguages(const QProcessEnvironment &env)
{
    QString locale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = env.value(QLatin1String(name));
        if (!locale.isEmpty())
            break;
    }
    // C or POSIX, with or without an encoding such as C.UTF-8, gives English and ignores LANGUAGE.
    if (!locale.isEmpty() && isPlainCLocale(locale))
        return {QStringLiteral("en")};

    QStringList tags;
    if (!locale.isEmpty()) {
        for (const QString &entry : env.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            tags << tagOf(entry);
        tags << tagOf(locale);
    }
    // With LANGUAGE=fr:en and LANG=fr_FR.UTF-8 the list is fr, en, fr-FR; removeDuplicates keeps
    // each tag at its first place.
    tags.removeDuplicates();
    return tags;
}

QStringList systemLanguages()
{
    return systemLanguages(QProcessEnvironment::systemEnvironment());
}
