/*
 * Finds the running executable's bundle and derives the Info.plist and Resources paths from it.
 * When the executable is not inside a bundle, it falls back on the path given by the
 * QUIRA_BUILD_BUNDLE macro. The version is read from that Info.plist on each call to version().
 */
#include "platform/AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

AppBundle AppBundle::current()
{
    return forExecutable(QCoreApplication::applicationFilePath(), QStringLiteral(QUIRA_BUILD_BUNDLE));
}

AppBundle AppBundle::forExecutable(const QString &executablePath, const QString &buildBundle)
{
    AppBundle b;
    b.m_bundlePath = bundleOfExecutable(executablePath);
    // On fallback only the bundle path stays empty; the plist and resources paths still point
    // inside the fallback bundle.
    const QString contents = (b.m_bundlePath.isEmpty() ? buildBundle : b.m_bundlePath) + QStringLiteral("/Contents");
    b.m_infoPlistPath = contents + QStringLiteral("/Info.plist");
    b.m_resourcesDir = contents + QStringLiteral("/Resources");
    return b;
}

QString AppBundle::bundleOfExecutable(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return {};
    // Relative paths are resolved against the working directory and cleaned, so
    // "./Q.app/Contents/MacOS/Quira" yields an absolute bundle path.
    const QString path = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(executablePath));
    const QString suffix = QStringLiteral("/Contents/MacOS/") + QFileInfo(path).fileName();
    // The suffix uses the executable's own name. A path that is nothing but the suffix, such as
    // "/Contents/MacOS/Quira", has no bundle part and returns empty.
    if (!path.endsWith(suffix) || path.size() == suffix.size())
        return {};
    return path.chopped(suffix.size());
}

std::optional<QString> AppBundle::shortVersion(const QString &infoPlistPath)
{
    QFile file(infoPlistPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the top-level dictionary's keys count: a nested one may reuse the name.
    QXmlStreamReader xml(&file);
    // Depth counts plist (1), dict (2) and that dict's keys and values (3); nested dictionaries
    // sit deeper and are ignored.
    int depth = 0;
    bool wanted = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 3 && xml.name() == QLatin1String("key")) {
                wanted = xml.readElementText() == QLatin1String("CFBundleShortVersionString");
                // readElementText consumes the key's end element, so the depth is lowered here
                // instead.
                --depth;
            } else if (depth == 3 && wanted) {
                if (xml.name() == QLatin1String("string"))
                    return xml.readElementText();
                return std::nullopt;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // Reaching the end, or an XML error, without finding the key gives nullopt.
    return std::nullopt;
}

QString AppBundle::version() const
{
    return shortVersion(m_infoPlistPath).value_or(QStringLiteral("0"));
}
