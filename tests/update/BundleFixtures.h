#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Test fixtures: bundles on disk and archives written with libarchive.
namespace BundleFixtures {

// <folder>/Quira.app with Info.plist (version), MacOS/Quira, Resources/index.html.
QString makeBundle(const QString &folder, const QString &version, const QByteArray &page = "<html>page</html>");
QString versionOf(const QString &bundle);

struct Entry {
    QString path;
    QByteArray data;
    unsigned type = 0100000;  // AE_IFREG
    QString symlinkTarget;    // target of a symbolic link
    QString hardLinkTarget;   // target of a hard link
    int perm = 0644;
    qint64 hole = 0;          // a hole this long before the data: a sparse entry (tar only)
};
// Every entry under `root`, with paths relative to it, each folder before
// what it holds.
QList<Entry> entriesOf(const QString &root);
// `entries` with an entry (0755) for every folder they need, before its first use.
QList<Entry> withFolders(const QList<Entry> &entries);
// zip = true: ZIP, where a device, pipe or socket is written as a file whose
// mode, in the central directory, says what it is; false: pax tar (hard
// links, devices, sparse entries).
void writeArchive(const QString &file, bool zip, const QList<Entry> &entries);

}
