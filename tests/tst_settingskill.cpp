// A tool killed while it writes its settings leaves either the earlier file or the complete new one,
// and what it left beside the file goes at the next start.
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"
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
#include <thread>
#include <unistd.h>

namespace {

// What a write in progress, or one killed, leaves beside the file.
QStringList temporaryFiles(const QString &dir)
{
    return QDir(dir).entryList({"KorvaneCon.ini.tmp-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// kill() returns before the signal lands; a child on another core may still finish its write.
bool stopped(pid_t pid)
{
    for (int i = 0; i < 10000; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size())
            return false;
        const char state = line.at(close + 2);
        if (state == 'T' || state == 't')
            return true;
        if (state == 'Z' || state == 'X')
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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

} // namespace

class TestSettingsKill : public QObject
{
    Q_OBJECT
private slots:
    void killDuringWriteLeavesOldOrNewFile();
    void leftoversOfKilledWritersOnly_data();
    void leftoversOfKilledWritersOnly();

private:
    QByteArray largeOld(int items = 200000) const;
    void startWriter(QProcess &child, const QString &path);
};

QByteArray TestSettingsKill::largeOld(int items) const
{
    // Large enough that writing it takes a while.
    QByteArray old = "[KorvaneConn]\r\nServer=old-host\r\nPort=30004\r\n\r\n[AutoChat]\r\n";
    for (int i = 0; i < items; ++i)
        old += "Item" + QByteArray::number(i) + "=Welcome to the server, line " + QByteArray::number(i) + "\r\n";
    return old + "Count=" + QByteArray::number(items) + "\r\n\r\n";
}

void TestSettingsKill::startWriter(QProcess &child, const QString &path)
{
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), path});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
}

// Whenever the kill comes, the file is the earlier or the new one.
void TestSettingsKill::killDuringWriteLeavesOldOrNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    const QByteArray old = largeOld();

    // A run that is not killed gives the new file.
    QVERIFY(writeFileBytes(path, old));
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
        fresh = fileBytes(path);
        QVERIFY(fresh.contains("Server=new-host"));
        QVERIFY(fresh != old);
    }

    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 12; ++round) {
        QVERIFY(writeFileBytes(path, old));
        QProcess child;
        startWriter(child, path);
        child.write("go\n");
        child.waitForBytesWritten();
        // Spread the kills over the whole time the end of a run takes, and a little beyond.
        std::this_thread::sleep_for(std::chrono::milliseconds(writeMs * round / 10));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        const QByteArray now = fileBytes(path);
        QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
        (now == old ? sawOld : sawNew)++;
        for (const QString &leftover : temporaryFiles(dir.path()))
            QVERIFY(QFile::remove(dir.filePath(leftover)));   // what the next start does; shown below
    }
    qInfo("end of a run takes %lld ms", writeMs);
    qInfo("killed runs that left the earlier file: %d, the new file: %d", sawOld, sawNew);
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
    const QByteArray old = largeOld(50000);
    for (int attempt = 0; attempt < 20; ++attempt) {
        QVERIFY(writeFileBytes(path, old));
        QProcess child;
        startWriter(child, path);
        child.write("go\n");
        child.waitForBytesWritten();
        // Stopped in the middle of its write, as a writer on a slow disk is.
        QElapsedTimer clock;
        clock.start();
        QStringList during;
        while (during.isEmpty() && !child.waitForFinished(0) && clock.elapsed() < 30000)
            during = temporaryFiles(dir.path());
        if (during.isEmpty() || ::kill(pid_t(child.processId()), SIGSTOP) != 0 || !stopped(pid_t(child.processId()))
            || temporaryFiles(dir.path()) != during) {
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
            QVERIFY(fileBytes(path).contains("Server=new-host"));
        }
        QCOMPARE(temporaryFiles(dir.path()), QStringList());
        return;
    }
    QFAIL("never caught a writer in the middle of its write");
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
