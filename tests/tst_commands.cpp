#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QTest>
#include <thread>

#include <sys/socket.h>

namespace {
const QString kChatSent = QStringLiteral(": Text gesendet / Text send");

const QStringList kSkipped{QStringLiteral(": AutoChat übersprungen / AutoChat skipped (keine Verbindung / not connected)"),
                           QStringLiteral(": Neustart übersprungen / Restart skipped (keine Verbindung / not connected)")};

const QString kTimedOut = QStringLiteral("Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n");

// Lets a reset from the server reach the kernel without the window's event loop noticing it yet, as
// when the server drops the connection between two events.

void resetBehindTheWindowsBack(FakeConsole &console)
{
    console.resetClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
} // namespace

class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void singleCommands_data();
    void singleCommands();
    void chatLine_data();
    void chatLine();
    void nothingHappensWhileDisconnected();
    void saveAndExit_data();
    void saveAndExit();
    void saveAndExitEndsTheRunWithTheSettingsWritten();
    void sendFailureOnCommandAndChat();
    void jobStartTickStop_data();
    void jobStartTickStop();
    void autoChatSendsDisplayedLines();
    void autoChatRotationAndBlankLines_data();
    void autoChatRotationAndBlankLines();
    void longTickGoesASliceATurn_data();
    void longTickGoesASliceATurn();
    void intervalEdges_data();
    void intervalEdges();
    void ticksWhileDisconnectedKeepTheJobRunning();
    void failingTickShowsErrorAndKeepsRunning();

private:
    void connect(FormFixture &f, FakeConsole &console);
    void connectStalled(FormFixture &f, RawListener &stalled);
    QStringList newLog(FormFixture &f) { return unstamped(f->Info->lines().mid(m_logStart)); }
    int m_logStart = 0;
};

void TestCommands::connect(FormFixture &f, FakeConsole &console)
{
    // A console without a password: its login counts as accepted once it has said nothing for the
    // accept time, shortened here. Jobs' ticks wait for it.
    ReconnectPolicy::Delays delays;
    delays.acceptMs = 200;
    f->Reconnect.setDelays(delays);
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 5000));
    m_logStart = f->Info->lines().size();
}

void TestCommands::connectStalled(FormFixture &f, RawListener &stalled)
{
    f->Telnet->setTimeouts({.lookupMs = 10000, .connectMs = 10000, .sendMs = 500});
    QVERIFY(f.clickConnect(stalled.port()));
    // A send buffer of a few KB, as the kernel would otherwise take megabytes before it stops.
    auto *socket = f->Telnet->findChild<QTcpSocket *>();
    QVERIFY(socket);
    const int size = 4096;
    QCOMPARE(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    m_logStart = f->Info->lines().size();
}

void TestCommands::singleCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("log");
    QTest::newRow("dedis") << "CMD_dedis" << QByteArray("dedis\r\n\n") << ": Lade Playfield-Daten / loading Playfield-Data ...";
    QTest::newRow("plys") << "CMD_plys" << QByteArray("plys\r\n\n") << ": Lade Spieler-Daten / loading Player-Data ...";
    QTest::newRow("restart") << "CMD_Restart" << QByteArray("restartplayfields\r\n\n")
                             << ": Starte die Playfields neu ... / Restarting Playfields ...";
}

void TestCommands::singleCommands()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, wire);
    QFETCH(QString, log);

    FormFixture f;
    FakeConsole console;
    connect(f, console);
    auto *b = f->findChild<QPushButton *>(button);
    QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(console.waitForReceived(wire.size()));
    QCOMPARE(hex(console.received), hex(wire));
    QCOMPARE(newLog(f), QStringList{log});

    // Once the server has spoken telnet, the extra LF is gone.
    console.received.clear();
    console.send(QByteArray("\xff\xf1", 2));   // IAC NOP
    QTest::qWait(50);
    QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(console.waitForReceived(wire.size() - 1));
    QCOMPARE(hex(console.received), hex(wire.chopped(1)));
}

