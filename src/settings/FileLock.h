#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// One copy per settings file. Two locks, both the kernel's (flock), so that a copy that dies, however
// it dies, leaves nothing that holds up the next start:
//  - the file's own lock, on the file's identity (device and inode): a second name of the same file (a
//    hard link, a bind mount, any spelling of the path) finds it taken. A save hands it to the new file
//    (SafeFile's temporary file is locked before it gets the name);
//  - a lock file "<file>.lock" beside it, which guards the name while no file is there yet. Its content
//    (pid, program, host) is for people; what counts is whether a live process holds its flock.
// Plain system calls on encoded paths: safe on any thread.
namespace filelock {

// What stands at a lock file's name, as looked at.
struct Seen
{
    enum class Kind { Nothing, Regular, Folder, Link, Other };
    Kind kind = Kind::Nothing;
    bool folderEmpty = false;
    // A regular file: whether its flock could be asked (false: the file system keeps no such locks),
    // and whether a live process holds it.
    bool lockKnown = true;
    bool held = false;
    // What the file says, looked at only when its flock cannot tell: whether it names a process of this
    // host that is gone.
    bool namesDeadProcessHere = false;
};

enum class Verdict {
    Take,     // nothing there, or a lock file no live process holds: taken over as it is
    Remove,   // what no copy ever makes (a link, a pipe, an empty folder): removed, then taken
    Held,     // a live copy holds it
    Doubt,    // no telling: the operator is asked to look
};

// The rule, without the disk.
Verdict judge(const Seen &seen);

// A lock file held by this process. Its end removes the name (while still holding it) and lets go.
class Held
{
public:
    ~Held();
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    const QByteArray &path() const { return m_path; }

private:
    friend struct Attempt;
    Held(QByteArray path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    QByteArray m_path;
    int m_fd;
};

struct Attempt
{
    std::unique_ptr<Held> lock;   // set when taken
    Verdict verdict = Verdict::Take;
    QString why;   // for Doubt (and for a folder where no lock can be made): what was found

    // Takes the lock file at `path` (made readable and writable by the user only), or says why not.
    static Attempt take(const QByteArray &path);
};

// Takes the flock of the open regular file `fd` without waiting: 1 taken, 0 held by another open
// description (a live copy), -1 not known (the file system has no such locks).
int lockOpenFile(int fd);

} // namespace filelock
