// The tool's process and its settings file: a tool killed while it writes leaves either the earlier
// file or the complete new one, and its leftovers go at the next start; the signals of a logout or a
// `kill` end it as a close does; it never writes a core file.
#include "settings/SettingsStore.h"
#include "settings/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What a write in progress, or one killed, leaves beside the file.
QStringList temporaryFiles(const QString &dir)
{
    return QDir(dir).entryList({"KorvaneCon.ini.tmp-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// The child: loads the store, changes it, says it is ready, and ends (writing the file) on "go".
int runWriter(const QString &path)
{
    {
        TSettingsStore store(path);
        store.writeString(QStringLiteral("KorvaneConn"), QStringLiteral("Server"), QStringLiteral("new-host"));
        std::cout << "ready" << std::endl;
        std::string go;
        std::getline(std::cin, go);
    }
    // As the tool's end: the write is done, however slow the disk.
    workers::joinAll(std::chrono::minutes(1));
    return 0;
}

// A line of /proc/<pid>/status or /proc/<pid>/limits, split at blanks, without its name.
QList<QByteArray> procLine(qint64 pid, const char *file, const QByteArray &name)
{
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/%1/%2").arg(pid).arg(file)).split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith(name))
            return line.mid(name.size()).simplified().split(' ');
    return {};
}

// The tool itself, copied into a folder of its own: its settings file is the test's.
class ToolCopy
{
public:
    ToolCopy()
    {
        QFile::copy(QStringLiteral(KORVANE_TOOL), exe());
        // Anyone may run it and keep its settings here, the ordinary user it may be started as too.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
    }
    QString dir() const { return m_dir.path(); }
    QString exe() const { return m_dir.filePath(QStringLiteral("KorvaneCon")); }
    QString ini() const { return m_dir.filePath(QStringLiteral("KorvaneCon.ini")); }

    // Starts it and waits until it has set itself up: it then handles the signals that end it.
    bool start(QProcess &process)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(exe(), {});
        if (!process.waitForStarted(30000))
            return false;
        return QTest::qWaitFor([&] { return catches(process.processId(), SIGTERM); }, 30000);
    }

    static bool catches(qint64 pid, int signal)
    {
        const QList<QByteArray> mask = procLine(pid, "status", "SigCgt:");
        return !mask.isEmpty() && (mask[0].toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestSettingsKill : public QObject
{
    Q_OBJECT
private slots:
    void killDuringWriteLeavesOldOrNewFile();
    void leftoversOfKilledWritersOnly_data();
    void leftoversOfKilledWritersOnly();
    void endSignals_data();
    void endSignals();
    void noCoreDumps();

private:
    QByteArray largeOld() const;
    void startWriter(QProcess &child, const QString &path);
};

QByteArray TestSettingsKill::largeOld() const
{
    // Large enough that writing it takes a while.
    QByteArray old = "[KorvaneConn]\r\nServer=old-host\r\nPort=30004\r\n\r\n[AutoChat]\r\n";
    for (int i = 0; i < 200000; ++i)
        old += "Item" + QByteArray::number(i) + "=Welcome to the server, line " + QByteArray::number(i) + "\r\n";
    return old + "Count=200000\r\n\r\n";
}

void TestSettingsKill::startWriter(QProcess &child, const QString &path)
{
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), path});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
}

// Whenever the kill comes, the file is the earlier or the new one; what a killed write left beside it
// is gone once the tool has started again.
void TestSettingsKill::killDuringWriteLeavesOldOrNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    const QByteArray old = largeOld();

    // A run that is not killed gives the new file.
    QVERIFY(writeAll(path, old));
    QByteArray fresh;
    qint64 writeMs = 0;
    {
        QProcess child;
        startWriter(child, path);
        QElapsedTimer clock;
        clock.start();
        child.write("go\n");
        QVERIFY(child.waitForFinished(60000));
        writeMs = std::max<qint64>(clock.elapsed(), 1);
        fresh = readAll(path);
        QVERIFY(fresh.contains("Server=new-host"));
        QVERIFY(fresh != old);
    }

    int sawOld = 0, sawNew = 0, sawLeftover = 0;
    for (int round = 0; round < 12; ++round) {
        QVERIFY(writeAll(path, old));
        QProcess child;
        startWriter(child, path);
        child.write("go\n");
        child.waitForBytesWritten();
        // Spread the kills over the whole time the end of a run takes, and a little beyond.
        std::this_thread::sleep_for(std::chrono::milliseconds(writeMs * round / 10));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        const QByteArray now = readAll(path);
        QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
        (now == old ? sawOld : sawNew)++;
        if (!temporaryFiles(dir.path()).isEmpty())
            ++sawLeftover;
        { TSettingsStore nextStart(path); }
        QCOMPARE(temporaryFiles(dir.path()), QStringList());
    }
    qInfo("end of a run takes %lld ms", writeMs);
    qInfo("killed runs that left the earlier file: %d, the new file: %d, a temporary file: %d", sawOld, sawNew, sawLeftover);
}

// A copy of the tool that starts while another writes the same file leaves the other's temporary file
// alone, and the other's write still goes through; once the other is killed, the next start removes it.
void TestSettingsKill::leftoversOfKilledWritersOnly_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("writer goes on") << false;
    QTest::newRow("writer killed") << true;
}