void TestCommands::chatLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("plain") << "Hello" << QByteArray("say 'Hello ' \r\n\n");
    QTest::newRow("apostrophe unescaped") << "It's 'fine'" << QByteArray("say 'It's 'fine' ' \r\n\n");
    QTest::newRow("blanks kept") << "  x  " << QByteArray("say '  x   ' \r\n\n");
    QTest::newRow("empty is sent too") << "" << QByteArray("say ' ' \r\n\n");
    QTest::newRow("umlauts") << QStringLiteral("Grüße") << QByteArray("say 'Gr??e ' \r\n\n");
    QTest::newRow("outside the basic plane") << QStringLiteral("a\U0001F600b") << QByteArray("say 'a??b ' \r\n\n");
    // A line as long as the field takes, 32,767 characters, each one on the wire; a longer paste is
    // cut there by the field.
    QByteArray longLine;
    for (int i = 0; longLine.size() < 40'000; ++i)
        longLine += "word" + QByteArray::number(i) + ' ';
    QTest::newRow("32,767 characters, from 40,000 pasted") << QString::fromLatin1(longLine)
                                                        << "say '" + longLine.left(32767) + " ' \r\n\n";
}

void TestCommands::chatLine()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    f->Chat->setText(text);
    QTest::mouseClick(f->CMD_say, Qt::LeftButton);
    QVERIFY(console.waitForReceived(wire.size()));
    QCOMPARE(hex(console.received), hex(wire));
    QCOMPARE(f->Chat->text(), QString());
    QCOMPARE(newLog(f), QStringList{kChatSent});
}

void TestCommands::nothingHappensWhileDisconnected()
{
    FormFixture f;
    QSignalSpy quit(&f.form(), &TForm1::quitRequested);
    f->Chat->setText(QStringLiteral("kept"));
    f->TChat->setPlainText(QStringLiteral("line"));
    const QString logBefore = f->Info->toPlainText();
    for (QAbstractButton *b : {f->CMD_dedis, f->CMD_plys, f->CMD_Restart, f->CMD_say, f->CMD_Saveandexit,
                               static_cast<QPushButton *>(f->CMD_TChat), f->CMD_RestartInterval})
        QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(f->Info->toPlainText(), logBefore);
    // A job's tick sends nothing and says so.
    emit f->Timer1->tick();
    emit f->Timer2->tick();
    QCOMPARE(unstamped(f->Info->toPlainText().mid(logBefore.size()).split(u'\n', Qt::SkipEmptyParts)), kSkipped);
    QCOMPARE(f->Chat->text(), QStringLiteral("kept"));
    QVERIFY(!f->Timer1->enabled());
    QVERIFY(!f->Timer2->enabled());
    QCOMPARE(f->CMD_TChat->text(), QStringLiteral("AutoChat: Starten / Start"));
    QCOMPARE(f->CMD_RestartInterval->text(), QStringLiteral("Autorestart: Starten / Start"));
    QTest::qWait(20);
    QCOMPARE(quit.count(), 0);
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestCommands::saveAndExit_data()
{
    QTest::addColumn<bool>("sendFails");
    QTest::newRow("sent") << false;
    QTest::newRow("server already gone") << true;
}

void TestCommands::saveAndExit()
{
    QFETCH(bool, sendFails);
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    QSignalSpy quit(&f.form(), &TForm1::quitRequested);
    if (sendFails)
        resetBehindTheWindowsBack(console);

    QTest::mouseClick(f->CMD_Saveandexit, Qt::LeftButton);
    QVERIFY(f.recorder.boxes.isEmpty());
    if (sendFails) {
        // The reset is seen at once: the button does nothing, and the tool stays.
        QCOMPARE(newLog(f), QStringList());
        QCOMPARE(quit.count(), 0);
    } else {
        QCOMPARE(newLog(f), (QStringList{": Das Spiel wird gespeichert und der Server heruntergefahren!",
                                         ": The Game will be saved and the Server shutting down!"}));
        QCOMPARE(quit.count(), 1);
        QVERIFY(console.waitForReceived(14));
        QCOMPARE(hex(console.received), hex("saveandexit\r\n\n"));
    }
}

// The button ends the event loop as the tool's main runs it, and the end of the run writes the
// settings file: the console line's history reaches it then, without a save click.
void TestCommands::saveAndExitEndsTheRunWithTheSettingsWritten()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    f->Command->setText(QStringLiteral("plys"));
    QTest::keyClick(f->Command, Qt::Key_Return);
    QVERIFY(console.waitForReceived(6));
    const QByteArray history = "[History]\r\nItem0=plys\r\nCount=1\r\n";
    QVERIFY(!fileBytes(f.iniPath()).contains(history));
    QObject::connect(&f.form(), &TForm1::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QTimer::singleShot(0, &f.form(), [&] { QTest::mouseClick(f->CMD_Saveandexit, Qt::LeftButton); });
    QTimer never;   // a run that never ended
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    never.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    f.destroy();   // what the tool's main does once its event loop has ended
    QVERIFY(console.waitForReceived(6 + 14));
    QCOMPARE(hex(console.received), hex("plys\r\n\nsaveandexit\r\n\n"));
    QVERIFY2(fileBytes(f.iniPath()).contains(history), fileBytes(f.iniPath()).constData());
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestCommands::sendFailureOnCommandAndChat()
{
    // A server that has stopped reading: the window goes on, and the send fails after its time.
    FormFixture f;
    RawListener stalled(RawListener::NeverReads);
    connectStalled(f, stalled);
    f->Chat->setText(QString(32767, u'x'));   // as long as the field takes
    QTest::qWait(50);   // the field lays out its long text before the clock starts
    // Pending: the chat line waits for a server that takes nothing, and its time has not run out.
    Heartbeat heartbeat([&] { return f->IsConnected() && f.recorder.boxes.isEmpty(); });

    QTest::mouseClick(f->CMD_say, Qt::LeftButton);
    QCOMPARE(newLog(f), QStringList{": Text gesendet / Text send"});
    QVERIFY(f.recorder.boxes.isEmpty());
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);   // queues behind the chat line
    QCOMPARE(newLog(f).size(), 2);

    QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 10000));
    QCOMPARE(f.recorder.texts(), QStringList{kTimedOut});
    QCOMPARE(newLog(f).last(), QStringLiteral(": Verbindung getrennt / Connection closed"));
    QVERIFY(!f->IsConnected());
    QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("window held for %1 ms").arg(heartbeat.longestGapMs())));
}

