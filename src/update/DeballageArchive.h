#pragma once

#include <QString>

// Unpacks an update archive (any format libarchive reads; releases are ZIP)
// into a folder, refusing whatever could escape the folder or exhaust the disk:
// absolute paths, "..", links that lead out, device files, pipes and sockets,
// too many entries, and more bytes than the cap (counted as written, since an
// archive's declared sizes can lie).
class DeballageArchive
{
public:
    struct Limites {
        qint64 octets = qint64(1) << 30;  // 1 GiB unpacked
        qint64 entrees = 100000;
    };

    // Empty on success, otherwise why the archive was refused; what was
    // unpacked before the refusal stays in `dossier` (a work folder).
    static QString extraire(const QString &archive, const QString &dossier, const Limites &limites);
};
