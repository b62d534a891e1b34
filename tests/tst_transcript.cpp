#include "transcript/Transcript.h"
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

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

qint64 freeBytes(const QString &path)
{
    struct statvfs s = {};
    if (::statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return -1;
    return qint64(s.f_bavail) * qint64(s.f_frsize);
}

// How many lines from the start are "<head><i> <filler>" for i = first, first + 1, ...
int runOfNumbered(const QList<QByteArray> &lines, const QByteArray &head, int first, const QByteArray &filler)
{
    int n = 0;
    while (n < lines.size() && lines.at(n) == head + QByteArray::number(first + n) + ' ' + filler)
        ++n;
    return n;
}

// The day file under a lease another holder keeps, as a file server does: the writer's open waits
// until the lease is let go, like on a disk that hangs or cannot keep up.
class LeasedFile
{
public:
    explicit LeasedFile(const QString &path) : m_path(path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return;
        ::close(::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        m_ready = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0;
    }
    bool ready() const { return m_ready; }
    ~LeasedFile() { startReading(); }
    // The disk comes back.
    void startReading()
    {
        if (m_fd < 0)
            return;
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        ::close(std::exchange(m_fd, -1));
    }
    // All that was written, once a whole line has come.
    QByteArray readToEnd()
    {
        startReading();
        QByteArray data;
        (void)QTest::qWaitFor([&] {
            QFile file(m_path);
            data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return data.endsWith('\n');
        }, 10000);
        return data;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_ready = false;
};

// In a child process of the test: the folder whose day file another holder keeps under a lease.
const char kHungEndFolder[] = "KORVANE_TEST_HUNG_END_FOLDER";

// A transcript ends while its disk hangs (the day file is under a lease), and the disk comes
// back only while the process ends. Exit code 0: the writer left behind stayed still; 3: it went on
// writing while the process was ending.
int endOnAHungDisk(const QString &folder)
{
    static char day[4096];
    static int leased = -1;
    const QByteArray path = QFile::encodeName(dayFile(folder, "2026-12-16"));
    if (path.size() >= qsizetype(sizeof day))
        return 2;
    std::memcpy(day, path.constData(), size_t(path.size()) + 1);
    leased = ::open(day, O_RDONLY | O_CLOEXEC);
    if (leased < 0 || ::fcntl(leased, F_SETLEASE, F_RDLCK) != 0)
        return 2;
    // Registered before the transcript exists, so it runs after whatever the transcript registers.
    std::atexit([] {
        ::fcntl(leased, F_SETLEASE, F_UNLCK);
        std::printf("reading\n");
        std::fflush(stdout);
        struct stat st = {};
        for (int i = 0; i < 300; ++i) {
            if (::stat(day, &st) == 0 && st.st_size > 0)
                std::_Exit(3);
            ::usleep(10000);
        }
        std::_Exit(0);
    });
    int argc = 1;
    char name[] = "tst_transcript";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        ManualClock clock;
        TTranscript t(folder, clock.fn());
        t.add(Place::Output, "stuck");
    }
    std::printf("ended\n");
    std::fflush(stdout);
    return 0;
}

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
    void fileTooLarge();
    void lowDiskPausesAndResumes();
    void documentedFloor();
    void resumesAtAFifthMoreThanTheReserve();
    void folderStaysWithinItsBound();
    void readableByTheUserOnly();
    void plantedLinks_data();
    void plantedLinks();
    void madePrivateWhateverTheUmask_data();
    void madePrivateWhateverTheUmask();
    void dayFileThatIsNoFileIsRefused();
    void boundFromSetting_data();
    void boundFromSetting();
    void slowDiskDropsAndSaysHowMany();
    void hungDiskDoesNotHoldTheEnd();
    void writerLeftBehindStaysStillAtExit();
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
    QTest::newRow("logs is a regular file") << "logs-file" << "/logs";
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

// A file that may grow no further: one notification, the file keeps whole entries up to there, and
// it does not grow any more.
void TestTranscript::fileTooLarge()
{
    QTemporaryDir dir;
    ManualClock clock;
    const QString file = dayFile(dir.path(), "2026-12-16");
    FileSizeLimit limit(64 * 1024);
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
    QCOMPARE(runOfNumbered(lines, "2026-12-16 06:41:03 OUT ", 0, filler.toLatin1()), lines.size() - 1);

    for (int i = 0; i < 4000; ++i)
        t.add(Place::Output, filler);
    QTest::qWait(2 * TTranscript::kBatchMs);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(readAll(file), written);
}

// The disk is never filled: writing stops while less than the reserve would stay free, and goes on
// once there is room again, with one line that says how many lines are missing.
void TestTranscript::lowDiskPausesAndResumes()
{
    QTemporaryDir dir;
    Tmpfs disk(dir.path(), "size=1m,mode=0700");
    if (!disk.why.isEmpty())
        QSKIP(qPrintable(disk.why));
    const QString filler = dir.path() + "/filler";
    writeFile(filler, QByteArray(256 * 1024, 'f'));
    const qint64 reserve = 512 * 1024;

    ManualClock clock;
    const QString file = dayFile(dir.path(), "2026-12-16");
    TTranscript t(dir.path(), clock.fn());
    t.setDiskReserve(reserve);
    QSignalSpy notices(&t, &TTranscript::notice);
    QSignalSpy failures(&t, &TTranscript::failed);
    const QByteArray text(100, 'x');
    const int added = 4000;
    for (int i = 0; i < added; ++i)
        t.add(Place::Output, QString::number(i) + u' ' + QString::fromLatin1(text));
    QTRY_COMPARE(t.backlogBytes(), 0);
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.at(0).at(0).toString().startsWith(": Mitschrift pausiert, weniger als 512 KiB frei / Transcript paused"),
             qPrintable(notices.at(0).at(0).toString()));
    QVERIFY(freeBytes(dir.path()) >= reserve);
    QList<QByteArray> lines = readAll(file).split('\n');
    const int kept = runOfNumbered(lines, "2026-12-16 06:41:03 OUT ", 0, text);
    QVERIFY(kept > 0 && kept < added);
    QCOMPARE(lines.size(), kept + 1);

    for (int i = 0; i < 100; ++i)
        t.add(Place::Chat, "while the disk is full");
    QTRY_COMPARE(t.backlogBytes(), 0);

    QVERIFY(QFile::remove(filler));
    clock.ms += 1000;
    t.add(Place::Chat, "after");
    QTRY_COMPARE(notices.count(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), ": Mitschrift geht weiter / Transcript resumed");
    QTRY_COMPARE(t.backlogBytes(), 0);
    const QByteArray dropped = QByteArray::number(added - kept + 100);
    lines = readAll(file).split('\n');
    QCOMPARE(lines.mid(kept), (QList<QByteArray>{"2026-12-16 06:41:04 DROP " + dropped +
                                                     " Zeilen verworfen, zu wenig Platz auf der Platte / " + dropped +
                                                     " lines dropped, too little space on the disk",
                                                 "2026-12-16 06:41:04 CHAT after", ""}));
    QCOMPARE(failures.count(), 0);
}

// Paused, it goes on only once a fifth more than the reserve is free: room just past the reserve
// would pause it again at the next line.
void TestTranscript::resumesAtAFifthMoreThanTheReserve()
{
    QTemporaryDir dir;
    Tmpfs disk(dir.path(), "size=1m,mode=0700");
    if (!disk.why.isEmpty())
        QSKIP(qPrintable(disk.why));
    const QString filler = dir.path() + "/filler";
    writeFile(filler, QByteArray(600 * 1024, 'f'));
    // The reserve just under what is free, so that the first line pauses.
    const qint64 reserve = freeBytes(dir.path()) - 1024;
    ManualClock clock;
    const QString file = dayFile(dir.path(), "2026-12-16");
    TTranscript t(dir.path(), clock.fn());
    t.setDiskReserve(reserve);
    QSignalSpy notices(&t, &TTranscript::notice);
    t.add(Place::Output, QString(4096, u'x'));
    QTRY_COMPARE(notices.count(), 1);
    QTRY_COMPARE(t.backlogBytes(), 0);

    const auto freeUpTo = [&](qint64 target) {
        QFile f(filler);
        return f.resize(f.size() - (target - freeBytes(dir.path())));
    };
    // A tenth more than the reserve: still paused.
    QVERIFY(freeUpTo(reserve + reserve / 10));
    clock.ms += 1000;
    t.add(Place::Output, "a tenth more");
    QTRY_COMPARE(t.backlogBytes(), 0);
    QCoreApplication::processEvents();   // a notice posted while it was written
    QCOMPARE(notices.count(), 1);
    QVERIFY(!readAll(file).contains("a tenth more"));
    // Three tenths more: past the fifth, it goes on.
    QVERIFY(freeUpTo(reserve + reserve * 3 / 10));
    clock.ms += 1000;
    t.add(Place::Output, "three tenths more");
    QTRY_COMPARE(notices.count(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), ": Mitschrift geht weiter / Transcript resumed");
    QTRY_VERIFY(readAll(file).endsWith("OUT three tenths more\n"));
}

// Without a reserve of its own the transcript leaves the documented 64 MiB free: on a disk of 1 MiB
// it writes nothing at all.
void TestTranscript::documentedFloor()
{
    QTemporaryDir dir;
    Tmpfs disk(dir.path(), "size=1m,mode=0700");
    if (!disk.why.isEmpty())
        QSKIP(qPrintable(disk.why));
    ManualClock clock;
    TTranscript t(dir.path(), clock.fn());
    QSignalSpy notices(&t, &TTranscript::notice);
    t.add(Place::Output, "nowhere to go");
    QTRY_COMPARE(notices.count(), 1);
    QTRY_COMPARE(t.backlogBytes(), 0);
    QVERIFY2(notices.at(0).at(0).toString().startsWith(": Mitschrift pausiert, weniger als 64 MiB frei / Transcript paused"),
             qPrintable(notices.at(0).at(0).toString()));
    QCOMPARE(readAll(dayFile(dir.path(), "2026-12-16")), QByteArray());
}

// The transcript's files stay within the bound together: a day file is cut into parts, the oldest
// files go first, and files that are not the transcript's are left alone.
void TestTranscript::folderStaysWithinItsBound()
{
    QTemporaryDir dir;
    const QString logs = dir.path() + "/logs";
    QVERIFY(QDir().mkpath(logs));
    const QByteArray notes(30000, 'n');
    writeFile(logs + "/notes.txt", notes);
    writeFile(logs + "/KorvaneCon-2026-12-13.log.gz", notes);
    writeFile(logs + "/KorvaneCon-2026-12-14.log", QByteArray(20000, 'a'));
    writeFile(logs + "/KorvaneCon-2026-12-15.1.log", QByteArray(10000, 'b'));
    writeFile(logs + "/KorvaneCon-2026-12-15.log", QByteArray(10000, 'c'));
    writeFile(logs + "/KorvaneCon-2026-12-16.log", "from the run before\n");
    const qint64 bound = 64 * 1024;
    const qint64 share = bound / 8;   // as documented: a day file's share is an eighth

    ManualClock clock;
    const QByteArray text(40, 'x');
    const int added = 3000;
    {
        TTranscript t(dir.path(), clock.fn());
        t.setMaxBytes(bound);
        QSignalSpy failures(&t, &TTranscript::failed);
        for (int i = 0; i < added; ++i)
            t.add(Place::Output, QString::number(i) + u' ' + QString::fromLatin1(text));
        QTRY_COMPARE(t.backlogBytes(), 0);
        QCOMPARE(failures.count(), 0);
    }

    QCOMPARE(readAll(logs + "/notes.txt"), notes);
    QCOMPARE(readAll(logs + "/KorvaneCon-2026-12-13.log.gz"), notes);
    // Today's parts, oldest first, and today's own file last.
    QStringList parts = QDir(logs).entryList({"KorvaneCon-*.log"}, QDir::Files);
    QVERIFY2(parts.removeOne("KorvaneCon-2026-12-16.log"), qPrintable(parts.join(u' ')));
    QVERIFY(!parts.isEmpty());
    std::sort(parts.begin(), parts.end(), [](const QString &a, const QString &b) {
        return a.section(u'.', 1, 1).toInt() < b.section(u'.', 1, 1).toInt();
    });
    parts.append("KorvaneCon-2026-12-16.log");
    qint64 total = 0;
    QByteArray all;
    for (const QString &name : parts) {
        QVERIFY2(QRegularExpression("^KorvaneCon-2026-12-16(\\.[1-9][0-9]*)?\\.log$").match(name).hasMatch(), qPrintable(name));
        const QByteArray bytes = readAll(logs + u'/' + name);
        QVERIFY2(bytes.size() <= share && bytes.endsWith('\n'), qPrintable(name));
        total += bytes.size();
        all += bytes;
    }
    QVERIFY(total <= bound);
    QVERIFY(total >= bound - 2 * share);
    // What is kept is the newest lines, none missing between them.
    QList<QByteArray> lines = all.split('\n');
    const QByteArray head = "2026-12-16 06:41:03 OUT ";
    QVERIFY(lines.first().startsWith(head));
    const int first = lines.first().mid(head.size()).split(' ').first().toInt();
    QCOMPARE(runOfNumbered(lines, head, first, text), added - first);
    QCOMPARE(lines.size(), added - first + 1);
}

// The folder and the files are the user's alone, whatever the umask, also the parts of a cut file.
void TestTranscript::readableByTheUserOnly()
{
    QTemporaryDir dir;
    ManualClock clock;
    const mode_t savedMask = ::umask(0);
    {
        TTranscript t(dir.path(), clock.fn());
        t.setMaxBytes(8 * 1024);
        for (int i = 0; i < 100; ++i)
            t.add(Place::Output, QStringLiteral("a line of some forty characters or so"));
    }
    ::umask(savedMask);
    const QString logs = dir.path() + "/logs";
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(logs).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QStringList files = QDir(logs).entryList(QDir::Files);
    QVERIFY2(files.size() > 1, qPrintable(files.join(u' ')));
    for (const QString &name : files) {
        QCOMPARE(::stat(QFile::encodeName(logs + u'/' + name).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
}

void TestTranscript::plantedLinks_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("refusal");   // in the reason
    QTest::newRow("day file links to another file") << "symlink" << "is a symbolic link";
    QTest::newRow("day file links to nothing yet") << "dangling" << "is a symbolic link";
    QTest::newRow("day file is a second name of another file") << "hardlink" << "a hard link";
    QTest::newRow("logs links to a folder") << "folder" << "is no folder of the tool's own";
    QTest::newRow("a server's folder links to a folder") << "serverfolder" << "is no folder of the tool's own";
    QTest::newRow("logs is another user's folder") << "foreign" << "belongs to another user";
}

// Nothing is written through a link planted in the place of a day file or of the transcript's own
// folders, nor into another user's folder.
void TestTranscript::plantedLinks()
{
    QFETCH(QString, setup);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString elsewhere = dir.path() + "/elsewhere";
    const QString target = elsewhere + "/precious";
    QVERIFY(QDir().mkpath(elsewhere));
    writeFile(target, "precious\n");
    QString logs = dir.path() + "/logs";
    QString refused = dayFile(dir.path(), "2026-12-16");
    if (setup == "folder") {
        QVERIFY(QFile::link(elsewhere, logs));
        refused = logs;
    } else if (setup == "serverfolder") {
        QVERIFY(QDir().mkpath(logs));
        logs += "/Zweiter";
        QVERIFY(QFile::link(elsewhere, logs));
        refused = logs;
    } else if (setup == "foreign") {
        if (::geteuid() != 0)
            QSKIP("needs root, to give the folder to another user");
        QVERIFY(QDir().mkpath(logs));
        QCOMPARE(::chown(QFile::encodeName(logs).constData(), 65534, 65534), 0);
        refused = logs;
    } else {
        QVERIFY(QDir().mkpath(logs));
        const QByteArray from = QFile::encodeName(setup == "dangling" ? elsewhere + "/new" : target);
        const QByteArray to = QFile::encodeName(refused);
        QCOMPARE(setup == "hardlink" ? ::link(from, to) : ::symlink(from, to), 0);
    }

    ManualClock clock;
    QString reason;
    {
        TTranscript t(dir.path(), clock.fn());
        t.setLogsFolder(logs);
        QSignalSpy spy(&t, &TTranscript::failed);
        t.add(Place::Output, "secret output");
        QTRY_COMPARE(spy.count(), 1);
        reason = spy.at(0).at(0).toString();
    }
    QCOMPARE(readAll(target), QByteArray("precious\n"));
    QVERIFY2(reason.startsWith(refused + ": ") && reason.contains(refusal), qPrintable(reason));
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"precious"});
    if (setup == "symlink" || setup == "dangling" || setup == "hardlink")
        QCOMPARE(QFileInfo(refused).isSymLink(), setup != "hardlink");
}

// The folders and files the transcript makes are the user's alone, and the user's to write, whatever
// the umask.
void TestTranscript::madePrivateWhateverTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("000") << 0;
    QTest::newRow("277: the owner's own write bit") << 0277;
}

