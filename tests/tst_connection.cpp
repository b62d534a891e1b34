#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QTest>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const QString kConnecting = QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ...");
const QString kConnected = QStringLiteral("Verbunden! / Connected!");
const QString kClosed = QStringLiteral(": Verbindung getrennt / Connection closed");

// Refuses connections for the whole run of this program, so that its port is never anyone else's.
quint16 refusingPort()
{
    static ClosedPort port;
    return port.port();
}

// A name lookup still under way when the tool ends comes back while the process ends, among statics
// being destroyed. Checked then: whatever the client would do with its answer runs among objects
// that may be gone.
struct LateLookup
{
    std::atomic<bool> armed{false};
    std::atomic<bool> released{false};   // the lookup comes back
    std::atomic<bool> ranOn{false};      // and the client's code went on with it
    ~LateLookup()
    {
        if (!armed)
            return;
        released = true;
        for (int i = 0; i < 200 && !ranOn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ranOn) {
            std::fputs("FAIL!  : a name lookup that came back at the end ran the client's code\n", stderr);
            std::_Exit(1);
        }
    }
} g_lateLookup;

// Held only by the resolver's copies: the window's own goes with the window, the lookup's only when
// the client's code goes on after the lookup.
struct LookupWitness
{
    ~LookupWitness()
    {
        if (g_lateLookup.released)
            g_lateLookup.ranOn = true;
    }
};

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT
private slots:
    void loginSendsPasswordWithExactBytes_data();
    void loginSendsPasswordWithExactBytes();
    void receivedTextIsSortedIntoItsPlaces();
    void reconnectAfterServerClosed_data();
    void reconnectAfterServerClosed();
    void connectErrors_data();
    void connectErrors();
    void connectWhileConnectedKeepsTheConnection();
    void localhostInAnyCase_data();
    void localhostInAnyCase();
    void attemptWithoutAnswerKeepsTheWindowLive_data();
    void attemptWithoutAnswerKeepsTheWindowLive();
    void serverClosingAtOnceIsNoConnection();
    void answerAfterTheCloseReachesNoOtherDescriptor();
    void lookupOutlivingTheToolRunsNothingAtTheEnd();
    void transcriptOfTheRun_data();
    void transcriptOfTheRun();

private:
    void connectTo(FormFixture &f, FakeConsole &console, const QString &host = QStringLiteral("127.0.0.1"));
};

void TestConnection::connectTo(FormFixture &f, FakeConsole &console, const QString &host)
{
    QVERIFY(f.clickConnect(console.port(), host));
    QVERIFY(console.waitForClient());
}

void TestConnection::loginSendsPasswordWithExactBytes_data()
{
    QTest::addColumn<QByteArray>("before");     // what the server sends before its prompt
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");   // every byte the tool sends

    QTest::newRow("plain server") << QByteArray() << "secret" << QByteArray("secret\r\n\n");
    QTest::newRow("negotiating server")
        << QByteArray("\xff\xfd\x18\xff\xfb\x01", 6) << "secret"
        << QByteArray("\xff\xfb\x18\xff\xfd\x01" "secret\r\n", 14);
    QTest::newRow("umlauts become question marks") << QByteArray() << QStringLiteral("päß") << QByteArray("p??\r\n\n");
    QTest::newRow("empty password") << QByteArray() << "" << QByteArray("\r\n\n");
    QTest::newRow("banner before the prompt") << QByteArray("Welcome to the console\r\n") << "secret"
                                              << QByteArray("secret\r\n\n");
}

void TestConnection::loginSendsPasswordWithExactBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);

    FormFixture f;
    FakeConsole console;
    f->Pass->setText(password);
    connectTo(f, console);
    QCOMPARE(unstamped(f->Info->lines().mid(6)), (QStringList{kConnecting, kConnected}));

    if (before.startsWith('\xff')) {
        console.send(before);
        QVERIFY(console.waitForReceived(6));
        before.clear();
    }
    // A banner line and the prompt in one receive: the prompt is still answered.
    console.send(before + "Enter password:");
    QVERIFY2(console.waitForReceived(expected.size()), hex(console.received).constData());
    QTest::qWait(50);
    QCOMPARE(hex(console.received), hex(expected));

    // The password and the prompt show nowhere.
    QCOMPARE(f->Output->lines(), before.isEmpty() ? QStringList() : QStringList{"Welcome to the console"});
    if (!password.isEmpty())
        QVERIFY(!f->Info->toPlainText().contains(password));
}

