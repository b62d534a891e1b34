#pragma once

#include <QString>

// Where the settings file lives. A portable copy (one that says so with its marker, or already keeps
// "KorvaneCon.ini" beside it) keeps the file beside the executable; any other copy, an installed one
// included, keeps it in the user's configuration folder, whoever runs it, root included.
namespace settingslocation {

// The folder under the user's configuration home: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config, with "korvane-server-tool" appended.
QString userFolder(const QString &xdgConfigHome, const QString &home);

struct Choice
{
    QString filePath;
    bool portable = true;   // beside the executable
};

// The marker of a portable copy: a file of this name beside the executable.
inline constexpr char kPortableMarker[] = "KorvaneCon.portable";

// What decides where the settings live, as found on the disk.
struct Facts
{
    qint64 folderOwner = -1;      // the uid owning the executable's folder; -1: unknown
    qint64 runningUser = -1;      // the effective uid of the run
    bool fileThere = false;       // "KorvaneCon.ini" is already beside the executable
    bool marker = false;          // kPortableMarker is beside the executable
};

// Beside the executable only in a folder the running user owns: with the marker; or, for anyone but
// root, when the file is already there. A folder that may be written says nothing: `cmake --install
// --prefix ~/.local` makes one of the user's own. A folder of another user, or of root (where packages
// install), is an installed copy's: root's copy also keeps its settings in its own configuration folder
// unless the marker says the folder is a portable copy.
bool besideExecutable(const Facts &facts);

// The choice for an executable in `exeDir`; `userFolderPath` is where an installed copy keeps it.
// Looks at the disk (the folder's owner, the file, the marker) but
// changes nothing.
Choice choose(const QString &exeDir, const QString &userFolderPath);

// Makes the user folder (and any folder above it that is missing) readable by the user only. The
// settings file and the transcripts beside it are private; a folder that exists keeps its mode.
// False when it could not be made.
bool makeUserFolder(const QString &path);

// The choice for the running executable and this process's environment, with the user folder made
// when it is the one chosen.
Choice forThisProcess();

} // namespace settingslocation
