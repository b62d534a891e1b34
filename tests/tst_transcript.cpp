#include "app/Transcript.h"
#include "support/Restrictions.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Place = TTranscript::Place;

qint64 at(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch();
}

QString dayFile(const QString &folder, const char *date)
{
    return folder + QStringLiteral("/logs/KorvaneCon-") + QLatin1String(date) + QStringLiteral(".log");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A clock the test sets; the transcript reads it for every line.
struct ManualClock
{
    qint64 ms = at(2026, 12, 16, 6, 41, 3, 250);
    TTranscript::Clock fn()
    {
        return [this] { return ms; };
    }
};

// A full disk that even root meets, in two forms: a tiny tmpfs, or a limit on the size of files.
class SmallDisk
{
public:
    SmallDisk(const QString &path, bool tmpfs) : m_path(QFile::encodeName(path))
    {
        if (tmpfs) {
            m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=64k") == 0;
            if (!m_mounted)
                why = QStringLiteral("cannot mount a 64 KiB tmpfs (needs root with CAP_SYS_ADMIN): ") +
                      QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_limit.emplace(64 * 1024);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    QString why;

private:
    QByteArray m_path;
    bool m_mounted = false;
    std::optional<FileSizeLimit> m_limit;
};

// The day file as a named pipe: the writer blocks in open() and write() until someone reads, like
// on a disk that hangs or cannot keep up.
class Pipe
{
public:
    explicit Pipe(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_ready = QDir().mkpath(QFileInfo(path).path()) && ::mkfifo(m_path.constData(), 0600) == 0;
    }
    bool ready() const { return m_ready; }
    ~Pipe()
    {
        if (!m_reader.joinable())
            return;
        // Releases a reader still waiting for the writer to open; it then sees the end.
        const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        m_reader.join();
    }
    void startReading()
    {
        m_reader = std::thread([this] {
            const int fd = ::open(m_path.constData(), O_RDONLY);
            char buf[65536];
            ssize_t n;
            while (fd >= 0 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
                if (n > 0)
                    m_data.append(buf, n);
            if (fd >= 0)
                ::close(fd);
        });
    }
    // All that was written, once the writer has closed the file.
    QByteArray readToEnd()
    {
        if (!m_reader.joinable())
            startReading();
        m_reader.join();
        return m_data;
    }

private:
    QByteArray m_path;
    bool m_ready = false;
    std::thread m_reader;
    QByteArray m_data;
};

} // namespace

class TestTranscript : public QObject
{
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void dailyFiles();
    void writtenWhileRunning();
    void disabledCreatesNothing();
    void offLeavesAGap();
    void unwritable_data();
    void unwritable();
    void fullDisk_data();
    void fullDisk();
    void slowDiskDropsAndSaysHowMany();
    void hungDiskDoesNotHoldTheEnd();
};

void TestTranscript::format_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("lines");

    const QByteArray out = "2026-12-16 06:41:03 OUT ";
    QTest::newRow("output") << int(Place::Output) << QStringLiteral("Playfield 'Akua' saved") << out + "Playfield 'Akua' saved\n";
    QTest::newRow("chat, non-ASCII as UTF-8")
        << int(Place::Chat) << QStringLiteral(u"Grüße – 你好 🚀")
        << QByteArray("2026-12-16 06:41:03 CHAT Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x9A\x80\n");
    QTest::newRow("log") << int(Place::Log) << QStringLiteral("16.12.2026 - 06:41:03: Verbunden")
                         << QByteArray("2026-12-16 06:41:03 LOG 16.12.2026 - 06:41:03: Verbunden\n");
    QTest::newRow("CR LF pairs give one entry per memo line")
        << int(Place::Output) << QStringLiteral("first\r\nsecond\r\n\r\nthird")
        << out + "first\n" + out + "second\n" + out + "\n" + out + "third\n";
    QTest::newRow("CR LF at the end") << int(Place::Output) << QStringLiteral("done\r\n") << out + "done\n" + out + "\n";
    QTest::newRow("empty text") << int(Place::Output) << QString() << out + "\n";
    QTest::newRow("lone CR and LF stay in their line as the memo's marks")
        << int(Place::Output) << QStringLiteral("a\rb\nc\n\rd") << out + "a\xE2\x90\x8D" "b\xE2\x90\x8A" "c\xE2\x90\x8A\xE2\x90\x8D" "d\n";
    QTest::newRow("terminal escapes are shown, not run")
        << int(Place::Chat) << QStringLiteral("\x1b[31mred\x1b[0m\a")
        << QByteArray("2026-12-16 06:41:03 CHAT \xE2\x90\x9B[31mred\xE2\x90\x9B[0m\xE2\x90\x87\n");
    QTest::newRow("TAB kept, DEL and C1 controls marked")
        << int(Place::Output) << QStringLiteral(u"a\tb\u007F c\u009B1m") << out + "a\tb\xE2\x90\xA1 c\xEF\xBF\xBD" "1m\n";
    QTest::newRow("line and paragraph separators become blanks")
        << int(Place::Output) << QStringLiteral(u"a\u2028b\u2029c") << out + "a b c\n";
}

void TestTranscript::format()
{
    QFETCH(int, place);
    QFETCH(QString, text);
    QFETCH(QByteArray, lines);
    QTemporaryDir dir;
    ManualClock clock;
    {
        TTranscript t(dir.path(), clock.fn());
        t.add(Place(place), text);
    }
    QCOMPARE(readAll(dayFile(dir.path(), "2026-12-16")), lines);
}

// Each line goes to the file of the local date at which it was added; an existing file is kept.
void TestTranscript::dailyFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("logs"));
    writeFile(dayFile(dir.path(), "2026-12-31"), "from the run before\n");
    ManualClock clock;
    {
        TTranscript t(dir.path(), clock.fn());
        clock.ms = at(2026, 12, 31, 23, 59, 58, 900);
        t.add(Place::Output, "a");
        clock.ms = at(2026, 12, 31, 23, 59, 59, 999);
        t.add(Place::Chat, "b");
        clock.ms = at(2027, 1, 1, 0, 0, 0, 0);
        t.add(Place::Log, "c");
        clock.ms = at(2027, 1, 1, 0, 0, 1, 500);
        t.add(Place::Output, "d");
    }
    QCOMPARE(readAll(dayFile(dir.path(), "2026-12-31")),
             QByteArray("from the run before\n"
                        "2026-12-31 23:59:58 OUT a\n"
                        "2026-12-31 23:59:59 CHAT b\n"));
    QCOMPARE(readAll(dayFile(dir.path(), "2027-01-01")),
             QByteArray("2027-01-01 00:00:00 LOG c\n"
                        "2027-01-01 00:00:01 OUT d\n"));
    QCOMPARE(QDir(dir.path() + "/logs").entryList(QDir::Files).size(), 2);
}

