#pragma once

#include <QList>
#include <QString>

// The servers one window runs: the first is the settings file the tool starts with; each further
// one is a settings file of the same format in a "servers" folder beside it, named after the server
// ("servers/<name>.ini"). Each has a transcript folder of its own: the first keeps "logs", a further
// one "logs/<name>". Looks at and changes only files of exactly these names.
namespace serverlist {

constexpr int kMaxNameLength = 64;

struct Server
{
    QString name;
    QString iniPath;
    QString logsFolder;
    bool first = false;
};

// The first server's name, as its tab shows it: its settings file's name without ".ini".
QString firstName(const QString &firstIniPath);
// "servers" beside the first settings file.
QString serversFolder(const QString &firstIniPath);
// The further server of that name: where its files are, whether or not they are there.
Server further(const QString &firstIniPath, const QString &name);

// Why `name` cannot name a further server beside `taken` (names already in use, the first's
// included; letter case does not tell two apart, as on the file systems operators copy them to);
// empty when it can. The name becomes a file name: no folder separators, no control characters, no
// hidden or dot names, nothing a shell or another system reads differently.
QString nameProblem(const QString &name, const QStringList &taken);

// The first server, then the further ones by name. A "*.ini" in "servers" whose name is not valid
// text (UTF-8), no valid server name, taken by another in another letter case (the first in name order
// counts), or that is no regular file (a link, a folder, a pipe), is left out: `skipped`, when given,
// gets one line for each, naming it and why.
QList<Server> list(const QString &firstIniPath, QStringList *skipped = nullptr);

// Each returns why it failed, or an empty text. None replaces a file that is there. A server whose
// page runs is renamed through its page's settings store (TSettingsStore::moveFile), which writes
// nothing meanwhile; it is removed only once its page is closed.
// An empty settings file for a new server (the folder made private when it is new).
QString create(const QString &firstIniPath, const QString &name);
// The settings file, and its transcript folder when there is one and the new name has none.
QString rename(const QString &firstIniPath, const QString &from, const QString &to);
// The settings file only: the transcript stays.
QString remove(const QString &firstIniPath, const QString &name);

} // namespace serverlist