void TestCommands::jobStartTickStop_data()
{
    QTest::addColumn<bool>("chat");              // AutoChat, else AutoRestart
    QTest::addColumn<QByteArray>("atStart");     // on the wire when the job starts
    QTest::addColumn<QByteArray>("perTick");     // on the wire at a tick, the AutoChat lines edited before it
    QTest::addColumn<QStringList>("startLog");
    QTest::addColumn<QStringList>("tickLog");    // without the tick's stamp
    QTest::addColumn<QStringList>("stopLog");
    QTest::addColumn<QStringList>("captions");   // running, stopped
    QTest::addColumn<uint>("interval");          // the default, in ms

    QTest::newRow("AutoChat") << true << QByteArray("say 'Welcome! ' \r\n\nsay 'Rules: be nice ' \r\n\n")
                              << QByteArray("say 'One ' \r\n\nsay 'Two ' \r\n\n")
                              << QStringList{": AutoChat aktiviert / Autochat enabled"}
                              << QStringList{" - Autochat gesendet!", " - Autochat gesendet!"}
                              << QStringList{": AutoChat deaktiviert / Autochat disabled"}
                              << QStringList{"AutoChat: läuft / running", "AutoChat: Starten / Start"} << 600000u;
    // The restart job sends nothing when it starts, and its tick is the restart button.
    QTest::newRow("AutoRestart") << false << QByteArray() << QByteArray("restartplayfields\r\n\n")
                                 << QStringList{": AutoRestart aktiviert / AutoRestart enabled"}
                                 << QStringList{": Starte die Playfields neu ... / Restarting Playfields ..."}
                                 << QStringList{": AutoRestart deaktiviert / AutoRestart disabled"}
                                 << QStringList{"AutoRestart: läuft / running", "AutoRestart: Starten / Start"} << 10800000u;
}