// The file can be followed while the tool runs: lines reach it within a batch period.
void TestTranscript::writtenWhileRunning()
{
    QTemporaryDir dir;
    ManualClock clock;
    TTranscript t(dir.path(), clock.fn());
    const QString file = dayFile(dir.path(), "2026-12-16");
    t.add(Place::Output, "one");
    QTRY_COMPARE(readAll(file), QByteArray("2026-12-16 06:41:03 OUT one\n"));
    t.add(Place::Chat, "two");
    QTRY_COMPARE(readAll(file), QByteArray("2026-12-16 06:41:03 OUT one\n2026-12-16 06:41:03 CHAT two\n"));
}

void TestTranscript::disabledCreatesNothing()
{
    QTemporaryDir dir;
    {
        TTranscript t(dir.path());
        t.setEnabled(false);
        t.add(Place::Output, "x");
        t.add(Place::Log, "y");
        QTest::qWait(2 * TTranscript::kBatchMs);
    }
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

void TestTranscript::offLeavesAGap()
{
    QTemporaryDir dir;
    ManualClock clock;
    {
        TTranscript t(dir.path(), clock.fn());
        t.add(Place::Output, "before");
        t.setEnabled(false);
        t.add(Place::Output, "while off");
        t.setEnabled(true);
        t.add(Place::Output, "after");
    }
    QCOMPARE(readAll(dayFile(dir.path(), "2026-12-16")),
             QByteArray("2026-12-16 06:41:03 OUT before\n2026-12-16 06:41:03 OUT after\n"));
}

void TestTranscript::unwritable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reasonPath");   // in the folder of the test
    QTest::newRow("folder below a regular file") << "file" << "/file/sub/logs";
    QTest::newRow("logs is a regular file") << "logs-file" << "/logs/KorvaneCon-2026-12-16.log";
    QTest::newRow("day file is a folder") << "day-folder" << "/logs/KorvaneCon-2026-12-16.log";
    QTest::newRow("folder not writable for the user") << "read-only" << "/logs";
}

// The first error stops the transcript: one notification on the window's thread, nothing more.
void TestTranscript::unwritable()
{
    QFETCH(QString, setup);
    QFETCH(QString, reasonPath);
    QTemporaryDir dir;
    QString folder = dir.path();
    std::unique_ptr<AsOrdinaryUser> user;
    if (setup == "file") {
        writeFile(dir.path() + "/file", "x");
        folder = dir.path() + "/file/sub";
    } else if (setup == "logs-file") {
        writeFile(dir.path() + "/logs", "x");
    } else if (setup == "day-folder") {
        QVERIFY(QDir().mkpath(dayFile(dir.path(), "2026-12-16")));
    } else {
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        user = std::make_unique<AsOrdinaryUser>();
    }

    ManualClock clock;
    TTranscript t(folder, clock.fn());
    QSignalSpy spy(&t, &TTranscript::failed);
    QThread *notifiedOn = nullptr;
    connect(&t, &TTranscript::failed, this, [&notifiedOn] { notifiedOn = QThread::currentThread(); });
    for (int i = 0; i < 10; ++i)
        t.add(Place::Output, QString::number(i));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(notifiedOn, thread());
    const QString reason = spy.at(0).at(0).toString();
    QVERIFY2(reason.startsWith(dir.path() + reasonPath + ": ") && reason.size() > dir.path().size() + reasonPath.size() + 2,
             qPrintable(reason));
    QVERIFY(t.hasFailed());

    for (int i = 0; i < 10; ++i)
        t.add(Place::Chat, QString::number(i));
    t.setEnabled(false);
    t.setEnabled(true);
    QTest::qWait(2 * TTranscript::kBatchMs);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(t.backlogBytes(), 0);
    user.reset();
    QVERIFY(!QFileInfo(dayFile(folder, "2026-12-16")).isFile());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
}

