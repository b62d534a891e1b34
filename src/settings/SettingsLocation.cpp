#include "settings/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settingslocation {

namespace {
const QString kFileName = QStringLiteral("KorvaneCon.ini");
const QString kAppFolder = QStringLiteral("korvane-server-tool");
} // namespace

QString userFolder(const QString &xdgConfigHome, const QString &home)
{
    // A relative value is to be ignored, as if it were unset.
    const QString base = QDir::isAbsolutePath(xdgConfigHome) ? xdgConfigHome : home + QStringLiteral("/.config");
    return QDir::cleanPath(base + u'/' + kAppFolder);
}

bool besideExecutable(const Facts &facts)
{
    if (facts.folderOwner < 0 || facts.folderOwner != facts.runningUser)
        return false;
    if (facts.marker)
        return true;
    return facts.runningUser != 0 && facts.fileThere;
}

Choice choose(const QString &exeDir, const QString &userFolderPath)
{
    const QString beside = QDir(exeDir).filePath(kFileName);
    Facts facts;
    struct stat st {};
    if (::stat(QFile::encodeName(exeDir).constData(), &st) == 0)
        facts.folderOwner = st.st_uid;
    // Asked for the effective user, the one the later write is made as.
    facts.runningUser = ::geteuid();
    facts.fileThere = QFileInfo::exists(beside);
    facts.marker = QFileInfo::exists(QDir(exeDir).filePath(QString::fromLatin1(kPortableMarker)));
    if (besideExecutable(facts))
        return {beside, true};
    return {QDir(userFolderPath).filePath(kFileName), false};
}

bool makeUserFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    // Each missing level, top down, so that none of them is ever open to others.
    const int cut = clean.lastIndexOf(u'/');
    if (cut > 0 && !makeUserFolder(clean.left(cut)))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0)
        return errno == EEXIST;
    // Made here: the user's alone, and the user's to write, whatever the umask.
    return ::chmod(QFile::encodeName(clean).constData(), 0700) == 0;
}

Choice forThisProcess()
{
    const QString folder = userFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
    const Choice choice = choose(QCoreApplication::applicationDirPath(), folder);
    if (!choice.portable)
        makeUserFolder(folder);   // a failure shows when the file is written, as any unwritable folder
    return choice;
}

} // namespace settingslocation
