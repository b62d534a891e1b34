#pragma once

// Limits that a test running as root still meets, for the failures an operator meets on disk.

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// Root passes every permission check; as an ordinary user for a while, it meets them like the
// operator does. Applies to every thread of the process.
class AsOrdinaryUser
{
public:
    AsOrdinaryUser() : m_active(::geteuid() == 0)
    {
        if (m_active && ::seteuid(65534) != 0)
            qFatal("cannot drop to an ordinary user");
    }
    ~AsOrdinaryUser()
    {
        if (m_active && ::seteuid(0) != 0)
            qFatal("cannot return to root");
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

private:
    bool m_active;
};

// Files larger than `bytes` cannot be written while it lives: a full disk that even root meets.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

// A small tmpfs over a folder, in a mount namespace of the calling thread's own, so that nothing
// outlives the test: a disk with little room. Threads started after it see it too.
class Tmpfs
{
public:
    Tmpfs(const QString &path, const char *options) : m_path(QFile::encodeName(path))
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = QStringLiteral("no mount namespace of our own (needs root or CAP_SYS_ADMIN): ") +
                  QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (::mount("tmpfs", m_path.constData(), "tmpfs", 0, options) != 0) {
            why = QStringLiteral("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~Tmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    QString why;   // empty once mounted

private:
    QByteArray m_path;
    bool m_mounted = false;
};
