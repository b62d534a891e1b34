#pragma once

#include <QString>

// Where the settings file lives. A copy whose folder it may write, or that already has its file there
// (a "portable" copy, a build folder), keeps "KorvaneCon.ini" beside the executable; an installed
// copy, in a folder only root writes, keeps it in the user's configuration folder.
namespace settingslocation {

// The folder under the user's configuration home: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config, with "korvane-server-tool" appended.
QString userFolder(const QString &xdgConfigHome, const QString &home);

struct Choice
{
    QString filePath;
    bool portable = true;   // beside the executable
};

// The choice for an executable in `exeDir`; `userFolderPath` is where an installed copy keeps it.
// Looks at the disk (whether the file exists, whether the folder may be written) but changes nothing.
Choice choose(const QString &exeDir, const QString &userFolderPath);

// Makes the user folder (and any folder above it that is missing) readable by the user only. The
// settings file and the transcripts beside it are private; a folder that exists keeps its mode.
// False when it could not be made.
bool makeUserFolder(const QString &path);

// The choice for the running executable and this process's environment, with the user folder made
// when it is the one chosen.
Choice forThisProcess();

} // namespace settingslocation
