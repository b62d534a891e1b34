/*
 * Appends time-stamped entries to one file per calendar day without making the thread that adds
 * them wait for the disk. add() gathers entries in a batch, and handOver() queues it for a writer
 * thread, which starts with the first batch, marks control characters, encodes and writes. Both
 * sides share the Writer object: its mutex guards the queue and the flags for ending, while
 * backlog and failed are atomics that add() reads without locking. The first error stops the
 * recording: the writer posts it back as a queued call, and onWriterFailed() emits it once.
 */
#include "app/Transcript.h"

#include <QDateTime>
#include <QFile>
#include <QStringEncoder>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The kind of the entry noteDrops() makes. Its text is just the count; appendEntry() builds the
// sentence around it.
constexpr int kDrop = 3;
// What the writer gathers before it calls write(): few calls, little memory.
constexpr qsizetype kWriteChunk = 1024 * 1024;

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
    // Only 0x80 to 0x9F get here, the C1 controls.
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

// Tab is the one control character let through. Keep this in step with markFor(), whose last
// branch turns whatever else it is given into a space.
bool needsMark(char16_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c >= 0xA0)
        return c == 0x2028 || c == 0x2029;
    return c != u'\t';
}
} // namespace

// Owned jointly by the transcript and the thread's lambda, so it outlives the transcript if the
// destructor has to detach the thread.
struct TTranscript::Writer
{
    struct Batch
    {
        std::vector<Entry> entries;
        // The sum keep() counted, carried along so that backlog falls by exactly what handOver()
        // added.
        qsizetype bytes = 0;
    };

    explicit Writer(const QString &folder) : folder(folder) {}

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    // Guarded by mutex.
    std::deque<Batch> queue;
    bool stop = false;
    bool finished = false;
    TTranscript *notify = nullptr;   // null once the transcript is gone

    std::atomic<qsizetype> backlog{0};
    std::atomic<bool> failed{false};

    // The writer thread's own.
    const QString folder;
    int fd = -1;
    QDate fileDate;
    QString filePath;
    // No real second, so the first entry always builds the prefix.
    qint64 stampSecs = LLONG_MIN;
    QDate stampDate;
    char prefix[40] = {};
    int stampLength = 0;
    QByteArray out;
    QStringEncoder utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};

    void run() noexcept
    {
        // An exception leaving a thread would terminate the process, so it becomes a failure
        // report instead. The file is closed before finished is set: whoever sees finished knows
        // the file is done with.
        const auto error = errorOf([this] { loop(); });
        if (error)
            fail(*error);
        closeFile();
        std::lock_guard lock(mutex);
        finished = true;
        finishedChanged.notify_all();
    }

    void loop()
    {
        out.reserve(kWriteChunk + 4096);
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex);
                // Stop alone does not end the loop: what is queued is written first, and only an
                // empty queue returns. The lock is released before writing, so handOver() never
                // waits for the disk.
                wake.wait(lock, [this] { return stop || !queue.empty(); });
                if (queue.empty())
                    return;
                batch = std::move(queue.front());
                queue.pop_front();
            }
            QString reason;
            bool written = true;
            // After a failure batches are still taken off the queue but not written, so that
            // backlog keeps falling.
            if (!failed.load()) {
                if (const auto error = errorOf([&] { written = write(batch.entries, &reason); })) {
                    written = false;
                    reason = *error;
                }
            }
            if (!written)
                fail(reason);
            // The entries go before their bytes are subtracted, so the backlog does not understate
            // what is held.
            batch.entries.clear();
            backlog -= batch.bytes;
        }
    }

    void fail(const QString &reason)
    {
        closeFile();
        failed = true;
        std::lock_guard lock(mutex);
        // Only batches still queued are subtracted here; loop() subtracts the one in hand itself.
        for (const Batch &b : queue)
            backlog -= b.bytes;
        queue.clear();
        // The destructor clears notify under this same mutex, so the object is alive while the
        // call is posted. Qt discards posted calls whose receiver is destroyed before they run.
        if (TTranscript *t = notify)
            QMetaObject::invokeMethod(t, [t, reason] { t->onWriterFailed(reason); }, Qt::QueuedConnection);
    }

    bool write(const std::vector<Entry> &entries, QString *reason)
    {
        out.truncate(0);
        for (const Entry &e : entries) {
            setStamp(e.ms);
            // Lines already gathered belong to the old day and must reach its file before the next
            // is opened: an entry of 23:59:59 is flushed, then one of 00:00:00 opens the new file.
            // On the very first entry out is empty, so flushOut() does not touch the unopened
            // descriptor.
            if (fd < 0 || stampDate != fileDate) {
                if (!flushOut(reason) || !openFor(stampDate, reason))
                    return false;
            }
            appendEntry(e);
            if (out.size() >= kWriteChunk && !flushOut(reason))
                return false;
        }
        return flushOut(reason);
    }

    void setStamp(qint64 ms)
    {
        // Rounds down for times before 1970 too: -1 ms gives -1000 / 1000 = -1, where plain
        // division would give 0.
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
        // Room for the worst case is made first, then cut back to what the encoder really wrote.
        out.resize(at + utf8.requiredSpace(text.size()));
        char *end = utf8.appendToBuffer(out.data() + at, text);
        out.truncate(end - out.constData());
    }

    void appendEntry(const Entry &e)
    {
        char head[sizeof prefix + 8];
        std::memcpy(head, prefix, size_t(stampLength));
        const char *place = placeName(e.kind);
        const size_t placeLength = std::strlen(place);
        std::memcpy(head + stampLength, place, placeLength);
        // With a four-digit year the stamp takes 20 bytes, so a CHAT line has a head of 20 + 4 + 1
        // = 25.
        const qsizetype headLength = stampLength + qsizetype(placeLength) + 1;
        head[headLength - 1] = ' ';
        QString note;
        QStringView text = e.text;
        if (e.kind == kDrop) {
            note = QStringLiteral("%1 Zeilen verworfen, die Platte kam nicht nach / %1 lines dropped, the disk "
                                  "could not keep up")
                       .arg(e.text);
            text = note;
        }
        out.append(head, headLength);
        const char16_t *s = text.utf16();
        const qsizetype n = text.size();
        // Start of the text not yet copied; ordinary characters are appended in whole stretches,
        // not one by one.
        qsizetype run = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = s[i];
            if (!needsMark(c))
                continue;
            appendUtf8(text.sliced(run, i - run));
            // Only CR followed by LF starts a new line, which gets the same head again.
            // "a\r\nb\rc" becomes two lines, "a" and "b␍c"; a lone LF is shown as a mark as well.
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
    }

    bool openFor(QDate date, QString *reason)
    {
        closeFile();
        const QString dir = folder + QStringLiteral("/logs");
        if (::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && errno != EEXIST) {
            *reason = dir + QStringLiteral(": ") + qt_error_string(errno);
            return false;
        }
        filePath = dir + QStringLiteral("/KorvaneCon-") + date.toString(Qt::ISODate) + QStringLiteral(".log");
        // Append mode continues the day's file after a restart.
        fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            *reason = filePath + QStringLiteral(": ") + qt_error_string(errno);
            return false;
        }
        fileDate = date;
        return true;
    }

    bool flushOut(QString *reason)
    {
        const char *p = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            // write() may take only part of the data, so the loop goes on from where it stopped;
            // an interrupted call is simply repeated.
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 sets no errno, so it is reported as a full disk.
            if (n <= 0) {
                *reason = filePath + QStringLiteral(": ") + qt_error_string(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            left -= n;
        }
        out.truncate(0);
        return true;
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

TTranscript::TTranscript(const QString &folder, QObject *parent)
    : TTranscript(folder, [] { return QDateTime::currentMSecsSinceEpoch(); }, parent)
{
}

TTranscript::TTranscript(const QString &folder, Clock clock, QObject *parent)
    : QObject(parent), m_folder(folder), m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kBatchMs);
    // Caught here because an exception must not travel through Qt's event loop.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (const auto error = errorOf([this] { handOver(); }))
            onWriterFailed(*error);
    });
}

