#pragma once

#include <QString>

// Unpacks an update archive into a folder. Releases are ZIP files, so ZIP is
// the only format read. Refused: whatever could escape the folder or exhaust
// the disk (absolute paths, "..", links that lead out, alone or through other
// links, hard links, device files, pipes and sockets, sparse entries, too many
// entries, an entry or a whole larger than the caps, declared or written) and
// whatever the signature could not vouch for (a path given twice, or as a
// file and then as a folder). A folder the archive holds no entry for is made
// before its content (0755, the mode signing gives folders), counted as an
// entry. `folder` is a real path: libarchive refuses to write through a link,
// also one above the folder.
class ArchiveUnpacker
{
public:
    struct Limits {
        qint64 bytes = qint64(1) << 30;            // 1 GiB unpacked in all
        qint64 bytesPerEntry = qint64(256) << 20;  // 256 MiB for one file
        qint64 entries = 100000;
    };

    // Empty on success, otherwise why the archive was refused; what was
    // unpacked before the refusal stays in `folder` (a work folder).
    static QString unpack(const QString &archive, const QString &folder, const Limits &limits);
};