void TestCommands::jobStartTickStop()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, atStart);
    QFETCH(QByteArray, perTick);
    QFETCH(QStringList, startLog);
    QFETCH(QStringList, tickLog);
    QFETCH(QStringList, stopLog);
    QFETCH(QStringList, captions);
    QFETCH(uint, interval);

    FormFixture f;
    FakeConsole console;
    connect(f, console);
    QPushButton *toggle = chat ? f->CMD_TChat : f->CMD_RestartInterval;
    TTimer *timer = chat ? f->Timer1.get() : f->Timer2.get();
    f->TChat->setPlainText(QStringLiteral("Welcome!\nRules: be nice\n"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    if (atStart.isEmpty()) {
        // Nothing is on its way either: a line would go out at once.
        QCoreApplication::processEvents();
        QVERIFY(!console.waitForReceived(1, 50));
    } else {
        QVERIFY(console.waitForReceived(atStart.size()));
    }
    QCOMPARE(hex(console.received), hex(atStart));
    QCOMPARE(newLog(f), startLog);
    QCOMPARE(toggle->text(), captions[0]);
    QVERIFY(timer->enabled());
    QCOMPARE(timer->interval(), interval);

    // A tick reads the lines again, so an edit counts from the next tick on.
    console.received.clear();
    f->TChat->setPlainText(QStringLiteral("One\nTwo"));
    m_logStart = f->Info->lines().size();
    const QDateTime before = QDateTime::currentDateTime();
    // The tick's log lines go into the log in one edit, however many there are.
    QSignalSpy logEdits(f->Info->document(), &QTextDocument::contentsChange);
    emit timer->tick();
    QCOMPARE(logEdits.count(), 1);
    QVERIFY(console.waitForReceived(perTick.size()));
    QCOMPARE(hex(console.received), hex(perTick));
    if (chat) {
        // AutoChat stamps its lines its own way: "dd.mm.yyyy, hh:nn:ss", each when its line went out.
        const QStringList lines = f->Info->lines().mid(m_logStart);
        QCOMPARE(lines.size(), tickLog.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QDateTime stamped = QDateTime::fromString(lines[i].left(20), QStringLiteral("dd.MM.yyyy, HH:mm:ss"));
            QVERIFY2(stamped.isValid(), qPrintable(lines[i]));
            QVERIFY(stamped >= before.addSecs(-1) && stamped <= QDateTime::currentDateTime());
            QCOMPARE(lines[i].mid(20), tickLog[i]);
        }
    } else {
        QCOMPARE(newLog(f), tickLog);
    }

    m_logStart = f->Info->lines().size();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!timer->enabled());
    QCOMPARE(toggle->text(), captions[1]);
    QCOMPARE(newLog(f), stopLog);
}

void TestCommands::autoChatSendsDisplayedLines()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    const QString longLine = QStringLiteral("Visit our forum and read the rules before you build near spawn ").repeated(3).trimmed();
    f->TChat->setPlainText(longLine);
    const QStringList shown = f->TChat->lines();
    QVERIFY(shown.size() > 1);

    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QByteArray expected;
    for (const QString &piece : shown)
        expected += "say '" + piece.toLatin1() + " ' \r\n\n";
    QVERIFY(console.waitForReceived(expected.size()));
    QCOMPARE(console.received, expected);
}

// Blank lines never go out as chat lines; "Rotate=1" sends one line a pass, round the list.
void TestCommands::autoChatRotationAndBlankLines_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<QByteArray>>("passes");   // what the start sends, then each tick
    const QString list = QStringLiteral("A\n\nB\n   \nC");
    const QByteArray all = "say 'A ' \r\n\nsay 'B ' \r\n\nsay 'C ' \r\n\n";
    QTest::newRow("no key: the whole list each pass")
        << QByteArray() << list << QList<QByteArray>{all, all, all};
    QTest::newRow("Rotate=0: the whole list each pass")
        << QByteArray("[AutoChat]\r\nRotate=0\r\n") << list << QList<QByteArray>{all, all, all};
    QTest::newRow("Rotate=1: one line a pass, round")
        << QByteArray("[AutoChat]\r\nRotate=1\r\n") << list
        << QList<QByteArray>{"say 'A ' \r\n\n", "say 'B ' \r\n\n", "say 'C ' \r\n\n", "say 'A ' \r\n\n",
                             "say 'B ' \r\n\n"};
    QTest::newRow("Rotate=1, one line") << QByteArray("[AutoChat]\r\nRotate=1\r\n") << QStringLiteral("only")
                                        << QList<QByteArray>{"say 'only ' \r\n\n", "say 'only ' \r\n\n"};
    QTest::newRow("only blank lines: nothing") << QByteArray() << QStringLiteral("\n  \n") << QList<QByteArray>{"", ""};
    QTest::newRow("only blank lines, Rotate=1: nothing")
        << QByteArray("[AutoChat]\r\nRotate=1\r\n") << QStringLiteral("\n  \n") << QList<QByteArray>{"", ""};
}

