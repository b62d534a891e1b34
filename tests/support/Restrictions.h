#pragma once

// Limits that a test running as root still meets, for the failures an operator meets on disk.

#include <QtGlobal>

#include <csignal>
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
