#pragma once

#include <QByteArray>

// Replacing a file so that a crash, a kill or a full disk leaves either the old file or the whole
// new one. Plain system calls on encoded paths, nothing else: safe on any thread.
namespace safefile {

// The path with every link, "." and ".." resolved; for a file that does not exist (yet), its folder's
// so resolved and its name. Unchanged when not even the folder can be resolved.
QByteArray canonicalPath(const QByteArray &path);

// Replaces the file at `path` with `bytes`: written beside it under a temporary name of the form
// "<name>.tmp-XXXXXX", locked while it is written, synced, and renamed over it only when every byte is
// on disk. A link at `path` is replaced itself, never written through (its folder may be a link). Keeps
// an old regular file's permissions; a new one is readable and writable by the user only, whatever the
// umask. Returns 0, or the errno of the step that failed, when the old file stays as it was and the
// temporary file is gone. With `keptLocked`, a written file stays open and locked (flock) and its
// descriptor goes there: the lock held on the file before was on the old file, this one is on the new,
// and no moment passed between in which the name led to an unlocked file.
int replace(const QByteArray &path, const QByteArray &bytes, int *keptLocked = nullptr);

// Removes temporary files of that form beside the file at `path` which no writer holds
// locked any more: what a run killed while writing left behind. A file still being written stays.
void removeLeftovers(const QByteArray &path);

} // namespace safefile