void TestConnection::receivedTextIsSortedIntoItsPlaces()
{
    FormFixture f;
    FakeConsole console;
    connectTo(f, console);

    // Lines that share a receive each go to their own place; a line cut by the network is one line.
    console.send("Playfield Akua: running\r\nINFO: 2 players online\r\nAnna CHAT: hello all\r\nPlayfield Om");
    QVERIFY(runUntil([&] { return f->UserChat->lines().size() == 1; }, 5000));   // taken before the rest comes
    console.send("icron: stopped\r\nMessage sent to all clients\r\n\r\n \r\n");
    QVERIFY(runUntil([&] { return f->Output->lines().size() == 2; }, 5000));
    QCOMPARE(f->Output->lines(), (QStringList{"Playfield Akua: running", "Playfield Omicron: stopped"}));
    QCOMPARE(f->Status->panelText(), QStringLiteral("INFO: 2 players online"));
    QCOMPARE(f->UserChat->lines(), QStringList{"Anna CHAT: hello all"});

    // An unfinished line is shown once the server has said no more for a moment.
    console.send(QByteArray("Caf\xc3\xa9"));
    QVERIFY(runUntil([&] { return f->Output->lines().size() == 3; }, 5000));
    QCOMPARE(f->Output->lines().last(), QStringLiteral("Caf\uFFFD\uFFFD"));
    QCOMPARE(f->UserChat->lines().size(), 1);
}

void TestConnection::reconnectAfterServerClosed_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("graceful close") << false;
    QTest::newRow("connection reset") << true;
}

void TestConnection::reconnectAfterServerClosed()
{
    QFETCH(bool, reset);
    FormFixture f;
    {
        FakeConsole console;
        connectTo(f, console);
        console.send("last words\r\nunfinished");
        if (reset)
            console.resetClient();
        else
            console.closeClient();
        QVERIFY(runUntil([&] { return f->Info->lines().last().endsWith(kClosed); }, 5000));
        QVERIFY(!f->IsConnected());
        if (!reset)   // data sent before a graceful close is still delivered, the unfinished line too
            QCOMPARE(f->Output->lines(), (QStringList{"last words", "unfinished"}));
        // Said once, after everything received.
        QTest::qWait(150);
        QCOMPARE(f->Info->lines().filter(kClosed).size(), 1);
    }
    QVERIFY(f.recorder.boxes.isEmpty());

    // Commands do nothing while closed, and a new connect opens a fresh connection.
    const int logLines = f->Info->lines().size();
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QCOMPARE(f->Info->lines().size(), logLines);

    FakeConsole second;
    connectTo(f, second);
    second.send("Enter password:");
    QVERIFY(second.waitForReceived(3));
    QTest::qWait(50);
    QCOMPARE(hex(second.received), hex("\r\n\n"));   // the peer flag starts over
}

