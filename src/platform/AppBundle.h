#pragma once

#include <QString>
#include <optional>

// Where Quira's own files are: the bundle "<…>/Quira.app" whose
// Contents/MacOS/Quira is running, with Contents/Info.plist (the version) and
// Contents/Resources (the dashboard). An executable that is not inside a
// bundle (a test, a copy run by hand) falls back on the build tree's bundle.
class AppBundle
{
public:
    // The bundle of the running executable, or the fallback.
    static AppBundle current();
    // The same rule for any executable path, with explicit fallbacks.
    static AppBundle forExecutable(const QString &executablePath, const QString &buildBundle);

    // "<b>" for an executable "<b>/Contents/MacOS/<name>", empty otherwise.
    static QString bundleOfExecutable(const QString &executablePath);
    // "CFBundleShortVersionString" of an Info.plist, when present and a string.
    static std::optional<QString> shortVersion(const QString &infoPlistPath);

    // Empty when the executable does not run from a bundle.
    QString bundlePath() const { return m_bundlePath; }
    QString resourcesDir() const { return m_resourcesDir; }
    QString infoPlistPath() const { return m_infoPlistPath; }
    // The running version, "0" when Info.plist has none.
    QString version() const;

private:
    QString m_bundlePath;
    QString m_resourcesDir;
    QString m_infoPlistPath;
};
