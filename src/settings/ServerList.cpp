/*
 * Keeps a set of servers purely as files on disk, with no state in memory: each call works out its
 * paths from the first settings file's path and reads the folder again. The path helpers decide
 * where a server's files lie, and list() turns the folder into checked entries. Creating, renaming
 * and removing go through list() first, so they act on the same servers it reports, and then make
 * one system call on the settings file. That call has the last word when another process changes
 * the folder in between.
 */
#include "settings/ServerList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serverlist {

namespace {

const QString kServers = QStringLiteral("servers");
const QString kLogs = QStringLiteral("logs");
const QString kSuffix = QStringLiteral(".ini");

QString baseFolder(const QString &firstIniPath)
{
    // A relative path is taken from the current directory; links in it are not resolved.
    return QFileInfo(firstIniPath).absolutePath();
}

QString iniOf(const QString &firstIniPath, const QString &name)
{
    return serversFolder(firstIniPath) + u'/' + name + kSuffix;
}

QString logsOf(const QString &firstIniPath, const QString &name)
{
    return baseFolder(firstIniPath) + u'/' + kLogs + u'/' + name;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Renames without replacing what is at `to`, in one step.
bool moveNoReplace(const QString &from, const QString &to, int &error)
{
    // The kernel checks and renames together, so a target that appears at the last moment gives
    // EEXIST instead of being overwritten. The encoded temporaries live until the call returns.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

} // namespace

QString firstName(const QString &firstIniPath)
{
    const QString file = QFileInfo(firstIniPath).fileName();
    // The suffix goes in any letter case, so "Tool.INI" gives "Tool"; a file without it keeps its
    // whole name.
    return file.endsWith(kSuffix, Qt::CaseInsensitive) ? file.chopped(kSuffix.size()) : file;
}

QString serversFolder(const QString &firstIniPath)
{
    return baseFolder(firstIniPath) + u'/' + kServers;
}

// Builds the paths only: the name is not checked here, so it should have passed nameProblem().
Server further(const QString &firstIniPath, const QString &name)
{
    return {name, iniOf(firstIniPath, name), logsOf(firstIniPath, name), false};
}

QString nameProblem(const QString &name, const QStringList &taken)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Kein Name / No name");
    // Counts UTF-16 units. 64 of them take at most 192 bytes in UTF-8, which with ".ini" stays
    // below the usual limit of 255 bytes for a file name.
    if (name.size() > kMaxNameLength)
        return QStringLiteral("Name zu lang (höchstens %1 Zeichen) / Name too long (at most %1 characters)").arg(kMaxNameLength);
    if (name != name.trimmed() || name.startsWith(u'.') || name.startsWith(u'-') || name.endsWith(u'.'))
        return QStringLiteral("Name darf nicht mit Leerzeichen, Punkt oder Bindestrich beginnen oder enden / "
                              "Name must not begin or end with a blank, a full stop or a hyphen");
    // Characters that cannot be seen are reported by their code: a tab shows as U+0009, a
    // zero-width space as U+200B.
    for (const QChar c : name) {
        // Folder separators, and what Windows or a shell takes for something else.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"/\\:*?\"<>|").contains(c)
            || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            return QStringLiteral("Zeichen nicht erlaubt / Character not allowed: %1")
                .arg(c.isPrint() ? QString(c) : QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper());
    }
    for (const QString &other : taken)
        if (other.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("Name schon vergeben / Name already taken: %1").arg(other);
    return {};
}

QList<Server> list(const QString &firstIniPath, QStringList *skipped)
{
    // The first server is listed even when its file is missing, and its name is not checked.
    QList<Server> servers{{firstName(firstIniPath), QFileInfo(firstIniPath).absoluteFilePath(),
                           baseFolder(firstIniPath) + u'/' + kLogs, true}};
    const auto skip = [skipped](const QString &file, const QString &why) {
        if (skipped)
            *skipped << file + QStringLiteral(": ") + why;
    };
    const QString folderPath = serversFolder(firstIniPath);
    struct Found
    {
        QString file;
        bool regular;
    };
    QList<Found> found;
    // A folder that is missing or cannot be opened leaves just the first server, with nothing
    // added to `skipped`.
    if (DIR *dir = ::opendir(native(folderPath).constData())) {
        const QByteArray suffix = kSuffix.toLatin1();
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray raw(entry->d_name);
            // Matched with exact letter case, because iniOf() builds names with the lower-case
            // suffix; "x.INI" is passed over without a line in `skipped`.
            if (!raw.endsWith(suffix))
                continue;
            const QString file = QFile::decodeName(raw);
            // A name that does not come back as the same bytes names no file the tool could open again.
            if (QFile::encodeName(file) != raw) {
                skip(file, QStringLiteral("Name ist kein gültiger Text (UTF-8) / name is not valid text (UTF-8)"));
                continue;
            }
            // Looks at the entry itself, not at what a link leads to. An entry that cannot be
            // examined counts as not regular.
            struct stat st {};
            found.append({file, ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                    && S_ISREG(st.st_mode)});
        }
        ::closedir(dir);
    }
    // Directory order is arbitrary, and the order here decides which of two clashing names wins.
    // "Web.ini" and "web.ini" are equal when folded, so the second comparison puts "Web.ini" first
    // and "web.ini" is skipped.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        const int folded = a.file.compare(b.file, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.file < b.file;
    });
    // Holding the first server's name from the start keeps out a file in the folder that has the
    // same name.
    QStringList taken{servers.first().name};
    for (const Found &f : found) {
        const QString name = f.file.chopped(kSuffix.size());
        if (const QString problem = nameProblem(name, taken); !problem.isEmpty()) {
            skip(f.file, problem);
            continue;
        }
        if (!f.regular) {
            skip(f.file, QStringLiteral("keine gewöhnliche Datei / not a regular file"));
            continue;
        }
        // Taken only after both checks, so a skipped entry blocks no name: if "Web.ini" is a link,
        // a regular "web.ini" is still listed.
        taken << name;
        servers.append({name, folderPath + u'/' + f.file, logsOf(firstIniPath, name), false});
    }
    return servers;
}

