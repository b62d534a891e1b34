#include "settings/ServerList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

} // namespace

QString firstName(const QString &firstIniPath)
{
    const QString file = QFileInfo(firstIniPath).fileName();
    return file.endsWith(kSuffix, Qt::CaseInsensitive) ? file.chopped(kSuffix.size()) : file;
}

QString serversFolder(const QString &firstIniPath)
{
    return baseFolder(firstIniPath) + u'/' + kServers;
}

QString nameProblem(const QString &name, const QStringList &taken)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Kein Name / No name");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("Name zu lang (höchstens %1 Zeichen) / Name too long (at most %1 characters)").arg(kMaxNameLength);
    if (name != name.trimmed() || name.startsWith(u'.') || name.startsWith(u'-') || name.endsWith(u'.'))
        return QStringLiteral("Name darf nicht mit Leerzeichen, Punkt oder Bindestrich beginnen oder enden / "
                              "Name must not begin or end with a blank, a full stop or a hyphen");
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

QList<Server> list(const QString &firstIniPath)
{
    QList<Server> servers{{firstName(firstIniPath), QFileInfo(firstIniPath).absoluteFilePath(),
                           baseFolder(firstIniPath) + u'/' + kLogs, true}};
    QStringList taken{servers.first().name};
    const QDir folder(serversFolder(firstIniPath));
    QStringList files = folder.entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    for (const QString &file : files) {
        const QString name = file.chopped(kSuffix.size());
        if (!file.endsWith(kSuffix) || !nameProblem(name, taken).isEmpty())
            continue;
        if (!QFileInfo(folder.filePath(file)).isFile())
            continue;
        taken << name;
        servers.append({name, folder.filePath(file), logsOf(firstIniPath, name), false});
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
    if (::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
        return folder + QStringLiteral(": ") + systemReason(errno);
    const QString path = iniOf(firstIniPath, name);
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return path + QStringLiteral(": ") + systemReason(errno);
    ::close(fd);
    return {};
}

QString rename(const QString &firstIniPath, const QString &from, const QString &to)
{
    QStringList taken;
    bool found = false;
    for (const Server &server : list(firstIniPath)) {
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
    if (QFileInfo(oldLogs).isDir() && !QFileInfo::exists(logsOf(firstIniPath, to)))
        moveNoReplace(oldLogs, logsOf(firstIniPath, to), error);
    return {};
}

QString remove(const QString &firstIniPath, const QString &name)
{
    bool found = false;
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
