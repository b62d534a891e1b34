#pragma once

#include <QByteArray>

// Replacing a file so that a crash, a kill or a full disk leaves either the old file or the whole
// new one. Plain system calls on encoded paths, nothing else: safe on any thread.
namespace safefile {

// The path with every link, "." and ".." resolved; for a file that does not exist (yet), its folder's
// so resolved and its name. Unchanged when not even the folder can be resolved.
QByteArray canonicalPath(const QByteArray &path);

// Replaces the file that `path` leads to (through a link, as an editor saves) with `bytes`: written
// beside it under a temporary name of the form "<name>.tmp-XXXXXX", locked while it is written,
// synced, and renamed over it only when every byte is on disk. Keeps the old file's permissions; a new
// one gets the usual ones for the user's umask. Returns 0, or the errno of the step that failed, when
// the old file stays as it was and the temporary file is gone.
int replace(const QByteArray &path, const QByteArray &bytes);

// Removes temporary files of that form beside the file that `path` leads to which no writer holds
// locked any more: what a run killed while writing left behind. A file still being written stays.
void removeLeftovers(const QByteArray &path);

} // namespace safefile