QString create(const QString &firstIniPath, const QString &name)
{
    QStringList taken;
    for (const Server &server : list(firstIniPath))
        taken << server.name;
    if (const QString problem = nameProblem(name, taken); !problem.isEmpty())
        return problem;
    const QString folder = serversFolder(firstIniPath);
    // Only a folder made here gets its mode set. EEXIST also covers something that is no folder;
    // the open below then fails and gives the reason.
    if (::mkdir(native(folder).constData(), 0700) == 0)
        ::chmod(native(folder).constData(), 0700);   // whatever the umask took from it
    else if (errno != EEXIST)
        return folder + QStringLiteral(": ") + systemReason(errno);
    const QString path = iniOf(firstIniPath, name);
    // O_EXCL catches what list() left out, such as a link or folder already under this name, and
    // fails without touching it.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return path + QStringLiteral(": ") + systemReason(errno);
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

QString rename(const QString &firstIniPath, const QString &from, const QString &to)
{
    QStringList taken;
    bool found = false;
    for (const Server &server : list(firstIniPath)) {
        // The server's own name stays out of `taken`, so "web" may become "Web". The first server
        // never matches and cannot be renamed here.
        if (!server.first && server.name == from)
            found = true;
        else
            taken << server.name;
    }
    if (!found)
        return QStringLiteral("Kein solcher Server / No such server: %1").arg(from);
    if (const QString problem = nameProblem(to, taken); !problem.isEmpty())
        return problem;
    int error = 0;
    if (!moveNoReplace(iniOf(firstIniPath, from), iniOf(firstIniPath, to), error))
        return iniOf(firstIniPath, to) + QStringLiteral(": ") + systemReason(error);
    // The transcript goes along where it can; where it cannot, it stays where it was, readable.
    const QString oldLogs = logsOf(firstIniPath, from);
    // The settings file has already moved, so a failure here is not reported and the rename still
    // counts as done.
    if (QFileInfo(oldLogs).isDir() && !QFileInfo::exists(logsOf(firstIniPath, to)))
        moveNoReplace(oldLogs, logsOf(firstIniPath, to), error);
    return {};
}

QString remove(const QString &firstIniPath, const QString &name)
{
    bool found = false;
    // Only a listed further server matches, with exact letter case, so the first settings file and
    // skipped entries are never unlinked.
    for (const Server &server : list(firstIniPath))
        found = found || (!server.first && server.name == name);
    if (!found)
        return QStringLiteral("Kein solcher Server / No such server: %1").arg(name);
    const QString path = iniOf(firstIniPath, name);
    if (::unlink(native(path).constData()) != 0)
        return path + QStringLiteral(": ") + systemReason(errno);
    return {};
}

} // namespace serverlist
