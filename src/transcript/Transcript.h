#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A daily record of what the window shows, so that a night of unattended operation can be read
// (and followed with `tail -F`) after the fact.
//
// File: <folder>/logs/KorvaneCon-YYYY-MM-DD.log, named by the local date at which a line was added
// (a run over midnight goes on in the next day's file). UTF-8 without a byte-order mark, LF line
// ends, always appended to, never truncated. The folder is made readable by the user only (0700),
// and so is each file (0600), whatever the umask: the transcript is as private as a shell's history.
// The folders below <folder> ("logs", and a further server's "logs/<name>") are the tool's own: a
// link in their place, or a folder of another user, is never written into; nor is a day file that is a
// symbolic link, or a regular file with a second name (a hard link): each stops the transcript (see
// below). <folder> itself may be a link, as the settings file's folder may.
//
// Size: the transcript's files in the folder (the day files and their parts, named as here; other
// files are left alone) stay within maxBytes together, kDefaultMaxMB unless set. A day file is cut
// when it would pass its share, maxBytes / kPartsPerLimit: it is renamed to the day's next part,
// KorvaneCon-YYYY-MM-DD.N.log (N = 1, 2, ... from the oldest), and a new file goes on under the day's
// own name, so the name always holds the newest lines (`tail -F` follows it across a cut). To make
// room, the oldest files go first: the oldest day, and within a day its lowest part. So the folder
// keeps at least the newest seven eighths of the bound.
//
// Disk space: the disk is never filled. While writing would leave less than the reserve
// (kDiskReserveBytes) free, or the disk says it is full, nothing is written and the lines are
// dropped; notice() says so once. Writing resumes once a fifth more than the reserve is free again,
// with notice() and one line in the file that says how many lines are missing:
//   "YYYY-MM-DD hh:mm:ss DROP n Zeilen verworfen, zu wenig Platz auf der Platte / n lines dropped,
//   too little space on the disk" (on one line).
//
// Line: "YYYY-MM-DD hh:mm:ss PLACE text", the local time at which the line was added, one blank
// each side of PLACE, which is OUT, CHAT or LOG. One line of the file is always one entry:
//  - a CR LF pair starts a new entry with the same stamp and place, as it starts a new line in the
//    memo; so an empty text, or a CR LF at the end, gives an entry with nothing after the place;
//  - a lone CR or LF becomes the mark the memo shows for it (U+240D, U+240A); every other control
//    character except TAB becomes its control picture (U+2400 + code, U+2421 for DEL) and a C1
//    control becomes U+FFFD, so that following the file in a terminal runs no escape sequence the
//    server sent; U+2028 and U+2029 become a blank, as in the memo.
// And where lines are missing because the disk fell behind (see below), one line in their place:
//   "YYYY-MM-DD hh:mm:ss DROP n Zeilen verworfen, die Platte kam nicht nach / n lines dropped, the
//   disk could not keep up" (on one line).
//
// The window's thread only stamps a line and keeps it (a shared QString, no copy). What it kept
// goes to a writer thread every kBatchMs, or at once when it holds kBatchBytes; the writer makes
// the text and writes it. Lines waiting for the disk never hold more than kBacklogCapBytes: once
// they do, further lines are dropped, and the next line kept (or the end of the transcript) is
// preceded by one DROP line with the number dropped.
//
// Any other error of the folder or the file (unwritable, a link, a file too large) stops the
// transcript for the rest of the run: failed() is emitted once, on the window's thread, and nothing
// more is kept or written. The end of the last line written before the error may be missing.
//
// Destruction writes what is left and waits at most kShutdownMs for the writer; a writer stuck on a
// hung disk is left to finish on its own while the process lives, and an error it meets then is not
// reported. Once the process ends, such a writer is held at its next return from the disk, so that
// it never runs while the process's static objects are destroyed.
class TTranscript : public QObject
{
    Q_OBJECT
public:
    enum class Place { Output, Chat, Log };

    // Milliseconds since 1970-01-01 00:00 UTC; the local date and time are taken from it.
    using Clock = std::function<qint64()>;

    static constexpr int kBatchMs = 250;
    static constexpr qsizetype kBatchBytes = 256 * 1024;
    static constexpr qsizetype kBacklogCapBytes = 32 * 1024 * 1024;
    static constexpr int kShutdownMs = 2000;
    static constexpr qint64 kDefaultMaxMB = 1024;
    static constexpr qint64 kDiskReserveBytes = 64 * 1024 * 1024;
    static constexpr int kPartsPerLimit = 8;

    // The bound in bytes for a value of the setting in MiB: a whole number above 0, else the default.
    static qint64 maxBytesFromSetting(const QString &megabytes);

    explicit TTranscript(const QString &folder, QObject *parent = nullptr);
    TTranscript(const QString &folder, Clock clock, QObject *parent = nullptr);
    ~TTranscript() override;

    // The files go to "logs" in `folder` unless told another place here, before the first is written.
    void setLogsFolder(const QString &folder);
    // The folder is to be moved (its server renamed): what was kept is written where it went so far,
    // that writer ends (waiting as destruction does), and the lines from now on go to `folder`.
    void moveFolder(const QString &folder);

    void add(Place place, const QString &text);

    // On by default. Lines added while off are not recorded; turning it off hands over what was kept.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    bool hasFailed() const { return m_failed; }

    // The bound of the folder, and the space always left free on its disk; they apply from the next
    // line written on.
    void setMaxBytes(qint64 bytes);
    void setDiskReserve(qint64 bytes);

    // Memory held by lines not yet on disk (an estimate: the text's UTF-16 plus a fixed part per line).
    qsizetype backlogBytes() const;

signals:
    void failed(const QString &reason);
    // A line for the activity log: writing paused for want of space, or resumed.
    void notice(const QString &message);

private:
    struct Entry
    {
        qint64 ms;
        int kind;       // a Place, or kDrop
        QString text;   // for kDrop the number of lines dropped
    };
    struct Writer;

    void keep(int kind, qint64 ms, const QString &text);
    void noteDrops(qint64 ms);
    void handOver();
    void endWriter();
    void onWriterFailed(const QString &reason);
    static void leaveBehind(std::shared_ptr<Writer> writer);

    QString m_base;     // the folder given: the transcript's own folders begin below it
    QString m_folder;   // where the files go
    Clock m_clock;
    bool m_enabled = true;
    bool m_failed = false;
    qint64 m_maxBytes = kDefaultMaxMB * 1024 * 1024;
    qint64 m_reserveBytes = kDiskReserveBytes;
    std::vector<Entry> m_batch;
    qsizetype m_batchBytes = 0;
    qint64 m_dropped = 0;
    QTimer m_timer;
    std::shared_ptr<Writer> m_writer;
    std::thread m_thread;
};