void TestCommands::autoChatRotationAndBlankLines()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, list);
    QFETCH(QList<QByteArray>, passes);
    FormFixture f;
    QVERIFY(f.restartWith(settings));
    FakeConsole console;
    connect(f, console);
    f->TChat->setPlainText(list);
    for (qsizetype pass = 0; pass < passes.size(); ++pass) {
        console.received.clear();
        m_logStart = f->Info->lines().size();
        if (pass == 0)
            QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
        else
            emit f->Timer1->tick();
        if (passes[pass].isEmpty()) {
            QCoreApplication::processEvents();
            QVERIFY(!console.waitForReceived(1, 50));
        } else {
            QVERIFY(console.waitForReceived(passes[pass].size()));
        }
        QCOMPARE(console.received, passes[pass]);
        if (pass > 0)
            QCOMPARE(newLog(f).filter(QStringLiteral("Autochat gesendet!")).size(), passes[pass].count("say"));
    }
    QVERIFY(f->Timer1->enabled());
}

// A tick of a long list sends and logs a slice at once and the rest a slice a turn of the event loop,
// in the list's order; stopping the job or losing the connection ends what is left of it.
void TestCommands::longTickGoesASliceATurn_data()
{
    QTest::addColumn<QString>("interrupt");
    QTest::newRow("runs to the end") << QString();
    QTest::newRow("job stopped") << QStringLiteral("stop");
    QTest::newRow("server closes") << QStringLiteral("close");
}

void TestCommands::longTickGoesASliceATurn()
{
    QFETCH(QString, interrupt);
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    const int count = 3500;
    QStringList items;
    QByteArray wire;
    for (int i = 0; i < count; ++i) {
        items << QStringLiteral("line %1").arg(i);
        wire += "say 'line " + QByteArray::number(i) + " ' \r\n\n";
    }
    f->TChat->setPlainText(items.join(u'\n'));
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QVERIFY(console.waitForReceived(wire.size()));
    console.received.clear();
    m_logStart = f->Info->lines().size();

    const auto tickLines = [&] { return int(newLog(f).filter(QStringLiteral(" - Autochat gesendet!")).size()); };
    emit f->Timer1->tick();
    const int first = tickLines();
    QVERIFY2(first > 0 && first < count, qPrintable(QString::number(first)));
    // A second tick while the first still goes out adds nothing.
    emit f->Timer1->tick();

    if (interrupt.isEmpty()) {
        Heartbeat heartbeat([&] { return tickLines() < count; });
        QVERIFY(runUntil([&] { return tickLines() == count; }, 30000));
        QVERIFY(console.waitForReceived(wire.size()));
        QCOMPARE(console.received, wire);
        QVERIFY(heartbeat.beatsWhilePending() > 0);
        QTest::qWait(50);
        QCOMPARE(tickLines(), count);
        QCOMPARE(console.received, wire);
        return;
    }
    if (interrupt == QStringLiteral("stop"))
        QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    else
        console.closeClient();
    QVERIFY(runUntil([&] { return !f->findChild<QObject *>(QStringLiteral("autochat-tick")); }, 10000));
    QTest::qWait(100);
    const int logged = tickLines();
    QVERIFY2(logged >= first && logged < count, qPrintable(QString::number(logged)));
    // What was logged went out, in order, and nothing after it.
    QVERIFY(console.waitForReceived(wire.left(wire.indexOf("say 'line " + QByteArray::number(logged) + " '")).size(), 2000)
            || interrupt == QStringLiteral("close"));
    QVERIFY(wire.startsWith(console.received));
    QVERIFY(console.received.size() < wire.size());
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestCommands::intervalEdges_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<uint>("period");

    for (const QString &job : {QStringLiteral("AutoChat"), QStringLiteral("AutoRestart")}) {
        const QByteArray j = job.toLatin1();
        QTest::newRow(j + " largest") << job << "35791" << QString() << 2147460000u;
        QTest::newRow(j + " overflow") << job << "35792" << "Integerüberlauf." << 0u;
        QTest::newRow(j + " negative") << job << "-1" << "Fehler bei Bereichsprüfung." << 0u;
        QTest::newRow(j + " not a number") << job << "" << "'' ist kein gültiger Integerwert." << 0u;
        QTest::newRow(j + " zero never ticks") << job << "0" << QString() << 0u;
    }
}

