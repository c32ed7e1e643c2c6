/*
 * Checks CMake's `@NAME@` templates: every resource file holding such a placeholder must end in
 * .in, the metainfo template must be among them, and the built metainfo must carry the project
 * version, keep no placeholder and pass appstreamcli.
 */
#include "TestFiles.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// Files that CMake fills in at build time: a source holding @NAME@
// placeholders is named .in, so that no validator or packager takes it for
// the finished file, and what the build makes of it holds none.
class TestTemplates : public QObject
{
    Q_OBJECT

    static const QRegularExpression &placeholder()
    {
        // Uppercase name, digits and underscores between two @, as in @PROJECT_VERSION@; lowercase
        // text such as a mail address does not match.
        static const QRegularExpression pattern(QStringLiteral("@[A-Z][A-Z0-9_]*@"));
        return pattern;
    }

private Q_SLOTS:
    void placeholdersOnlyInTemplates()
    {
        QStringList templates;
        // `QDir::Hidden` brings dotfiles into the scan too.
        QDirIterator it(QUIRA_SOURCE_DIR "/resources", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!placeholder().match(QString::fromUtf8(readFile(path))).hasMatch())
                continue;
            QVERIFY2(path.endsWith(".in"), qPrintable(path + " holds @…@ placeholders: name it " + it.fileName() + ".in"));
            templates << it.fileName();
        }
        // Guards against the scan finding nothing, for instance from a wrong source path.
        QVERIFY2(templates.contains("app.quira.Quira.metainfo.xml.in"), qPrintable(templates.join(", ")));
    }

    void metainfoAsBuilt()
    {
        const QString metainfo = QUIRA_BUILD_DIR "/resources/app.quira.Quira.metainfo.xml";
        const QString text = QString::fromUtf8(readFile(metainfo));
        // The version macro is joined to the literal at compile time, so a stale build fails here.
        QVERIFY2(text.contains("<release version=\"" QUIRA_PROJECT_VERSION "\" date=\""), qPrintable(text));
        QVERIFY2(!placeholder().match(text).hasMatch(), qPrintable(text));
        if (QStandardPaths::findExecutable("appstreamcli").isEmpty())
            QFAIL("appstreamcli is missing: run scripts/install-deps");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start("appstreamcli", {"validate", "--no-net", metainfo});
        QVERIFY(validate.waitForFinished(60000));
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, validate.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(TestTemplates)
#include "tst_templates.moc"
