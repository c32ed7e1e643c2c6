/*
 * Manages the user's autostart desktop entry. enable writes a fresh entry whose Exec line comes
 * from execValue. isEnabled parses the entry back with entryKeys and execArguments and compares
 * its command with the executable, and disable deletes the file. The escaping in execValue is
 * written so that execArguments reads back the path that enable put in.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Autostart {

QString entryPath()
{
    // GenericConfigLocation is the user's configuration directory, so the entry lives in its
    // autostart folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/quira.desktop");
}

// Desktop entry values escape \s \n \t \r and \\; inside a quoted Exec
// argument, " ` $ and \ take a backslash, and a literal % is written %%.
QString execValue(const QString &executable)
{
    // Escaping happens in two layers: the Exec quoting first, then the value escaping that doubles
    // every backslash. For /a b/x"y this gives /a b/x\"y, then "/a b/x\"y" with the quotes, then
    // "/a b/x\\"y" in the file.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A percent sign is doubled: 50% becomes 50%%.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

static QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
             : next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
             : next == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
             : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
             : next;
    }
    return out;
}

QStringList execArguments(const QString &value)
{
    // The value escaping is undone before splitting, so "/a b/x\\"y" becomes "/a b/x\"y" before
    // the quotes are read.
    const QString line = unescapeValue(value);
    QStringList arguments;
    QString current;
    bool quoted = false, started = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so \" gives a quote.
            if (c == QLatin1Char('\\') && i + 1 < line.size())
                current += line[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
        } else if (c == QLatin1Char('"')) {
            // Opening a quote marks the argument as started, so "" on its own gives one empty
            // argument.
            quoted = started = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    // %% is undone last, in every argument, quoted or not.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// The keys of the [Desktop Entry] group.
static QHash<QString, QString> entryKeys(const QString &path)
{
    QFile file(path);
    QHash<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inEntry = false;
    // Only keys inside the [Desktop Entry] group count. A later duplicate key replaces an earlier
    // one, and only the first = separates the key from its value.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.section(QLatin1Char('='), 0, 0).trimmed(), line.section(QLatin1Char('='), 1).trimmed());
    }
    return keys;
}

bool isEnabled(const QString &entryPath, const QString &executable)
{
    if (!QFileInfo::exists(entryPath))
        return false;
    const QHash<QString, QString> keys = entryKeys(entryPath);
    const QStringList command = execArguments(keys.value(QStringLiteral("Exec")));
    // Canonical paths resolve links and relative parts before the comparison. Hidden=true or
    // X-GNOME-Autostart-enabled=false turns an entry off even when Exec matches.
    return !command.isEmpty() && QFileInfo(command.first()).canonicalFilePath() == QFileInfo(executable).canonicalFilePath()
        && keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

bool enable(const QString &entryPath, const QString &executable)
{
    const QString entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quira\n"
        "Comment=Half-hour time tracker\n"
        "Exec=%1\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n"
        // Start after the panel, so that the tray is there for the icon.
        "X-GNOME-Autostart-Delay=5\n"
        "X-KDE-autostart-after=panel\n"
        "X-LXQt-Need-Tray=true\n").arg(execValue(QFileInfo(executable).absoluteFilePath()));
    // The autostart folder may not exist yet, so it is created first.
    QDir().mkpath(QFileInfo(entryPath).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit. A short write
    // cancels it and leaves any old entry untouched.
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = entry.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool disable(const QString &entryPath)
{
    QFile::remove(entryPath);
    // The result of remove is not used; success means no file is left, so removing an entry that
    // never existed also returns true.
    return !QFileInfo::exists(entryPath);
}

}