void TestTranscript::madePrivateWhateverTheUmask()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString day = dir.path() + "/logs/Zweiter/KorvaneCon-2026-12-16.log";
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    {
        struct Umask
        {
            mode_t old;
            ~Umask() { ::umask(old); }
        } restore{::umask(mode_t(mask))};
        ManualClock clock;
        TTranscript t(dir.path(), clock.fn());
        t.setLogsFolder(dir.path() + "/logs/Zweiter");
        QSignalSpy spy(&t, &TTranscript::failed);
        t.add(Place::Output, "line");
        QTRY_COMPARE(modeOf(day), 0600);
        QCOMPARE(spy.count(), 0);
    }
    QCOMPARE(modeOf(dir.path() + "/logs"), 0700);
    QCOMPARE(modeOf(dir.path() + "/logs/Zweiter"), 0700);
    QCOMPARE(readAll(day), QByteArray("2026-12-16 06:41:03 OUT line\n"));
}

// A named pipe in the day file's place, read by nobody, is refused at once rather than holding the
// writer for the rest of the run; nothing is written through it.
void TestTranscript::dayFileThatIsNoFileIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/logs"));
    const QString day = dayFile(dir.path(), "2026-12-16");
    QCOMPARE(::mkfifo(QFile::encodeName(day).constData(), 0600), 0);
    ManualClock clock;
    TTranscript t(dir.path(), clock.fn());
    QSignalSpy spy(&t, &TTranscript::failed);
    t.add(Place::Output, "line");
    QVERIFY(spy.wait(10000));
    const QString reason = spy.at(0).at(0).toString();
    QVERIFY2(reason.startsWith(day + ": ") && reason.contains("is not a regular file"), qPrintable(reason));
    QVERIFY(t.hasFailed());
}

