#include "transcript/Transcript.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr int kDrop = 3;      // lines dropped while the disk could not keep up; the text is their number
constexpr int kNoSpace = 4;   // lines dropped while the disk had too little space; the same
// What the writer gathers before it calls write(): few calls, little memory.
constexpr qsizetype kWriteChunk = 1024 * 1024;
constexpr qint64 kMiB = 1024 * 1024;
// The day's own name sorts after its numbered parts: it holds the newest lines.
constexpr int kNewestPart = INT_MAX;
const QString kFilePrefix = QStringLiteral("KorvaneCon-");

const char *placeName(int kind)
{
    switch (kind) {
    case int(TTranscript::Place::Output): return "OUT";
    case int(TTranscript::Place::Chat): return "CHAT";
    case int(TTranscript::Place::Log): return "LOG";
    default: return "DROP";
    }
}

// What stands in the file for a character that would break the line or reach the terminal.
char16_t markFor(char16_t c)
{
    if (c < 0x20)
        return char16_t(0x2400 + c);   // control pictures: U+240D for CR, U+240A for LF
    if (c == 0x7F)
        return u'\u2421';
    if (c < 0xA0)
        return u'\uFFFD';
    return u' ';   // U+2028, U+2029
}

// The message of an error that f raised, if any: the transcript stops on it, the tool goes on.
template <class F>
std::optional<QString> errorOf(F &&f) noexcept
{
    try {
        f();
        return std::nullopt;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool needsMark(char16_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c >= 0xA0)
        return c == 0x2028 || c == 0x2029;
    return c != u'\t';
}

QString fileName(const QString &date, int part)
{
    if (part == kNewestPart)
        return kFilePrefix + date + QStringLiteral(".log");
    return kFilePrefix + date + u'.' + QString::number(part) + QStringLiteral(".log");
}

QString sizeText(qint64 bytes)
{
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QString::number(bytes / kMiB) + QStringLiteral(" MiB");
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KiB");
}
} // namespace

struct TTranscript::Writer
{
    struct Batch
    {
        std::vector<Entry> entries;
        qsizetype bytes = 0;
    };
    struct Limits
    {
        qint64 maxBytes;
        qint64 reserveBytes;
    };
    // One of the transcript's files in the folder, other than the one being written.
    struct LogFile
    {
        QString date;   // YYYY-MM-DD
        int part;       // kNewestPart for the day's own name
        qint64 bytes;
        QString name() const { return fileName(date, part); }
        bool operator<(const LogFile &o) const { return std::tie(date, part) < std::tie(o.date, o.part); }
    };
    struct Call
    {
        long result;
        int error;   // errno after the call
    };

    Writer(const QString &base, const QString &logsFolder, Limits limits)
        : limits(limits), base(base), dir(logsFolder), use(limits)
    {
    }
    ~Writer()
    {
        if (dirFd >= 0)
            ::close(dirFd);
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    // Guarded by mutex.
    std::deque<Batch> queue;
    bool stop = false;
    bool finished = false;
    TTranscript *notify = nullptr;   // null once the transcript is gone
    Limits limits;

    std::atomic<qsizetype> backlog{0};
    std::atomic<bool> failed{false};

    // Held by the writer thread whenever it runs anything but a call that may block on the disk.
    std::mutex running;

    // The writer thread's own.
    const QString base;   // the settings file's folder: where the transcript's own folders begin
    const QString dir;
    int dirFd = -1;       // the folder, opened level by level without following a link
    Limits use;
    int fd = -1;
    bool regular = false;   // the file is a regular one: it has a size, it can be cut
    qint64 fileSize = 0;
    QDate fileDate;
    QString dateText;
    QString filePath;
    std::deque<LogFile> others;   // oldest first
    qint64 othersBytes = 0;
    bool paused = false;
    qint64 droppedNoSpace = 0;
    // Where each entry in `out` ends, and how many lines it stands for (a DROP line for those it counts).
    struct Mark
    {
        qsizetype end;
        qint64 lines;
    };
    std::vector<Mark> marks;
    qint64 stampSecs = LLONG_MIN;
    QDate stampDate;
    char prefix[40] = {};
    int stampLength = 0;
    QByteArray out;
    QStringEncoder utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};