void TestSettingsKill::leftoversOfKilledWritersOnly()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    const QByteArray old = largeOld();
    for (int attempt = 0; attempt < 20; ++attempt) {
        QVERIFY(writeAll(path, old));
        QProcess child;
        startWriter(child, path);
        child.write("go\n");
        child.waitForBytesWritten();
        // Stopped in the middle of its write, as a writer on a slow disk is.
        QElapsedTimer clock;
        clock.start();
        QStringList during;
        while (during.isEmpty() && child.state() == QProcess::Running && clock.elapsed() < 30000)
            during = temporaryFiles(dir.path());
        if (during.isEmpty() || ::kill(pid_t(child.processId()), SIGSTOP) != 0 || temporaryFiles(dir.path()).isEmpty()) {
            ::kill(pid_t(child.processId()), SIGCONT);
            QVERIFY(child.waitForFinished(60000));
            continue;   // it was done before it could be stopped
        }
        { TSettingsStore otherCopy(path); }
        QCOMPARE(temporaryFiles(dir.path()), during);
        if (killed) {
            QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(temporaryFiles(dir.path()), during);
            { TSettingsStore nextStart(path); }
        } else {
            QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
            QVERIFY(readAll(path).contains("Server=new-host"));
        }
        QCOMPARE(temporaryFiles(dir.path()), QStringList());
        return;
    }
    QFAIL("never caught a writer in the middle of its write");
}

void TestSettingsKill::endSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("written");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << true;
    QTest::newRow("SIGINT") << int(SIGINT) << true;
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

// A logout, `kill` or Ctrl+C ends the tool as its close button does: the end of the run writes the
// settings file (here it drops the comment and the blanks). Only SIGKILL loses it.
void TestSettingsKill::endSignals()
{
    QFETCH(int, signal);
    QFETCH(bool, written);
    ToolCopy tool;
    const QByteArray before = "; note\r\n[KorvaneConn]\r\n server = s \r\nTranscript=0\r\n";
    QVERIFY(writeAll(tool.ini(), before));
    QProcess process;
    QVERIFY(tool.start(process));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    if (written) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(readAll(tool.ini()), QByteArray("[KorvaneConn]\r\nserver=s\r\nTranscript=0\r\n\r\n"));
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(readAll(tool.ini()), before);
    }
}

// Started with core files allowed, the tool forbids them to itself: its core size limit is 0, the hard
// one too, and it is not dumpable, so the kernel hands its /proc files to root. For the last to show,
// it runs as an ordinary user.
void TestSettingsKill::noCoreDumps()
{
    ToolCopy tool;
    QProcess process;
    process.setChildProcessModifier([] {
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        if (::geteuid() == 0)
            core.rlim_max = RLIM_INFINITY;
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
    });
    QVERIFY(tool.start(process));
    const qint64 pid = process.processId();
    QCOMPARE(procLine(pid, "limits", "Max core file size").mid(0, 2), (QList<QByteArray>{"0", "0"}));
    const QList<QByteArray> uid = procLine(pid, "status", "Uid:");
    QVERIFY(!uid.isEmpty() && uid[0] != "0");
    struct stat st {};
    QCOMPARE(::stat(qPrintable(QStringLiteral("/proc/%1/status").arg(pid)), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--writer") {
        QCoreApplication app(argc, argv);
        return runWriter(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestSettingsKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingskill.moc"
