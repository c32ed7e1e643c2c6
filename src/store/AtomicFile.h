#pragma once

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Replaces the file at `path` with `bytes` so that a reader, or a crash at any
// moment, sees either the old content or the new one: temporary file beside
// it, fsync, rename, then fsync of the directory so that the rename survives
// a power cut. A missing folder is created; an existing file's permissions
// are kept. False on any failure,
// in which case the old file is untouched.
bool write(const QString &path, const QByteArray &bytes);

}