void TestConnection::connectErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("outcome");   // the log line after the box; empty: none, no attempt was made

    const QString refused = QString::number(refusingPort());
    const QString failed = QStringLiteral(": Verbindung fehlgeschlagen / Connection failed: ");
    const QString noServer = QStringLiteral(" – kein Server angegeben / no server given");
    QTest::newRow("refused") << "127.0.0.1" << refused << "Socket-Fehler # 10061Verbindung abgelehnt.\r\n"
                             << failed + "127.0.0.1:" + refused + " – Socket-Fehler # 10061Verbindung abgelehnt.";
    QTest::newRow("unknown host") << "no-such-host.invalid" << "30004" << "Socket-Fehler # 11001Host nicht gefunden.\r\n"
                                  << failed + "no-such-host.invalid:30004 – Socket-Fehler # 11001Host nicht gefunden.";
    QTest::newRow("host with trailing blank") << "127.0.0.1 " << refused << "Socket-Fehler # 11001Host nicht gefunden.\r\n"
                                              << failed + "127.0.0.1 :" + refused + " – Socket-Fehler # 11001Host nicht gefunden.";
    QTest::newRow("IPv6 address") << "::1" << refused << "Socket-Fehler # 11001Host nicht gefunden.\r\n"
                                  << failed + "::1:" + refused + " – Socket-Fehler # 11001Host nicht gefunden.";
    QTest::newRow("empty host") << "" << "30004" << "" << failed + ":30004" + noServer;
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "" << failed + "127.0.0.1:0" + noServer;
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "Fehler bei Bereichsprüfung." << QString();
    QTest::newRow("port -1") << "127.0.0.1" << "-1" << "Fehler bei Bereichsprüfung." << QString();
    QTest::newRow("port not a number") << "127.0.0.1" << "30 004" << "'30 004' ist kein gültiger Integerwert." << QString();
    QTest::newRow("port empty") << "127.0.0.1" << "" << "'' ist kein gültiger Integerwert." << QString();
}

void TestConnection::connectErrors()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(QString, outcome);

    FormFixture f;
    f->Server->setText(host);
    f->Port->setText(port);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f->Telnet->connecting(); }, 15000));

    QCOMPARE(f.recorder.texts(), QStringList{message});
    QStringList log = f->Info->toPlainText().split(u'\n').mid(6);
    log.removeLast();   // after the last line end
    const QString errorLine = ": Fehler / Error: " + message.trimmed();
    const QStringList expected = outcome.isEmpty() ? QStringList{kConnecting, errorLine} : QStringList{kConnecting, errorLine, outcome};
    QCOMPARE(unstamped(log), expected);
    QVERIFY(!f->IsConnected());
}

void TestConnection::connectWhileConnectedKeepsTheConnection()
{
    FormFixture f;
    FakeConsole console;
    connectTo(f, console);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QCOMPARE(f.recorder.texts(), QStringList{"Verbindung besteht bereits."});
    QVERIFY(f->IsConnected());

    console.send("still here\r\n");
    QVERIFY(QTest::qWaitFor([&] { return f->Output->lines() == QStringList{"still here"}; }));
}

void TestConnection::localhostInAnyCase_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("upper case") << "LOCALHOST";
    QTest::newRow("mixed case") << "LocalHost";
    QTest::newRow("lower case") << "localhost";
}