    // Makes a call that may block on the disk without holding `running`: a writer left behind at the
    // end is held here once the process ends. The call touches nothing but its own bytes.
    template <class F>
    Call onDisk(F &&call)
    {
        struct Relock
        {
            std::mutex &m;
            ~Relock() { m.lock(); }
        };
        running.unlock();
        Relock relock{running};
        errno = 0;
        const long result = long(call());
        return Call{result, errno};
    }

    void run() noexcept
    {
        running.lock();
        const auto error = errorOf([this] { loop(); });
        if (error)
            fail(*error);
        closeFile();
        {
            std::lock_guard lock(mutex);
            finished = true;
            finishedChanged.notify_all();
        }
        running.unlock();
    }

    void loop()
    {
        out.reserve(kWriteChunk + 4096);
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !queue.empty(); });
                if (queue.empty())
                    return;
                batch = std::move(queue.front());
                queue.pop_front();
                use = limits;
            }
            QString reason;
            bool written = true;
            if (!failed.load()) {
                if (const auto error = errorOf([&] { written = write(batch.entries, &reason); })) {
                    written = false;
                    reason = *error;
                }
            }
            if (!written)
                fail(reason);
            batch.entries.clear();
            backlog -= batch.bytes;
        }
    }

    // Runs f with the transcript on the window's thread, if it is still there.
    template <class F>
    void post(F &&f)
    {
        std::lock_guard lock(mutex);
        if (TTranscript *t = notify)
            QMetaObject::invokeMethod(t, [t, f = std::forward<F>(f)] { f(t); }, Qt::QueuedConnection);
    }

    void fail(const QString &reason)
    {
        closeFile();
        failed = true;
        {
            std::lock_guard lock(mutex);
            for (const Batch &b : queue)
                backlog -= b.bytes;
            queue.clear();
        }
        post([reason](TTranscript *t) { t->onWriterFailed(reason); });
    }

    bool write(const std::vector<Entry> &entries, QString *reason)
    {
        out.truncate(0);
        marks.clear();
        if (paused && !spaceIsBack()) {
            droppedNoSpace += qint64(entries.size());
            return true;
        }
        for (const Entry &e : entries) {
            if (paused) {
                ++droppedNoSpace;
                continue;
            }
            setStamp(e.ms);
            if (fd < 0 || stampDate != fileDate) {
                if (!flushOut(out.size(), reason))
                    return false;
                if (paused) {
                    ++droppedNoSpace;
                    continue;
                }
                if (!openFor(stampDate, false, reason))
                    return false;
            }
            if (droppedNoSpace > 0) {
                const qint64 dropped = std::exchange(droppedNoSpace, 0);
                appendEntry(Entry{e.ms, kNoSpace, QString::number(dropped)}, dropped);
            }
            const qsizetype before = out.size();
            appendEntry(e, e.kind == kDrop ? e.text.toLongLong() : 1);
            // A file is cut before the entry that would take it past its share, never inside one.
            if (regular && fileSize + out.size() > partBytes() && fileSize + before > 0) {
                if (!flushOut(before, reason))
                    return false;
                if (!paused && !openFor(fileDate, true, reason))
                    return false;
            }
            if (out.size() >= kWriteChunk && !flushOut(out.size(), reason))
                return false;
        }
        return flushOut(out.size(), reason);
    }

    qint64 partBytes() const { return std::max<qint64>(use.maxBytes / kPartsPerLimit, 1); }

    void setStamp(qint64 ms)
    {
        const qint64 secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
        if (secs == stampSecs)
            return;
        stampSecs = secs;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
        const QDate d = local.date();
        const QTime t = local.time();
        stampDate = d;
        stampLength = std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d ", d.year(), d.month(),
                                    d.day(), t.hour(), t.minute(), t.second());
    }

    void appendUtf8(QStringView text)
    {
        if (text.isEmpty())
            return;
        const qsizetype at = out.size();
        out.resize(at + utf8.requiredSpace(text.size()));
        char *end = utf8.appendToBuffer(out.data() + at, text);
        out.truncate(end - out.constData());
    }

    void appendEntry(const Entry &e, qint64 lines)
    {
        char head[sizeof prefix + 8];
        std::memcpy(head, prefix, size_t(stampLength));
        const char *place = placeName(e.kind);
        const size_t placeLength = std::strlen(place);
        std::memcpy(head + stampLength, place, placeLength);
        const qsizetype headLength = stampLength + qsizetype(placeLength) + 1;
        head[headLength - 1] = ' ';
        QString note;
        QStringView text = e.text;
        if (e.kind == kDrop) {
            note = QStringLiteral("%1 Zeilen verworfen, die Platte kam nicht nach / %1 lines dropped, the disk "
                                  "could not keep up")
                       .arg(e.text);
            text = note;
        } else if (e.kind == kNoSpace) {
            note = QStringLiteral("%1 Zeilen verworfen, zu wenig Platz auf der Platte / %1 lines dropped, too "
                                  "little space on the disk")
                       .arg(e.text);
            text = note;
        }
        out.append(head, headLength);
        const char16_t *s = text.utf16();
        const qsizetype n = text.size();
        qsizetype run = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = s[i];
            if (!needsMark(c))
                continue;
            appendUtf8(text.sliced(run, i - run));
            if (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') {
                out += '\n';
                out.append(head, headLength);
                ++i;
            } else {
                const char16_t mark = markFor(c);
                appendUtf8(QStringView(&mark, 1));
            }
            run = i + 1;
        }
        appendUtf8(text.sliced(run));
        out += '\n';
        marks.push_back(Mark{out.size(), lines});
    }

    QString errorText(const QString &path, int error) const
    {
        return path + QStringLiteral(": ") + qt_error_string(error);
    }

    QString notRegular() const
    {
        return filePath + QStringLiteral(": ist keine gewöhnliche Datei, wird nicht beschrieben / is not a regular file, not written to");
    }

    // Opens the file of `date` under the day's own name; with `cut`, or when that file is already
    // past its share, it first becomes the day's next part.
    bool openFor(QDate date, bool cut, QString *reason)
    {
        closeFile();
        if (!openFolder(reason))
            return false;
        fileDate = date;
        dateText = date.toString(Qt::ISODate);
        filePath = dir + u'/' + fileName(dateText, kNewestPart);
        if (!listFiles(reason))
            return false;
        const auto newest = std::find_if(others.begin(), others.end(), [this](const LogFile &f) {
            return f.date == dateText && f.part == kNewestPart;
        });
        if (newest != others.end()) {
            const qint64 bytes = newest->bytes;
            othersBytes -= bytes;
            others.erase(newest);
            if ((cut || bytes >= partBytes()) && !retire(bytes, reason))
                return false;
        }

        const QByteArray name = QFile::encodeName(fileName(dateText, kNewestPart));
        const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
        const Call opened = onDisk([this, &name, flags] {
            // Without waiting: a named pipe nobody reads would hold the open for good. A regular file
            // that another program holds a lease on (a file server) is waited for, as a slow disk is.
            const auto open = [this, &name](int how) {
                const int fd = ::openat(dirFd, name.constData(), how | O_NONBLOCK, 0600);
                return fd < 0 && errno == EWOULDBLOCK ? ::openat(dirFd, name.constData(), how, 0600) : fd;
            };
            int fd = open(flags | O_CREAT | O_EXCL);
            if (fd >= 0)
                ::fchmod(fd, 0600);   // made here: the user's alone, whatever the umask
            else if (errno == EEXIST)
                fd = open(flags);
            return fd;
        });
        if (opened.result < 0) {
            *reason = opened.error == ELOOP ? filePath + QStringLiteral(": ist eine symbolische Verknüpfung, wird nicht beschrieben / "
                                                                        "is a symbolic link, not written to")
                      : opened.error == ENXIO ? notRegular()
                                              : errorText(filePath, opened.error);
            return false;
        }
        fd = int(opened.result);
        struct stat st = {};
        const Call statted = onDisk([this, &st] { return ::fstat(fd, &st); });
        if (statted.result != 0) {
            *reason = errorText(filePath, statted.error);
            closeFile();
            return false;
        }
        regular = S_ISREG(st.st_mode);
        if (!regular) {
            // A pipe or a device would block the writer or swallow the record.
            *reason = notRegular();
            closeFile();
            return false;
        }
        if (st.st_nlink > 1) {
            *reason = filePath + QStringLiteral(": hat weitere Namen (harte Verknüpfung), wird nicht beschrieben / "
                                                "has other names (a hard link), not written to");
            closeFile();
            return false;
        }
        fileSize = regular ? qint64(st.st_size) : 0;
        return true;
    }

    // Opens the transcript's folder: the settings file's folder as it is (it may be a link, as the
    // settings file's folder may), then each level below it ("logs", "logs/<server>") made here when
    // missing (0700, whatever the umask) and taken only when it is a folder of the running user, never
    // through a link: the record of the console goes nowhere a link or another user's folder sends it.
    bool openFolder(QString *reason)
    {
        if (dirFd >= 0) {
            onDisk([this] { return ::close(dirFd); });
            dirFd = -1;
        }
        QString top = base;
        QString below = dir;
        if (dir.startsWith(base + u'/') && base != dir) {
            below = dir.mid(base.size() + 1);
        } else {
            // A folder set by name: its last level is the tool's own, and a "logs" above it (a further
            // server's "logs/<name>" beside the first server's settings file).
            top = QFileInfo(dir).path();
            below = QFileInfo(dir).fileName();
            if (QFileInfo(top).fileName() == QStringLiteral("logs")) {
                below = QStringLiteral("logs/") + below;
                top = QFileInfo(top).path();
            }
        }
        const QByteArray topBytes = QFile::encodeName(top);
        const Call opened = onDisk([&topBytes] { return ::open(topBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (opened.result < 0) {
            *reason = errorText(dir, opened.error);   // the transcript's folder is what cannot be made
            return false;
        }
        int fd = int(opened.result);
        QString path = top;
        for (const QString &level : below.split(u'/', Qt::SkipEmptyParts)) {
            path += u'/' + level;
            const QByteArray name = QFile::encodeName(level);
            const Call made = onDisk([fd, &name] { return ::mkdirat(fd, name.constData(), 0700); });
            const Call next = onDisk([fd, &name] {
                return ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            });
            onDisk([fd] { return ::close(fd); });
            fd = int(next.result);
            if (next.result < 0) {
                *reason = next.error == ELOOP || next.error == ENOTDIR
                              ? path + QStringLiteral(": ist kein Ordner des Programms (eine Verknüpfung?), wird nicht "
                                                      "beschrieben / is no folder of the tool's own (a link?), not written to")
                          : made.result != 0 && made.error != EEXIST ? errorText(path, made.error)
                                                                       : errorText(path, next.error);
                return false;
            }
            struct stat st = {};
            const Call statted = onDisk([fd, &st] { return ::fstat(fd, &st); });
            if (statted.result != 0 || st.st_uid != ::geteuid()) {
                *reason = statted.result != 0
                              ? errorText(path, statted.error)
                              : path + QStringLiteral(": gehört einem anderen Benutzer, wird nicht beschrieben / "
                                                      "belongs to another user, not written to");
                onDisk([fd] { return ::close(fd); });
                return false;
            }
            if (made.result == 0)
                onDisk([fd] { return ::fchmod(fd, 0700); });
        }
        dirFd = fd;
        return true;
    }

    // Reads which of the transcript's files the folder holds, and their sizes.
    bool listFiles(QString *reason)
    {
        std::vector<std::pair<std::string, qint64>> found;
        const QByteArray prefixBytes = kFilePrefix.toLatin1();
        const Call listed = onDisk([&] {
            const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR *d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
            if (!d) {
                if (listFd >= 0)
                    ::close(listFd);
                return -1;
            }
            while (const dirent *e = ::readdir(d)) {
                struct stat st;
                if (std::strncmp(e->d_name, prefixBytes.constData(), size_t(prefixBytes.size())) == 0 &&
                    ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    found.emplace_back(e->d_name, qint64(st.st_size));
            }
            ::closedir(d);
            return 0;
        });
        if (listed.result != 0) {
            *reason = errorText(dir, listed.error);
            return false;
        }
        others.clear();
        othersBytes = 0;
        for (const auto &[name, bytes] : found) {
            if (const std::optional<LogFile> f = parse(QString::fromLatin1(name.data(), qsizetype(name.size())), bytes)) {
                others.push_back(*f);
                othersBytes += bytes;
            }
        }
        std::sort(others.begin(), others.end());
        return true;
    }

    // KorvaneCon-YYYY-MM-DD.log or KorvaneCon-YYYY-MM-DD.N.log, N from 1.
    static std::optional<LogFile> parse(const QString &name, qint64 bytes)
    {
        const QString suffix = QStringLiteral(".log");
        const qsizetype dateAt = kFilePrefix.size();
        if (!name.endsWith(suffix) || name.size() < dateAt + 10 + suffix.size())
            return std::nullopt;
        const QString date = name.sliced(dateAt, 10);
        if (!QDate::fromString(date, Qt::ISODate).isValid() || date.size() != 10 || date[4] != u'-')
            return std::nullopt;
        const QStringView rest = QStringView(name).sliced(dateAt + 10).chopped(suffix.size());
        if (rest.isEmpty())
            return LogFile{date, kNewestPart, bytes};
        if (rest.size() < 2 || rest.size() > 10 || rest[0] != u'.' || rest[1] == u'0')
            return std::nullopt;
        for (const QChar c : rest.sliced(1))
            if (c < u'0' || c > u'9')
                return std::nullopt;
        bool ok = false;
        const int part = rest.sliced(1).toInt(&ok);
        if (!ok)
            return std::nullopt;
        return LogFile{date, part, bytes};
    }

    // The day's own file becomes the day's next part, without replacing anything.
    bool retire(qint64 bytes, QString *reason)
    {
        int part = 1;
        for (const LogFile &f : others)
            if (f.date == dateText && f.part != kNewestPart)
                part = std::max(part, f.part + 1);
        const QByteArray from = QFile::encodeName(fileName(dateText, kNewestPart));
        for (int tries = 0; tries < 1000; ++tries, ++part) {
            const LogFile retired{dateText, part, bytes};
            const QByteArray to = QFile::encodeName(retired.name());
            const Call renamed = onDisk([&] {
                const int r = ::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE);
                if (r == 0 || (errno != EINVAL && errno != ENOSYS))
                    return r;
                // A file system that cannot promise not to replace: look first.
                struct stat st;
                if (::fstatat(dirFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    errno = EEXIST;
                    return -1;
                }
                return ::renameat(dirFd, from.constData(), dirFd, to.constData());
            });
            if (renamed.result == 0) {
                others.insert(std::upper_bound(others.begin(), others.end(), retired), retired);
                othersBytes += bytes;
                return true;
            }
            if (renamed.error == ENOENT)
                return true;   // gone, removed by hand
            if (renamed.error != EEXIST) {
                *reason = errorText(filePath, renamed.error);
                return false;
            }
        }
        *reason = errorText(filePath, EEXIST);
        return false;
    }

    // Removes the oldest files while the folder would pass its bound with `bytes` more.
    bool makeRoom(qint64 bytes, QString *reason)
    {
        while (!others.empty() && othersBytes + fileSize + bytes > use.maxBytes) {
            const LogFile oldest = others.front();
            const QString path = dir + u'/' + oldest.name();
            const QByteArray nameBytes = QFile::encodeName(oldest.name());
            const Call removed = onDisk([this, &nameBytes] { return ::unlinkat(dirFd, nameBytes.constData(), 0); });
            if (removed.result != 0 && removed.error != ENOENT) {
                *reason = errorText(path, removed.error);
                return false;
            }
            others.pop_front();
            othersBytes -= oldest.bytes;
        }
        return true;
    }

    qint64 freeBytes()
    {
        struct statvfs s = {};
        const Call asked = onDisk([this, &s] {
            return ::fstatvfs(fd >= 0 ? fd : dirFd, &s);
        });
        if (asked.result != 0)
            return LLONG_MAX;   // not known: the write itself will tell
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }

    bool spaceIsBack()
    {
        if (freeBytes() < use.reserveBytes + use.reserveBytes / 5)
            return false;
        paused = false;
        post([](TTranscript *t) {
            emit t->notice(QStringLiteral(": Mitschrift geht weiter / Transcript resumed"));
        });
        return true;
    }

    // What is not yet written is dropped and counted; writing waits for space.
    void pause()
    {
        for (const Mark &m : marks)
            droppedNoSpace += m.lines;
        marks.clear();
        out.truncate(0);
        if (std::exchange(paused, true))
            return;
        const QString message = QStringLiteral(": Mitschrift pausiert, weniger als %1 frei / Transcript paused, "
                                               "less than %1 free: %2")
                                    .arg(sizeText(use.reserveBytes), dir);
        post([message](TTranscript *t) { emit t->notice(message); });
    }

    // Writes the first `length` bytes of `out`, whole entries. Of what would take the disk below its
    // reserve, only the entries that fit are written, and writing pauses.
    bool flushOut(qsizetype length, QString *reason)
    {
        if (length == 0)
            return true;
        if (!makeRoom(length, reason))
            return false;
        const qint64 room = freeBytes() - use.reserveBytes;
        const bool fits = room >= length;
        if (!fits) {
            const auto last = std::upper_bound(marks.begin(), marks.end(), room,
                                               [](qint64 r, const Mark &m) { return r < m.end; });
            length = last == marks.begin() ? 0 : std::prev(last)->end;
        }
        const char *p = out.constData();
        qsizetype left = length;
        while (left > 0) {
            const Call wrote = onDisk([this, p, left] { return ::write(fd, p, size_t(left)); });
            if (wrote.result < 0 && wrote.error == EINTR)
                continue;
            if (wrote.result <= 0) {
                const int error = wrote.result < 0 ? wrote.error : ENOSPC;
                if (error != ENOSPC && error != EDQUOT) {
                    *reason = errorText(filePath, error);
                    return false;
                }
                // The disk is full after all: what went in of this piece is taken back.
                if (regular && left < length)
                    onDisk([this] { return ::ftruncate(fd, off_t(fileSize)); });
                pause();
                return true;
            }
            p += wrote.result;
            left -= wrote.result;
        }
        fileSize += length;
        out.remove(0, length);
        const auto written = std::find_if(marks.begin(), marks.end(), [length](const Mark &m) { return m.end > length; });
        marks.erase(marks.begin(), written);
        for (Mark &m : marks)
            m.end -= length;
        if (!fits)
            pause();
        return true;
    }

    void closeFile()
    {
        if (fd >= 0)
            onDisk([this] { return ::close(fd); });
        fd = -1;
    }
};

qint64 TTranscript::maxBytesFromSetting(const QString &megabytes)
{
    bool ok = false;
    const qint64 mb = megabytes.toLongLong(&ok);
    if (!ok || mb <= 0)
        return kDefaultMaxMB * kMiB;
    return std::min<qint64>(mb, qint64(1) << 40) * kMiB;
}

TTranscript::TTranscript(const QString &folder, QObject *parent)
    : TTranscript(folder, [] { return QDateTime::currentMSecsSinceEpoch(); }, parent)
{
}

TTranscript::TTranscript(const QString &folder, Clock clock, QObject *parent)
    : QObject(parent), m_base(QDir::cleanPath(folder)), m_folder(m_base + QStringLiteral("/logs")), m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kBatchMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (const auto error = errorOf([this] { handOver(); }))
            onWriterFailed(*error);
    });
}

