#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

// Servers that misbehave: the tool must not crash, must not hold what they send outside its memos,
// must keep handling events, and must connect anew afterwards.
class TestHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileServer_data();
    void hostileServer();
    void passwordStaysSecret();
    void simulatorOutlivesAClientLeavingAFlood();
};

void TestHostile::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestHostile::hostileServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fillsMemos");
    QTest::addColumn<bool>("streams");   // sends more than one receive can take
    QTest::addColumn<QString>("box");    // the tool gives the connection up and says so
    const QString timedOut = QStringLiteral("Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n");
    QTest::newRow("endless subnegotiation, 100 MB") << "endless-sb" << false << true << QString();
    QTest::newRow("IAC storm") << "iac-storm" << false << true << QString();
    QTest::newRow("NUL bytes") << "nul" << true << true << QString();
    QTest::newRow("10 MB line without a break") << "long-line" << true << true << QString();
    QTest::newRow("reset in the middle of a command") << "reset-mid-command" << false << false << QString();
    QTest::newRow("close in the middle of negotiation") << "close-mid-negotiation" << false << false << QString();
    QTest::newRow("accepts and never speaks") << "silent" << false << false << QString();
    QTest::newRow("asks for options, reads the answers slowly") << "slow-reader" << false << true << timedOut;
}

void TestHostile::hostileServer()
{
    QFETCH(QString, mode);
    QFETCH(bool, fillsMemos);
    QFETCH(bool, streams);
    QFETCH(QString, box);

    FormFixture f;
    ConsoleSim sim({QStringLiteral("--hostile"), mode, QStringLiteral("--hold-ms"), QStringLiteral("300"),
                    QStringLiteral("--once")});
    QVERIFY(sim.started());

    const qint64 before = residentBytes();
    QVERIFY2(f.clickConnect(sim.port()), qPrintable(f.recorder.texts().join(u'|')));
    // Pending: the server's stream has arrived and waits to be taken. A loop that took the whole stream
    // in one go would never beat while any of it waits.
    Heartbeat heartbeat([&] { return f->Telnet->dataWaiting(); });

    QVERIFY(runUntil([&] { return !f->IsConnected(); }, 120000));
    const qint64 growth = residentBytes() - before;
    QCOMPARE(f.recorder.texts(), box.isEmpty() ? QStringList() : QStringList{box});
    f.recorder.boxes.clear();

    qInfo("%s: longest gap %lld ms, memory growth %lld KB", qPrintable(mode), heartbeat.longestGapMs(), growth / 1024);
    if (streams)
        QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("event loop blocked for %1 ms").arg(heartbeat.longestGapMs())));
#ifndef KORVANE_ASAN
    // Under AddressSanitizer freed memory is held back on purpose, so only the plain build measures.
    if (!fillsMemos)
        QVERIFY2(growth < 32 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
#else
    Q_UNUSED(growth);
    Q_UNUSED(fillsMemos);
#endif
    if (!fillsMemos)
        QCOMPARE(f->Output->toPlainText(), QString());

    FakeConsole next;
    QVERIFY(f.clickConnect(next.port()));
    QVERIFY(next.waitForClient());
}

void TestHostile::passwordStaysSecret()
{
    const QString password = QStringLiteral("Geheimnis-4711");
    QString iniPath;
    {
        FormFixture f;
        iniPath = f.iniPath();
        ConsoleSim sim({QStringLiteral("--password"), password, QStringLiteral("--info-every"), QStringLiteral("50")});
        QVERIFY(sim.started());
        f->Server->setText(QStringLiteral("127.0.0.1"));
        f->Port->setText(QString::number(sim.port()));
        f->Pass->setText(password);
        QTest::mouseClick(f->Connect, Qt::LeftButton);
        // The status line only comes after a good login.
        QVERIFY(QTest::qWaitFor([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 10000));
        QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
        QTest::mouseClick(f->BitBtn1, Qt::LeftButton);
        QVERIFY(runUntil([&] { return !f->passwordStoreRunning(); }, 15000));
        QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(f.recorder.texts().join(u'|')));
        for (TMemo *memo : {f->Info, f->Output, f->UserChat, f->TChat})
            QVERIFY2(!memo->toPlainText().contains(password), qPrintable(memo->objectName()));
        QVERIFY(!f->Status->panelText().contains(password));
        f.destroy();
        QFile ini(iniPath);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray bytes = ini.readAll();
        QVERIFY(bytes.contains("Port="));
        QVERIFY(!bytes.contains(password.toLatin1()));
        // Nor does the transcript of the run hold it.
        const QFileInfoList days = QDir(QFileInfo(iniPath).absolutePath() + QStringLiteral("/logs")).entryInfoList(QDir::Files);
        QCOMPARE(days.size(), 1);
        QFile day(days.first().absoluteFilePath());
        QVERIFY(day.open(QIODevice::ReadOnly));
        const QByteArray transcript = day.readAll();
        QVERIFY(transcript.contains(" LOG "));
        QVERIFY(!transcript.contains(password.toLatin1()));
    }
}

void TestHostile::simulatorOutlivesAClientLeavingAFlood()
{
    ConsoleSim sim({QStringLiteral("--flood-mb"), QStringLiteral("256"), QStringLiteral("--flood-immediately")});
    QVERIFY(sim.started());
    // The first client ends with the flood under way and unread data in its socket, so the server's
    // next write to it fails; the next client still gets its flood.
    for (const bool leaves : {true, false}) {
        FormFixture f;
        QVERIFY2(f.clickConnect(sim.port()), qPrintable(f.recorder.texts().join(u'|')));
        QVERIFY(runUntil([&] { return f->Output->lines().size() > 100; }, 10000));
        if (leaves)
            f.destroy();
    }
    QCOMPARE(sim.process().state(), QProcess::Running);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