void TestConnection::localhostInAnyCase()
{
    QFETCH(QString, host);
    FormFixture f;
    FakeConsole console;
    connectTo(f, console, host);
    QCOMPARE(console.client()->peerAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestConnection::attemptWithoutAnswerKeepsTheWindowLive_data()
{
    QTest::addColumn<bool>("slowLookup");
    QTest::addColumn<QString>("message");
    QTest::newRow("host that never answers") << false << "Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n";
    QTest::newRow("name lookup that never ends") << true << "Socket-Fehler # 11001Host nicht gefunden.\r\n";
}

void TestConnection::attemptWithoutAnswerKeepsTheWindowLive()
{
    QFETCH(bool, slowLookup);
    QFETCH(QString, message);

    FormFixture f;
    RawListener silent(RawListener::NeverAnswers);
    f->Telnet->setTimeouts({.lookupMs = 1000, .connectMs = 1000, .sendMs = 30000});
    // The lookup answers, with the silent listener's address, only once the test lets it; the lookup's
    // thread holds a copy of the witness until it is done.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    auto witness = std::make_shared<int>();
    std::weak_ptr<int> lookupAlive = witness;
    if (slowLookup) {
        f->Telnet->setResolver([answer, witness](const QByteArray &, in_addr &address) {
            while (!*answer)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            address.s_addr = htonl(INADDR_LOOPBACK);
            return true;
        });
    }
    witness.reset();
    f->Server->setText(slowLookup ? QStringLiteral("console.example") : QStringLiteral("127.0.0.1"));
    f->Port->setText(QString::number(silent.port()));

    Heartbeat heartbeat([&] { return f->Telnet->connecting(); });
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(f->Telnet->connecting());
    // While the attempt runs, commands behave as when not connected and a second click does nothing.
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(!f->IsConnected());
    QCOMPARE(unstamped(f->Info->lines().mid(6)), QStringList{kConnecting});

    QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 15000));
    QCOMPARE(f.recorder.texts(), QStringList{message});
    QCOMPARE(unstamped(f->Info->lines().mid(6)).first(), kConnecting);
    QVERIFY(f->Info->toPlainText().contains(QStringLiteral(": Verbindung fehlgeschlagen / Connection failed: ")
                                            + f->Server->text() + u':' + f->Port->text() + QStringLiteral(" – ")
                                            + message.simplified()));
    QVERIFY(f->Info->toPlainText().contains(": Fehler / Error: " + message.trimmed()));
    QVERIFY(!f->Telnet->connecting());
    QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("window held for %1 ms").arg(heartbeat.longestGapMs())));

    // A new attempt works, and a late answer of the abandoned lookup changes nothing.
    f.recorder.boxes.clear();
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    const QStringList log = f->Info->lines();
    *answer = true;
    QVERIFY(runUntil([&] { return lookupAlive.use_count() <= 1; }, 15000));   // the client's own copy is left
    bool turned = false;   // posted after whatever the lookup's thread posted
    QMetaObject::invokeMethod(f->Telnet.get(), [&] { turned = true; }, Qt::QueuedConnection);
    QVERIFY(runUntil([&] { return turned; }, 5000));
    QVERIFY(f->IsConnected());
    QCOMPARE(f->Info->lines(), log);
    QCOMPARE(f.recorder.texts(), QStringList());
    console.send("still this one\r\n");
    QVERIFY(runUntil([&] { return f->Output->lines() == QStringList{"still this one"}; }, 5000));
}

void TestConnection::serverClosingAtOnceIsNoConnection()
{
    FormFixture f;
    RawListener server;
    f->Server->setText(QStringLiteral("127.0.0.1"));
    f->Port->setText(QString::number(server.port()));
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    // The attempt begins on the next turn of the event loop; only that turn runs here, so the server
    // takes the connection and closes it before the window hears of either.
    QCoreApplication::sendPostedEvents(f->Telnet.get(), QEvent::MetaCall);
    QVERIFY(server.acceptAndClose());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(runUntil([&] { return !f->Telnet->connecting(); }, 5000));
    QCOMPARE(unstamped(f->Info->lines().mid(6)), (QStringList{kConnecting, ": Keine Verbindung! / No Connection!"}));
    QVERIFY(!f->IsConnected());
    QTest::qWait(100);
    QCOMPARE(f->Info->lines().size(), 8);
    QVERIFY(f.recorder.boxes.isEmpty());

    // The check asks the socket itself, not what the event loop last heard.
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.client()->abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(!f->IsConnected());
}