void TTranscript::setLogsFolder(const QString &folder)
{
    if (!m_writer)
        m_folder = folder;
}

TTranscript::~TTranscript()
{
    // Too late to report anything: the window is going.
    errorOf([this] {
        if (m_enabled)
            noteDrops(m_clock());
        handOver();
    });
    endWriter();
}

void TTranscript::moveFolder(const QString &folder)
{
    // What was kept goes where the lines before it went; the next line starts the files in `folder`.
    if (const auto error = errorOf([this] {
            if (m_enabled)
                noteDrops(m_clock());
            handOver();
        }))
        onWriterFailed(*error);
    endWriter();
    m_folder = folder;
}

void TTranscript::endWriter()
{
    if (!m_thread.joinable())
        return;
    bool finished = false;
    errorOf([this, &finished] {
        std::unique_lock lock(m_writer->mutex);
        m_writer->notify = nullptr;
        m_writer->stop = true;
        m_writer->wake.notify_all();
        finished = m_writer->finishedChanged.wait_for(lock, std::chrono::milliseconds(kShutdownMs),
                                                      [this] { return m_writer->finished; });
    });
    if (finished) {
        m_thread.join();
        m_writer.reset();
        return;
    }
    // A writer stuck on a hung disk keeps its own share of the state and ends whenever the disk lets it.
    m_thread.detach();
    leaveBehind(std::move(m_writer));
}

