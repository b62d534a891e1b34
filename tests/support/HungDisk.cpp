/*
 * Stages a file system that hangs by mounting FUSE while this process holds the only end that
 * could answer: the descriptor of /dev/fuse is kept open and not read, so accesses below the
 * folder wait in the kernel. An ordinary user gets the right to mount from the namespaces, so they
 * are entered before a disk is made. From then on the descriptor and the mounted flag are the
 * whole state, and closing the one ends the waits while detaching the other uncovers the folder.
 */
#include "support/HungDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString reason(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProc(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in one write, so a short write counts as a failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

} // namespace

QString enterPrivateMounts()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return reason("unshare(CLONE_NEWNS)");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return reason("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // The same ids inside: the session bus still knows the process as its user.
        if (!writeProc("/proc/self/setgroups", "deny")
            || !writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return reason("id maps");
    }
    // A new namespace copies how its mounts propagate; if / stayed shared, mounts made later could
    // spread outside.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return reason("private mounts");
    return {};
}

HungDisk::HungDisk(const QString &folder) : m_folder(folder)
{
    m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_failure = reason("/dev/fuse");
        return;
    }
    const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%3")
                                   .arg(m_fd).arg(::geteuid()).arg(::getegid()).toLatin1();
    if (::mount("hung", QFile::encodeName(folder).constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        // Taken before close(), which may overwrite errno.
        m_failure = reason("mount fuse");
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_mounted = true;
}

HungDisk::~HungDisk()
{
    release();
}

void HungDisk::abort()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // With -1 here a second call does nothing, which release() and the destructor rely on after a
    // test has aborted.
    m_fd = -1;
}

void HungDisk::release()
{
    abort();
    // Detaching works even while files below are still open, where a plain unmount would report
    // the folder as busy.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    m_mounted = false;
}