void TestCommands::intervalEdges()
{
    QFETCH(QString, job);
    QFETCH(QString, minutes);
    QFETCH(QString, error);
    QFETCH(uint, period);

    FormFixture f;
    FakeConsole console;
    connect(f, console);
    f->TChat->setPlainText(QStringLiteral("hi"));
    const bool chat = job == QLatin1String("AutoChat");
    QLineEdit *field = chat ? static_cast<QLineEdit *>(f->TChatInterval) : f->RestartInterval;
    QPushButton *toggle = chat ? f->CMD_TChat : f->CMD_RestartInterval;
    TTimer *timer = chat ? f->Timer1.get() : f->Timer2.get();
    const QString caption = toggle->text();

    field->setText(minutes);
    QTest::mouseClick(toggle, Qt::LeftButton);
    if (!error.isEmpty()) {
        QCOMPARE(f.recorder.texts(), QStringList{error});
        QVERIFY(!timer->enabled());
        QCOMPARE(toggle->text(), caption);
        QCOMPARE(newLog(f), QStringList{": Fehler / Error: " + error});
        return;
    }
    QVERIFY(f.recorder.boxes.isEmpty());
    QVERIFY(timer->enabled());
    QCOMPARE(timer->interval(), period);
    QCOMPARE(timer->isTicking(), period != 0);
    if (chat) {   // the lines go out once at the start, whatever the interval
        QVERIFY(console.waitForReceived(13));
        QCOMPARE(console.received, QByteArray("say 'hi ' \r\n\n"));
    }
}

void TestCommands::ticksWhileDisconnectedKeepTheJobRunning()
{
    FormFixture f;
    {
        FakeConsole console;
        connect(f, console);
        f->TChat->setPlainText(QStringLiteral("hi"));
        QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
        QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
        console.closeClient();
        QVERIFY(QTest::qWaitFor([&] { return !f->IsConnected(); }));
    }
    const QString logBefore = f->Info->toPlainText();
    emit f->Timer1->tick();
    emit f->Timer2->tick();
    QCOMPARE(unstamped(f->Info->toPlainText().mid(logBefore.size()).split(u'\n', Qt::SkipEmptyParts)), kSkipped);
    QVERIFY(f->Timer1->enabled());
    QVERIFY(f->Timer2->enabled());

    // Clicking the toggles while disconnected neither stops nor starts them.
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    QVERIFY(f->Timer1->enabled());
    QVERIFY(f->Timer2->enabled());
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestCommands::failingTickShowsErrorAndKeepsRunning()
{
    FormFixture f;
    RawListener stalled(RawListener::NeverReads);
    connectStalled(f, stalled);
    f->TChat->setPlainText(QStringLiteral("first\nsecond"));
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    f->Chat->setText(QString(32767, u'x'));   // as long as the field takes
    QTest::mouseClick(f->CMD_say, Qt::LeftButton);

    emit f->Timer1->tick();
    QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 10000));
    QCOMPARE(f.recorder.texts(), QStringList{kTimedOut});
    QVERIFY(f->Timer1->enabled());
    // Later ticks find no connection and only say so.
    const QString logBefore = f->Info->toPlainText();
    emit f->Timer1->tick();
    QCOMPARE(unstamped(f->Info->toPlainText().mid(logBefore.size()).split(u'\n', Qt::SkipEmptyParts)), kSkipped.mid(0, 1));
    QCOMPARE(f.recorder.boxes.size(), 1);
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