void TestTranscript::boundFromSetting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("bytes");
    const qint64 fallback = qint64(1024) * 1024 * 1024;   // as documented: 1 GiB
    QTest::newRow("absent") << QString() << fallback;
    QTest::newRow("1") << "1" << qint64(1024 * 1024);
    QTest::newRow("5000, past 4 GiB") << "5000" << qint64(5000) * 1024 * 1024;
    QTest::newRow("0") << "0" << fallback;
    QTest::newRow("negative") << "-20" << fallback;
    QTest::newRow("not a number") << "512MB" << fallback;
}

void TestTranscript::boundFromSetting()
{
    QFETCH(QString, value);
    QFETCH(qint64, bytes);
    QCOMPARE(TTranscript::maxBytesFromSetting(value), bytes);
}

// Lines that would hold more memory than the cap while the disk lags are dropped; one line says
// how many, just where they are missing.
void TestTranscript::slowDiskDropsAndSaysHowMany()
{
    QTemporaryDir dir;
    LeasedFile pipe(dayFile(dir.path(), "2026-12-16"));
    QVERIFY(pipe.ready());
    ManualClock clock;
    auto t = std::make_unique<TTranscript>(dir.path(), clock.fn());
    const QString filler(1000, u'x');
    const int added = 40000;
    for (int i = 0; i < added; ++i)
        t->add(Place::Output, QString::number(i) + u' ' + filler);
    const qsizetype cap = 32 * 1024 * 1024;   // as documented
    QVERIFY(t->backlogBytes() >= cap);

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
    QVERIFY(qsizetype(kept - 1) * filler.size() * 2 < cap);
    const QByteArray dropped = QByteArray::number(added - kept);
    QCOMPARE(lines.mid(kept), (QList<QByteArray>{head + "DROP " + dropped + " Zeilen verworfen, die Platte kam nicht nach / " +
                                                   dropped + " lines dropped, the disk could not keep up",
                                               head + "CHAT after", ""}));
}

// A disk that hangs does not keep the tool from ending; the writer finishes if the disk comes back.
void TestTranscript::hungDiskDoesNotHoldTheEnd()
{
    QTemporaryDir dir;
    LeasedFile pipe(dayFile(dir.path(), "2026-12-16"));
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

// A writer left on a hung disk at the end never runs while the process ends: when the disk comes
// back then, it writes nothing.
void TestTranscript::writerLeftBehindStaysStillAtExit()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/logs"));
    writeFile(dayFile(dir.path(), "2026-12-16"), QByteArray());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHungEndFolder), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.readAllStandardOutput(), QByteArray("ended\nreading\n"));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    // The leases that stand for a hanging disk tell their holder by SIGIO when the writer waits.
    std::signal(SIGIO, SIG_IGN);
    if (qEnvironmentVariableIsSet(kHungEndFolder))
        return endOnAHungDisk(qEnvironmentVariable(kHungEndFolder));
    QCoreApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTranscript test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_transcript.moc"