void TestTranscript::fullDisk_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("64 KiB tmpfs, no space left") << true;
    QTest::newRow("file size limit of 64 KiB") << false;
}

// The disk fills in the middle of a flood: one notification, the file keeps whole entries up to
// there, and it does not grow any more.
void TestTranscript::fullDisk()
{
    QFETCH(bool, tmpfs);
    QTemporaryDir dir;
    SmallDisk disk(dir.path(), tmpfs);
    if (!disk.why.isEmpty())
        QSKIP(qPrintable(disk.why));

    ManualClock clock;
    const QString file = dayFile(dir.path(), "2026-12-16");
    TTranscript t(dir.path(), clock.fn());
    QSignalSpy spy(&t, &TTranscript::failed);
    const QString filler(100, u'x');
    for (int i = 0; i < 4000; ++i)
        t.add(Place::Output, QString::number(i) + u' ' + filler);
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY2(spy.at(0).at(0).toString().startsWith(file + ": "), qPrintable(spy.at(0).at(0).toString()));

    const QByteArray written = readAll(file);
    QVERIFY(written.size() > 0 && written.size() <= 64 * 1024);
    const QList<QByteArray> lines = written.split('\n');
    for (int i = 0; i < lines.size() - 1; ++i)
        QCOMPARE(lines.at(i), "2026-12-16 06:41:03 OUT " + QByteArray::number(i) + ' ' + filler.toLatin1());

    for (int i = 0; i < 4000; ++i)
        t.add(Place::Output, filler);
    QTest::qWait(2 * TTranscript::kBatchMs);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(readAll(file), written);
}

// Lines that would hold more memory than the cap while the disk lags are dropped; one line says
// how many, just where they are missing.
void TestTranscript::slowDiskDropsAndSaysHowMany()
{
    QTemporaryDir dir;
    Pipe pipe(dayFile(dir.path(), "2026-12-16"));
    QVERIFY(pipe.ready());
    ManualClock clock;
    auto t = std::make_unique<TTranscript>(dir.path(), clock.fn());
    const QString filler(1000, u'x');
    const int added = 40000;
    for (int i = 0; i < added; ++i)
        t->add(Place::Output, QString::number(i) + u' ' + filler);
    QVERIFY(t->backlogBytes() >= TTranscript::kBacklogCapBytes);

    pipe.startReading();
    QTRY_COMPARE_WITH_TIMEOUT(t->backlogBytes(), 0, 30000);
    t->add(Place::Chat, "after");
    t.reset();

    const QList<QByteArray> lines = pipe.readToEnd().split('\n');
    const QByteArray head = "2026-12-16 06:41:03 ";
    int kept = 0;
    while (kept < lines.size() && lines.at(kept) == head + "OUT " + QByteArray::number(kept) + ' ' + filler.toLatin1())
        ++kept;
    QVERIFY(kept > 0 && kept < added);
    // The text of the lines kept stayed within the cap.
    QVERIFY(qsizetype(kept - 1) * filler.size() * 2 < TTranscript::kBacklogCapBytes);
    const QByteArray dropped = QByteArray::number(added - kept);
    QCOMPARE(lines.mid(kept), (QList<QByteArray>{head + "DROP " + dropped + " Zeilen verworfen, die Platte kam nicht nach / " +
                                                   dropped + " lines dropped, the disk could not keep up",
                                               head + "CHAT after", ""}));
}

// A disk that hangs does not keep the tool from ending; the writer finishes if the disk comes back.
void TestTranscript::hungDiskDoesNotHoldTheEnd()
{
    QTemporaryDir dir;
    Pipe pipe(dayFile(dir.path(), "2026-12-16"));
    QVERIFY(pipe.ready());
    ManualClock clock;
    auto t = std::make_unique<TTranscript>(dir.path(), clock.fn());
    QSignalSpy spy(t.get(), &TTranscript::failed);
    t->add(Place::Output, "stuck");
    QTest::qWait(2 * TTranscript::kBatchMs);   // the writer now waits for the disk
    // The pipe is read only after the end: an end that waited for the disk would never come back.
    t.reset();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(pipe.readToEnd(), QByteArray("2026-12-16 06:41:03 OUT stuck\n"));
}

QTEST_GUILESS_MAIN(TestTranscript)
#include "tst_transcript.moc"
