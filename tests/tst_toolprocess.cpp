// The tool's own process: the signals of a logout, `kill` or Ctrl+C end it as its close button does,
// and it never writes a core file. These run the tool itself, copied into a folder of the test's.
#include "support/HungDisk.h"
#include "support/TestSupport.h"

#include "settings/PasswordStore.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line of /proc/<pid>/status or /proc/<pid>/limits, split at blanks, without its name.
QList<QByteArray> procLine(qint64 pid, const char *file, const QByteArray &name)
{
    const QList<QByteArray> lines = fileBytes(QStringLiteral("/proc/%1/%2").arg(pid).arg(file)).split('\n');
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
        // A portable copy: its settings beside it, whoever owns the folder (root, in a test run as root).
        QFile marker(m_dir.filePath(QStringLiteral("KorvaneCon.portable")));
        marker.open(QIODevice::WriteOnly);
        // Anyone may run it and keep its settings here, the ordinary user it may be started as too.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
    }
    QString dir() const { return m_dir.path(); }
    QString exe() const { return m_dir.filePath(QStringLiteral("KorvaneCon")); }
    QString ini() const { return m_dir.filePath(QStringLiteral("KorvaneCon.ini")); }

    // Starts it and waits until it has set itself up: it then handles the signals that end it.
    bool start(QProcess &process, const QString &sessionBus = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!sessionBus.isEmpty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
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

class TestToolProcess : public QObject
{
    Q_OBJECT
private slots:
    void endSignals_data();
    void endSignals();
    void endSignalsWhileAStartBoxIsOpen_data();
    void endSignalsWhileAStartBoxIsOpen();
    void noCoreDumps();
    void hungFolderDoesNotHoldTheEnd();

public:
    QString m_privateMounts;
};

void TestToolProcess::endSignals_data()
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
void TestToolProcess::endSignals()
{
    QFETCH(int, signal);
    QFETCH(bool, written);
    ToolCopy tool;
    const QByteArray before = "; note\r\n[KorvaneConn]\r\n server = s \r\nTranscript=0\r\n";
    QVERIFY(writeFileBytes(tool.ini(), before));
    QProcess process;
    QVERIFY(tool.start(process));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    if (written) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(fileBytes(tool.ini()), QByteArray("[KorvaneConn]\r\nserver=s\r\nTranscript=0\r\n\r\n"));
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(fileBytes(tool.ini()), before);
    }
}

void TestToolProcess::endSignalsWhileAStartBoxIsOpen_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("signal");
    for (const auto &[name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}, std::pair{"SIGINT", SIGINT}}) {
        QTest::addRow("second copy's notice, %s", name) << "second copy" << signal;
        QTest::addRow("a Count that is no number, %s", name) << "bad count" << signal;
    }
}

// A box open at start (the notice of a second copy, the number error of a broken AutoChat count)
// runs before the window's event loop does: a signal still ends the tool, the box with it.
void TestToolProcess::endSignalsWhileAStartBoxIsOpen()
{
    QFETCH(QString, box);
    QFETCH(int, signal);
    ToolCopy tool;
    const bool second = box == u"second copy";
    const QByteArray before = second ? QByteArray("[KorvaneConn]\r\nTranscript=0\r\n")
                                     : QByteArray("[KorvaneConn]\r\nTranscript=0\r\n[AutoChat]\r\nItem0=a\r\nCount=x\r\n");
    QVERIFY(writeFileBytes(tool.ini(), before));
    QProcess first;
    if (second) {
        QVERIFY(tool.start(first));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(tool.ini() + QStringLiteral(".lock")); }, 30000));
    }
    QProcess process;
    QVERIFY(tool.start(process));
    // Time for the box to open; the signal must end the tool whether it came before or after.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const bool ended = process.waitForFinished(30000);
    if (!ended)
        process.kill();
    QVERIFY2(ended, "the box held the tool");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    if (second) {
        QCOMPARE(first.state(), QProcess::Running);   // the first copy goes on
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
    }
    // Ended as the close button ends it: the file written whole, the broken list as it stood.
    QCOMPARE(fileBytes(tool.ini()), second ? before + "\r\n"
                                           : QByteArray("[KorvaneConn]\r\nTranscript=0\r\n\r\n[AutoChat]\r\nItem0=a\r\nCount=x\r\n\r\n"));
    QVERIFY(!QFile::exists(tool.ini() + QStringLiteral(".lock")));
}

// Started with core files allowed, the tool forbids them to itself: its core size limit is 0, the hard
// one too, and it is not dumpable, so the kernel hands its /proc files to root. For the last to show,
// it runs as an ordinary user.
void TestToolProcess::noCoreDumps()
{
    ToolCopy tool;
    // The user's own copy, its settings beside it.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(tool.dir()).constData(), 65534, 65534), 0);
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

// The tool's folder, where its settings file lies, on a disk that stops answering while it runs
// (and while the credential storage's box comes): a signal still ends the tool, within a few seconds,
// and the earlier file is what stays once the disk is back. The test runs in a child process with
// mounts of its own, which the tool shares.
void TestToolProcess::hungFolderDoesNotHoldTheEnd()
{
    if (!qEnvironmentVariableIsSet("KORVANE_HUNG_DISK_CHILD")) {
        runInChild("hungFolderDoesNotHoldTheEnd", {{"KORVANE_HUNG_DISK_CHILD", "1"}});
        return;
    }
    if (!m_privateMounts.isEmpty())
        QSKIP(qPrintable("no mounts of our own: " + m_privateMounts));
    ToolCopy tool;
    const QByteArray old = "[KorvaneConn]\r\nServer=old\r\nTranscript=0\r\n";
    QVERIFY(writeFileBytes(tool.ini(), old));
    // A session bus that never answers: the storage's box comes once its bound has passed.
    QTemporaryDir busDir;
    QLocalServer silentBus;
    QVERIFY(silentBus.listen(busDir.filePath("bus")));
    QProcess process;
    QVERIFY(tool.start(process, "unix:path=" + busDir.filePath("bus")));
    // The window has been made, with its settings read, once its password lookup knocks.
    QVERIFY(silentBus.waitForNewConnection(30000));

    HungDisk disk(tool.dir());
    if (!disk.failure().isEmpty()) {
        process.kill();
        QSKIP(qPrintable("no disk that hangs: " + disk.failure()));
    }
    QTest::qWait(int(TPasswordStore::kDefaultBound.count()) + 2000);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    const bool ended = process.waitForFinished(60000);
    if (!ended)
        process.kill();
    QVERIFY2(ended, "the tool waited for the disk");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    disk.release();
    QCOMPARE(fileBytes(tool.ini()), old);
    // No temporary file is left. The lock file could not go while the disk failed; the next start
    // takes it over, its copy being gone, and removes it at its end.
    {
        TSettingsStore next(tool.ini());
        QVERIFY(!next.heldElsewhere());
    }
    QCOMPARE(QDir(tool.dir()).entryList({"KorvaneCon.ini*"}, QDir::Files | QDir::Hidden), QStringList{"KorvaneCon.ini"});
}

int main(int argc, char *argv[])
{
    // Before any thread exists: a process with threads cannot have namespaces of its own.
    const QString privateMounts = qEnvironmentVariableIsSet("KORVANE_HUNG_DISK_CHILD") ? enterPrivateMounts() : QString();
    QCoreApplication app(argc, argv);
    TestToolProcess test;
    test.m_privateMounts = privateMounts;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_toolprocess.moc"
