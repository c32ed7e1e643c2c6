#pragma once

#include <QByteArray>
#include <QString>

// The files of the data folder hold the user's answers: only the user reads
// them. Folders are made 0700 and files 0600 as they come into being,
// whatever the umask.
namespace AtomicFile {

// Replaces the file at `path` with `bytes` so that a reader, or a crash at any
// moment, sees either the old content or the new one: a temporary file beside
// it, created 0600 and exclusively, fsync, rename, then fsync of the folder
// so that the rename survives a power cut. A missing folder is created
// (makeFolder). False on any failure, in which case the old file is untouched.
bool write(const QString &path, const QByteArray &bytes);

// Creates `path` and any missing parent, each 0700. True when it is a folder.
bool makeFolder(const QString &path);

// Takes group and other access away from a folder (0700) or a regular file
// (0600) of this user's; a symbolic link or anything else is left alone.
void makePrivate(const QString &path);

}