TTranscript::~TTranscript()
{
    // Too late to report anything: the window is going.
    errorOf([this] {
        if (m_enabled)
            noteDrops(m_clock());
        handOver();
    });
    if (!m_thread.joinable())
        return;
    bool finished = false;
    errorOf([this, &finished] {
        std::unique_lock lock(m_writer->mutex);
        // From here on a failing writer has nobody to report to, and stop lets it end once its
        // queue is empty. The wait has a limit, so a hung disk cannot hold up the exit.
        m_writer->notify = nullptr;
        m_writer->stop = true;
        m_writer->wake.notify_all();
        finished = m_writer->finishedChanged.wait_for(lock, std::chrono::milliseconds(kShutdownMs),
                                                      [this] { return m_writer->finished; });
    });
    // A writer stuck on a hung disk keeps its own share of the state and ends whenever the disk lets it.
    if (finished)
        m_thread.join();
    else
        m_thread.detach();
}

void TTranscript::add(Place place, const QString &text)
{
    if (!m_enabled || m_failed || (m_writer && m_writer->failed.load(std::memory_order_relaxed)))
        return;
    // Counts the batch being gathered as well as what the writer still holds. Beyond the cap only
    // the number of lost entries is kept.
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
    // Whatever was recorded up to now is still written, including a note of the entries lost.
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

qsizetype TTranscript::backlogBytes() const
{
    return m_batchBytes + (m_writer ? m_writer->backlog.load(std::memory_order_relaxed) : 0);
}

void TTranscript::keep(int kind, qint64 ms, const QString &text)
{
    m_batch.push_back(Entry{ms, kind, text});
    // An estimate of memory, not of file size: 100 characters count as 200 bytes plus the entry
    // itself.
    m_batchBytes += qsizetype(sizeof(Entry)) + text.size() * qsizetype(sizeof(QChar));
    if (m_batchBytes >= kBatchBytes)
        handOver();
    else if (!m_timer.isActive())
        m_timer.start();
}

// Called before the next accepted entry is kept, so the note stands in the file where the gap is.
// It bears the time of that entry, not of the loss.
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
        // m_writer is set only once the thread runs; if starting it throws, no writer is left
        // behind without a thread.
        auto writer = std::make_shared<Writer>(m_folder);
        writer->notify = this;
        m_thread = std::thread([writer] { writer->run(); });
        m_writer = std::move(writer);
    }
    const size_t lines = m_batch.size();
    Writer::Batch batch{std::move(m_batch), m_batchBytes};
    m_batch = {};
    m_batch.reserve(lines);   // the next batch is likely alike; no regrowth while the flood lasts
    m_batchBytes = 0;
    // Added before the batch is queued, since the writer could otherwise subtract it first and
    // drive the count below zero.
    m_writer->backlog += batch.bytes;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->queue.push_back(std::move(batch));
    }
    m_writer->wake.notify_one();
}

void TTranscript::onWriterFailed(const QString &reason)
{
    // Errors can come from the writer and from this side too; only the first is reported.
    if (m_failed)
        return;
    m_failed = true;
    m_timer.stop();
    m_batch.clear();
    m_batchBytes = 0;
    m_dropped = 0;
    emit failed(reason);
}
