// A tool killed while it writes its settings at the end of a run must leave either the earlier file
// or the complete new one, never a mix or a stump.
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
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
    return 0;
}

} // namespace

class TestSettingsKill : public QObject
{
    Q_OBJECT
private slots:
    void killDuringWriteLeavesOldOrNewFile();
};

void TestSettingsKill::killDuringWriteLeavesOldOrNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KorvaneCon.ini"));

    // Large enough that writing it takes a while.
    QByteArray old = "[KorvaneConn]\r\nServer=old-host\r\nPort=30004\r\n\r\n[AutoChat]\r\n";
    for (int i = 0; i < 200000; ++i)
        old += "Item" + QByteArray::number(i) + "=Welcome to the server, line " + QByteArray::number(i) + "\r\n";
    old += "Count=200000\r\n\r\n";

    auto startWriter = [&](QProcess &child) {
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), path});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
    };
    auto writeOld = [&] {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(old);
    };

    // A run that is not killed gives the new file.
    writeOld();
    QByteArray fresh;
    qint64 writeMs = 0;
    {
        QProcess child;
        startWriter(child);
        QElapsedTimer clock;
        clock.start();
        child.write("go\n");
        QVERIFY(child.waitForFinished(30000));
        writeMs = std::max<qint64>(clock.elapsed(), 1);
        fresh = readAll(path);
        QVERIFY(fresh.contains("Server=new-host"));
        QVERIFY(fresh != old);
    }

    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 12; ++round) {
        writeOld();
        QProcess child;
        startWriter(child);
        child.write("go\n");
        child.waitForBytesWritten();
        // Spread the kills over the whole time the end of a run takes, and a little beyond.
        std::this_thread::sleep_for(std::chrono::milliseconds(writeMs * round / 10));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        const QByteArray now = readAll(path);
        QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
        (now == old ? sawOld : sawNew)++;
    }
    qInfo("end of a run takes %lld ms", writeMs);
    qInfo("killed runs that left the earlier file: %d, the new file: %d", sawOld, sawNew);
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
