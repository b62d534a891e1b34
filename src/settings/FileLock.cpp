#include "settings/FileLock.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filelock {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name still leads to the open file itself, not to one put there meanwhile.
bool nameIsFile(const QByteArray &path, int fd)
{
    struct stat named {}, opened {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(named, opened);
}

QByteArray hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

// What a person finds in the file: the process, the program, the host.
void writeOwner(int fd)
{
    const QByteArray text = QByteArray::number(qint64(::getpid())) + "\nKorvaneCon\n" + hostName() + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, text.constData(), size_t(text.size()), 0);
}

// Read only where the file system keeps no flocks: the file names a process of this host that is gone.
bool namesDeadProcessHere(int fd)
{
    char buffer[512] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(buffer, n).split('\n');
    if (lines.size() < 3)
        return false;
    bool ok = false;
    const qint64 pid = lines[0].toLongLong(&ok);
    if (!ok || pid <= 0 || pid > INT_MAX || lines[2] != hostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

QString reasonOf(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

Verdict judge(const Seen &seen)
{
    switch (seen.kind) {
    case Seen::Kind::Nothing:
        return Verdict::Take;
    case Seen::Kind::Link:
    case Seen::Kind::Other:
        // No copy makes a link, a pipe or a device there: nothing live stands behind it.
        return Verdict::Remove;
    case Seen::Kind::Folder:
        // An empty folder is no one's lock; one with something in it is the operator's to look at.
        return seen.folderEmpty ? Verdict::Remove : Verdict::Doubt;
    case Seen::Kind::Regular:
        if (seen.lockKnown)
            return seen.held ? Verdict::Held : Verdict::Take;
        return seen.namesDeadProcessHere ? Verdict::Remove : Verdict::Doubt;
    }
    return Verdict::Doubt;
}

int lockOpenFile(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

Held::~Held()
{
    // Removed while still held, so that no other copy takes a name that is about to go.
    if (nameIsFile(m_path, m_fd))
        ::unlink(m_path.constData());
    ::close(m_fd);
}

Attempt Attempt::take(const QByteArray &path)
{
    Attempt result;
    for (int round = 0; round < 20; ++round) {
        struct stat st {};
        Seen seen;
        int fd = -1;
        if (::lstat(path.constData(), &st) != 0) {
            if (errno != ENOENT) {
                result.verdict = Verdict::Take;   // no lock can be made there: no copy can write there either
                return result;
            }
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                result.verdict = Verdict::Take;
                return result;
            }
            // Whatever the umask: the file is the user's alone.
            ::fchmod(fd, 0600);
            if (lockOpenFile(fd) == 0) {
                ::close(fd);   // taken by another copy in the instant between
                result.verdict = Verdict::Held;
                return result;
            }
            writeOwner(fd);
            result.lock.reset(new Held(path, fd));
            return result;
        }
        if (S_ISLNK(st.st_mode)) {
            seen.kind = Seen::Kind::Link;
        } else if (S_ISDIR(st.st_mode)) {
            seen.kind = Seen::Kind::Folder;
            // Found empty only by removing it: rmdir refuses a folder with anything in it.
            seen.folderEmpty = ::rmdir(path.constData()) == 0;
            if (seen.folderEmpty)
                continue;
        } else if (!S_ISREG(st.st_mode)) {
            seen.kind = Seen::Kind::Other;
        } else {
            seen.kind = Seen::Kind::Regular;
            const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
            fd = ::open(path.constData(), O_RDWR | flags);
            if (fd < 0 && errno == EACCES)
                fd = ::open(path.constData(), O_RDONLY | flags);
            if (fd < 0) {
                if (errno == ENOENT || errno == ELOOP)
                    continue;   // changed meanwhile
                result.verdict = Verdict::Doubt;
                result.why = reasonOf(errno);
                return result;
            }
            if (!nameIsFile(path, fd)) {
                ::close(fd);
                continue;
            }
            const int locked = lockOpenFile(fd);
            seen.lockKnown = locked >= 0;
            seen.held = locked == 0;
            if (!seen.lockKnown)
                seen.namesDeadProcessHere = namesDeadProcessHere(fd);
        }

        const Verdict verdict = judge(seen);
        if (verdict == Verdict::Take && fd >= 0) {
            // A lock file its copy left (killed, a power cut, another host name): taken over as it is,
            // and made the user's alone where it is the user's (an older copy's was open to all).
            if (!nameIsFile(path, fd)) {
                ::close(fd);
                continue;
            }
            ::fchmod(fd, 0600);
            writeOwner(fd);
            result.lock.reset(new Held(path, fd));
            return result;
        }
        if (fd >= 0)
            ::close(fd);
        if (verdict == Verdict::Remove) {
            if (::unlink(path.constData()) == 0 || errno == ENOENT)
                continue;
            result.verdict = Verdict::Doubt;
            result.why = reasonOf(errno);
            return result;
        }
        result.verdict = verdict;
        if (verdict == Verdict::Doubt)
            result.why = seen.kind == Seen::Kind::Folder
                             ? QStringLiteral("ein Ordner / a folder")
                             : QStringLiteral("das Dateisystem kennt keine Sperren / the file system keeps no locks");
        return result;
    }
    result.verdict = Verdict::Doubt;
    result.why = QStringLiteral("ändert sich ständig / keeps changing");
    return result;
}

} // namespace filelock