void TTranscript::leaveBehind(std::shared_ptr<Writer> writer)
{
    // Never freed: a writer left here may come back from the disk at any time and go on with its own.
    static auto *const left = new std::vector<std::shared_ptr<Writer>>();
    left->push_back(std::move(writer));
    // Once the process ends, each writer is held at its next return from the disk (or is done),
    // before any static object is destroyed: a handler registered now runs before the destructors of
    // everything that was made before it.
    static const bool registered = [] {
        return std::atexit([] {
            for (const std::shared_ptr<Writer> &w : *left)
                w->running.lock();   // and never unlocked
        }) == 0;
    }();
    Q_UNUSED(registered);
}

void TTranscript::add(Place place, const QString &text)
{
    if (!m_enabled || m_failed || (m_writer && m_writer->failed.load(std::memory_order_relaxed)))
        return;
    if (backlogBytes() >= kBacklogCapBytes) {
        ++m_dropped;
        return;
    }
    const auto error = errorOf([&] {
        const qint64 ms = m_clock();
        noteDrops(ms);
        keep(int(place), ms, text);
    });
    if (error)
        onWriterFailed(*error);
}

void TTranscript::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    if (!enabled) {
        const auto error = errorOf([this] {
            noteDrops(m_clock());
            handOver();
        });
        if (error)
            onWriterFailed(*error);
    }
    m_enabled = enabled;
}

