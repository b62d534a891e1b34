#include "support/TestSupport.h"

#include <QFile>
#include <QTest>

namespace {
const QString kClosed = QStringLiteral(": Verbindung getrennt / Connection closed");
const QString kReconnected = QStringLiteral(": Wieder verbunden / Reconnected");
const QString kRejected = QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting");

// A window whose settings file says whether to connect again by itself, with short waits.
void startWith(FormFixture &f, const QByteArray &connSection)
{
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\n" + connSection));
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800});
}

// The log's lines as appended, not as the memo wraps them.
QStringList logLines(FormFixture &f)
{
    QStringList lines = f->Info->toPlainText().split(u'\n');
    lines.removeLast();   // after the last line end
    return unstamped(lines);
}

QStringList logSince(FormFixture &f, qsizetype from)
{
    return logLines(f).mid(from);
}
} // namespace

class TestReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitsDouble();
    void rejectedPassword_data();
    void rejectedPassword();
    void backAfterTheServerRestarts();
    void offUnlessAsked_data();
    void offUnlessAsked();
    void connectClickWhileWaitingTriesAtOnce();
};

void TestReconnect::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestReconnect::waitsDouble()
{
    ReconnectPolicy policy;
    QList<int> waits;
    for (int i = 0; i < 7; ++i)
        waits << policy.nextDelayMs();
    QCOMPARE(waits, (QList<int>{5000, 10000, 20000, 40000, 60000, 60000, 60000}));
    policy.connectionOpened();
    QCOMPARE(policy.nextDelayMs(), 5000);
}

void TestReconnect::rejectedPassword_data()
{
    QTest::addColumn<QStringList>("events");   // "?" is a password prompt, anything else a line
    QTest::addColumn<bool>("gaveUp");
    QTest::newRow("three prompts, each answered by a verdict") << QStringList{"?", "Wrong password", "?", "Denied", "?"} << true;
    QTest::newRow("three bare prompts") << QStringList{"?", "?", "?"} << true;
    QTest::newRow("blank lines do not count") << QStringList{"?", "", "  ", "?", "\r", "?"} << true;
    QTest::newRow("text after the verdict breaks the row")
        << QStringList{"?", "Welcome", "INFO: 3 players", "?", "Wrong password", "?"} << false;
    QTest::newRow("two prompts") << QStringList{"?", "Wrong password", "?"} << false;
}

void TestReconnect::rejectedPassword()
{
    QFETCH(QStringList, events);
    QFETCH(bool, gaveUp);
    ReconnectPolicy policy;
    for (const QString &e : events) {
        if (e == QStringLiteral("?"))
            policy.passwordPrompt();
        else
            policy.line(e);
    }
    QCOMPARE(policy.gaveUp(), gaveUp);
    policy.restart();
    QVERIFY(!policy.gaveUp());
}

void TestReconnect::backAfterTheServerRestarts()
{
    FormFixture f;
    startWith(f, "Reconnect=1\r\n");
    QVERIFY(f->reconnectEnabled());
    f->Pass->setText(QStringLiteral("korvane"));
    auto sim = std::make_unique<ConsoleSim>(QStringList{});
    QVERIFY(sim->started());
    const quint16 port = sim->port();
    QVERIFY(f.clickConnect(port));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);   // a job keeps its state over the gap
    QVERIFY(f->Timer2->enabled());
    const qsizetype from = logLines(f).size();

    // The server goes away; the attempts meanwhile fail quietly, each with one line saying why.
    sim.reset();
    QVERIFY(runUntil([&] { return logSince(f, from).filter(QStringLiteral("10061")).size() >= 2; }, 5000));
    QVERIFY(f.recorder.boxes.isEmpty());
    const QStringList gap = logSince(f, from);
    QCOMPARE(gap.mid(0, 2), (QStringList{kClosed, ": Neuer Verbindungsversuch in 1 s / Reconnecting in 1 s"}));
    QCOMPARE(gap[2], QStringLiteral(": Wiederverbinden fehlgeschlagen, neuer Versuch in 1 s / Reconnect failed, next attempt "
                                    "in 1 s: Socket-Fehler # 10061Verbindung abgelehnt."));

    // Back on the same port: connected and logged in again, with the host and port of before.
    f->Server->setText(QStringLiteral("elsewhere.invalid"));
    sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--port"), QString::number(port)});
    QVERIFY(sim->started());
    f->Status->setPanelText(QString());
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    QVERIFY(logSince(f, from).contains(kReconnected));
    QVERIFY(f->IsConnected());
    QVERIFY(f->Timer2->enabled());
    const qsizetype outputBefore = f->Output->lines().size();
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);   // logged in: the console answers commands
    QVERIFY(runUntil([&] { return f->Output->lines().size() > outputBefore; }, 5000));
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestReconnect::offUnlessAsked_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("saveAndExit");
    QTest::newRow("no key") << QByteArray() << false;
    QTest::newRow("Reconnect=0") << QByteArray("Reconnect=0\r\n") << false;
    QTest::newRow("after save and exit") << QByteArray("Reconnect=1\r\n") << true;
}

void TestReconnect::offUnlessAsked()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, saveAndExit);
    FormFixture f;
    startWith(f, section);
    f->Pass->setText(QStringLiteral("korvane"));
    ConsoleSim sim({});
    QVERIFY(sim.started());
    QVERIFY(f.clickConnect(sim.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    const qsizetype from = logLines(f).size();
    if (saveAndExit)
        QTest::mouseClick(f->CMD_Saveandexit, Qt::LeftButton);   // the simulator closes on it
    else
        sim.process().kill();
    QVERIFY(runUntil([&] { return logSince(f, from).contains(kClosed); }, 5000));
    QTest::qWait(700);   // more than two of the test's waits
    const QStringList after = logSince(f, from).filter(QStringLiteral("erbindungsversuch"))
                              + logSince(f, from).filter(QStringLiteral("Wiederverbinden"));
    QCOMPARE(after, QStringList());
    QVERIFY(!f->IsConnected());
}

void TestReconnect::connectClickWhileWaitingTriesAtOnce()
{
    FormFixture f;
    startWith(f, "Reconnect=1\r\n");
    f->Reconnect.setDelays({.firstMs = 60000, .maxMs = 60000});
    f->Pass->setText(QStringLiteral("wrong"));
    ConsoleSim sim({});
    QVERIFY(sim.started());
    QVERIFY(f.clickConnect(sim.port()));

    // Three prompts for a wrong password: the tool stops trying, and says so once.
    QVERIFY(runUntil([&] { return logLines(f).filter(kClosed).size() == 1; }, 10000));
    QTest::qWait(100);
    QCOMPARE(logLines(f).filter(kRejected).size(), 1);
    QCOMPARE(logLines(f).filter(QStringLiteral("Reconnecting")).size(), 0);

    // A click forgives it: connected at once, and the next loss is waited for as usual.
    f->Pass->setText(QStringLiteral("korvane"));
    const qsizetype from = logLines(f).size();
    QVERIFY(f.clickConnect(sim.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    sim.process().kill();
    QVERIFY(runUntil([&] { return logSince(f, from).contains(QStringLiteral(": Neuer Verbindungsversuch in 60 s / Reconnecting in 60 s")); }, 5000));
    ConsoleSim again({});
    QVERIFY(again.started());
    QVERIFY(f.clickConnect(again.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    QCOMPARE(logSince(f, from).filter(QStringLiteral("Wiederverbinden")), QStringList());
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