void TestConnection::answerAfterTheCloseReachesNoOtherDescriptor()
{
    FormFixture f;
    FakeConsole console;
    connectTo(f, console);
    // Once the socket has seen the close it gives its descriptor up, while what it received still
    // waits to be walked. The numbers it frees go to new sockets of this process at once.
    auto *socket = f->Telnet->findChild<QTcpSocket *>();
    QVERIFY(socket);
    std::vector<std::array<int, 2>> strangers;
    QObject::connect(socket, &QTcpSocket::disconnected, [&] {
        for (int i = 0; i < 16; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0)
                strangers.push_back({pair[0], pair[1]});
        }
    });

    // The server's last words end with an option request, and it closes at once.
    QByteArray text;
    int lines = 0;
    for (; text.size() < 100 * 1024; ++lines)
        text += "Playfield 'Akua': saved " + QByteArray::number(lines) + " structures\r\n";
    console.send(text + "\xff\xfd\x18");
    console.closeClient();
    QVERIFY(runUntil([&] { return f->Info->lines().last().endsWith(kClosed); }, 10000));
    QVERIFY(!strangers.empty());

    QByteArray leaked;
    for (const auto &pair : strangers) {
        for (const int fd : pair) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                leaked += QByteArray(buffer, n);
            ::close(fd);
        }
    }
    QCOMPARE(hex(leaked), QByteArray());
    // Everything received before the close is still shown.
    QCOMPARE(f->Output->lines().size(), lines);
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestConnection::lookupOutlivingTheToolRunsNothingAtTheEnd()
{
    // What happens once main has returned shows only in the exit of a process of its own.
    if (!qEnvironmentVariableIsSet("KORVANE_LATE_LOOKUP_CHILD")) {
        runInChild("lookupOutlivingTheToolRunsNothingAtTheEnd", {{"KORVANE_LATE_LOOKUP_CHILD", "1"}});
        return;
    }
    {
        FormFixture f;
        auto witness = std::make_shared<LookupWitness>();
        f->Telnet->setResolver([witness](const QByteArray &, in_addr &) {
            while (!g_lateLookup.released)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        });
        witness.reset();
        f->Server->setText(QStringLiteral("console.example"));
        f->Port->setText(QStringLiteral("30004"));
        QTest::mouseClick(f->Connect, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(f->Telnet.get(), QEvent::MetaCall);   // the lookup starts
        QVERIFY(f->Telnet->connecting());
    }
    // The tool has ended; the lookup comes back only once main has returned.
    QVERIFY(!g_lateLookup.ranOn);
    g_lateLookup.armed = true;
}

void TestConnection::transcriptOfTheRun_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("kept");
    QTest::newRow("on by default") << QByteArray() << true;
    QTest::newRow("Transcript=0") << QByteArray("Transcript=0\r\n") << false;
}

void TestConnection::transcriptOfTheRun()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, kept);
    FormFixture f;
    const QString logs = QFileInfo(f.iniPath()).absolutePath() + QStringLiteral("/logs");
    f.destroy();
    QDir(logs).removeRecursively();   // what the first run logged
    QVERIFY(f.restartWith("[KorvaneConn]\r\n" + section));
    FakeConsole console;
    connectTo(f, console);
    console.send("Playfield Akua: running\r\nAnna CHAT: gr\xc3\xbc\xc3\x9f dich\r\nINFO: 2 players\r\n");
    QVERIFY(runUntil([&] { return f->UserChat->lines().size() == 1; }, 5000));
    f.destroy();   // the tool ends: what is left is written

    QCOMPARE(QFileInfo::exists(logs), kept);
    if (!kept)
        return;
    QStringList entries = QString::fromUtf8(transcriptBytes(QFileInfo(logs).path())).split(u'\n', Qt::SkipEmptyParts);
    for (QString &entry : entries)
        entry = entry.mid(20);   // "yyyy-MM-dd hh:mm:ss "
    // The log lines as the activity log shows them, from its opening lines on, the output and the
    // chat; the status line is not kept.
    QCOMPARE(entries.size(), 13);
    QCOMPARE(entries.takeLast(), QStringLiteral("LOG : Korvane Server Tool beendet / Korvane Server Tool ended"));
    QCOMPARE(entries.first(), QStringLiteral("LOG Korvane Server Tool"));
    entries = entries.mid(6);
    QVERIFY2(entries[0].startsWith(QStringLiteral("LOG ")) && entries[0].endsWith(kConnecting), qPrintable(entries[0]));
    // Where each connection went, as it opens and as it closes.
    const QString where = QStringLiteral("127.0.0.1:%1").arg(console.port());
    QCOMPARE(entries.mid(1), (QStringList{"LOG " + kConnected, "LOG Verbindung geöffnet / Connection opened: " + where,
                                          "OUT Playfield Akua: running",
                                          QStringLiteral("CHAT Anna CHAT: gr\uFFFD\uFFFD\uFFFD\uFFFD dich"),
                                          "LOG Verbindung geschlossen / Connection closed: " + where}));
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
