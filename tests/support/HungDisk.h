#pragma once

// A file system that stops answering, as a stopped FUSE server or a dead network share does: a FUSE
// mount whose server never answers, not even the kernel's first request. Every access below its
// folder waits until the test lets go of it.

#include <QString>

// Gives the process mount namespaces of its own (and, unless it is root, a user namespace in which it
// keeps its own user id), so that its mounts are seen by no one else and end with it. Must come first
// in main(), while the process has a single thread. Empty, or why it could not.
QString enterPrivateMounts();

class HungDisk
{
public:
    // Mounts over `folder`: what the folder held is hidden until release().
    explicit HungDisk(const QString &folder);
    ~HungDisk();
    HungDisk(const HungDisk &) = delete;
    HungDisk &operator=(const HungDisk &) = delete;

    // Empty when mounted, else why not.
    const QString &failure() const { return m_failure; }
    // The server goes away: every access that waits, and every later one below the folder, fails.
    void abort();
    // Aborts, then unmounts: the folder shows what it held before.
    void release();

private:
    QString m_folder;
    QString m_failure;
    int m_fd = -1;
    bool m_mounted = false;
};