void TTranscript::setMaxBytes(qint64 bytes)
{
    m_maxBytes = std::max<qint64>(bytes, 1);
    if (m_writer) {
        std::lock_guard lock(m_writer->mutex);
        m_writer->limits.maxBytes = m_maxBytes;
    }
}

void TTranscript::setDiskReserve(qint64 bytes)
{
    m_reserveBytes = std::max<qint64>(bytes, 0);
    if (m_writer) {
        std::lock_guard lock(m_writer->mutex);
        m_writer->limits.reserveBytes = m_reserveBytes;
    }
}

qsizetype TTranscript::backlogBytes() const
{
    return m_batchBytes + (m_writer ? m_writer->backlog.load(std::memory_order_relaxed) : 0);
}

void TTranscript::keep(int kind, qint64 ms, const QString &text)
{
    m_batch.push_back(Entry{ms, kind, text});
    m_batchBytes += qsizetype(sizeof(Entry)) + text.size() * qsizetype(sizeof(QChar));
    if (m_batchBytes >= kBatchBytes)
        handOver();
    else if (!m_timer.isActive())
        m_timer.start();
}

void TTranscript::noteDrops(qint64 ms)
{
    if (m_dropped == 0 || m_failed)
        return;
    const qint64 n = m_dropped;
    m_dropped = 0;
    keep(kDrop, ms, QString::number(n));
}

void TTranscript::handOver()
{
    m_timer.stop();
    if (m_batch.empty())
        return;
    if (m_failed || (m_writer && m_writer->failed.load())) {
        m_batch.clear();
        m_batchBytes = 0;
        return;
    }
    if (!m_writer) {
        auto writer = std::make_shared<Writer>(m_base, QDir::cleanPath(m_folder), Writer::Limits{m_maxBytes, m_reserveBytes});
        writer->notify = this;
        m_thread = std::thread([writer] { writer->run(); });
        m_writer = std::move(writer);
    }
    const size_t lines = m_batch.size();
    Writer::Batch batch{std::move(m_batch), m_batchBytes};
    m_batch = {};
    m_batch.reserve(lines);   // the next batch is likely alike; no regrowth while the flood lasts
    m_batchBytes = 0;
    m_writer->backlog += batch.bytes;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->queue.push_back(std::move(batch));
    }
    m_writer->wake.notify_one();
}

void TTranscript::onWriterFailed(const QString &reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_timer.stop();
    m_batch.clear();
    m_batchBytes = 0;
    m_dropped = 0;
    emit failed(reason);
}
