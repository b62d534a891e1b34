#include "settings/SafeFile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

constexpr char kTempInfix[] = ".tmp-";
constexpr int kTempRandom = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The file's own name in its folder resolved: a folder reached through a link is used, the file
// itself is never followed.
QByteArray realTarget(const QByteArray &path)
{
    if (char *real = ::realpath(folderOf(path).constData(), nullptr)) {
        QByteArray target(real);
        ::free(real);
        if (!target.endsWith('/'))
            target += '/';
        return target + nameOf(path);
    }
    return path;
}

bool isTempName(const char *name, const QByteArray &prefix)
{
    const QByteArray n(name);
    if (n.size() != prefix.size() + kTempRandom || !n.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < n.size(); ++i) {
        const char c = n[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates and locks a temporary file beside `target`. The lock tells removeLeftovers that a writer
// is at work; a file removed by it between creating and locking is given up for another name.
int createLocked(const QByteArray &target, mode_t mode, QByteArray &temp, int &err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTempRandom];
        if (::getrandom(random, sizeof random, 0) != qsizetype(sizeof random)) {
            err = errno ? errno : EIO;
            return -1;
        }
        temp = target + kTempInfix;
        for (unsigned char r : random)
            temp += kAlphabet[r % (sizeof kAlphabet - 1)];
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            err = errno;
            return -1;
        }
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0
            && ::lstat(temp.constData(), &named) == 0 && sameFile(mine, named))
            return fd;
        ::close(fd);
    }
    err = EEXIST;
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes, int &err)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n == 0 || errno != EINTR) {
            err = n == 0 ? EIO : errno;
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray canonicalPath(const QByteArray &path)
{
    if (char *real = ::realpath(path.constData(), nullptr)) {
        QByteArray canonical(real);
        ::free(real);
        return canonical;
    }
    if (char *folder = ::realpath(folderOf(path).constData(), nullptr)) {
        QByteArray canonical(folder);
        ::free(folder);
        if (!canonical.endsWith('/'))
            canonical += '/';
        return canonical + nameOf(path);
    }
    return path;
}

int replace(const QByteArray &path, const QByteArray &bytes, int *keptLocked)
{
    const QByteArray target = realTarget(path);
    struct stat st {};
    // A regular file keeps its permissions; anything else in its place (a link put there meanwhile)
    // is replaced, never written through, and the new file is the user's alone: it holds history.
    const bool existed = ::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode);
    QByteArray temp;
    int err = 0;
    const int fd = createLocked(target, 0600, temp, err);
    if (fd < 0)
        return err;

    const auto step = [&err](bool done) {
        if (!done && !err)
            err = errno;
        return done;
    };
    // Set outright: the umask may have taken the owner's own bits from the new file.
    const bool ok = step(::fchmod(fd, existed ? st.st_mode & 07777 : 0600) == 0) && writeAll(fd, bytes, err)
                    && step(::fsync(fd) == 0) && step(::rename(temp.constData(), target.constData()) == 0);
    if (!ok)
        ::unlink(temp.constData());
    // Only now is the lock let go: until the rename the file was a writer's, never a leftover.
    if (!ok || !keptLocked)
        ::close(fd);
    if (!ok)
        return err;
    if (keptLocked)
        *keptLocked = fd;
    // The new name on disk too; the file itself is complete either way.
    if (const int dir = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

void removeLeftovers(const QByteArray &path)
{
    const QByteArray target = realTarget(path);
    const QByteArray prefix = nameOf(target) + kTempInfix;
    const int dirFd = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name, prefix))
            continue;
        // Never blocks on a pipe or device of that name, never follows a link.
        const int fd = ::openat(dirFd, entry->d_name, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace safefile
