#include "support/TestSupport.h"

#include <QTest>

namespace {
const QString kConnecting = QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ...");
const QString kConnected = QStringLiteral("Verbunden! / Connected!");

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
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
    void localhostInAnyCase();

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
    QCOMPARE(unstamped(f->Info->lines().mid(5)), (QStringList{kConnecting, kConnected}));

    if (!before.isEmpty()) {
        console.send(before);
        QVERIFY(console.waitForReceived(6));
    }
    console.send("Enter password:");
    QVERIFY2(console.waitForReceived(expected.size()), hex(console.received).constData());
    QTest::qWait(50);
    QCOMPARE(hex(console.received), hex(expected));

    // The password shows nowhere.
    QCOMPARE(f->Output->toPlainText(), QString());
    if (!password.isEmpty())
        QVERIFY(!f->Info->toPlainText().contains(password));
}

void TestConnection::receivedTextIsSortedIntoItsPlaces()
{
    FormFixture f;
    FakeConsole console;
    connectTo(f, console);

    console.send("Playfield Akua: running\r\nPlayfield Omicron: stopped\r\n");
    QVERIFY(QTest::qWaitFor([&] { return f->Output->lines().size() == 2; }));
    QCOMPARE(f->Output->lines(), (QStringList{"Playfield Akua: running", "Playfield Omicron: stopped"}));

    console.send("\r\nINFO: 2 players online\r\n");
    QVERIFY(QTest::qWaitFor([&] { return f->Status->panelText().contains("2 players"); }));
    QCOMPARE(f->Status->panelText(), QStringLiteral("\r\nINFO: 2 players online\r\n"));

    console.send("Anna CHAT: hello all\r\n");
    QVERIFY(QTest::qWaitFor([&] { return !f->UserChat->lines().isEmpty(); }));
    QCOMPARE(f->UserChat->lines(), QStringList{"Anna CHAT: hello all"});

    // Separate receives: text arriving together is one chunk, and one marker hides all of it.
    console.send("Message sent to all clients\r\n");
    QTest::qWait(100);
    console.send("\r\n\r\n");
    QTest::qWait(100);
    console.send(QByteArray("Caf\xc3\xa9\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return f->Output->lines().size() == 3; }));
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
        console.send("last words\r\n");
        if (reset)
            console.resetClient();
        else
            console.closeClient();
        QVERIFY(QTest::qWaitFor([&] { return !f->IsConnected(); }));
        if (!reset)   // data sent before a graceful close is still delivered
            QCOMPARE(f->Output->lines(), QStringList{"last words"});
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

    const QString refused = QString::number(closedPort());
    QTest::newRow("refused") << "127.0.0.1" << refused << "Socket-Fehler # 10061Verbindung abgelehnt.\r\n";
    QTest::newRow("unknown host") << "no-such-host.invalid" << "30004" << "Socket-Fehler # 11001Host nicht gefunden.\r\n";
    QTest::newRow("host with trailing blank") << "127.0.0.1 " << refused << "Socket-Fehler # 11001Host nicht gefunden.\r\n";
    QTest::newRow("IPv6 address") << "::1" << refused << "Socket-Fehler # 11001Host nicht gefunden.\r\n";
    QTest::newRow("empty host") << "" << "30004" << "";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "";
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "Fehler bei Bereichsprüfung.";
    QTest::newRow("port -1") << "127.0.0.1" << "-1" << "Fehler bei Bereichsprüfung.";
    QTest::newRow("port not a number") << "127.0.0.1" << "30 004" << "'30 004' ist kein gültiger Integerwert.";
    QTest::newRow("port empty") << "127.0.0.1" << "" << "'' ist kein gültiger Integerwert.";
}

void TestConnection::connectErrors()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);

    FormFixture f;
    f->Server->setText(host);
    f->Port->setText(port);
    QTest::mouseClick(f->Connect, Qt::LeftButton);

    QCOMPARE(f.recorder.texts(), QStringList{message});
    QCOMPARE(unstamped(f->Info->lines().mid(5)), QStringList{kConnecting});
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

void TestConnection::localhostInAnyCase()
{
    for (const QString &host : {QStringLiteral("LOCALHOST"), QStringLiteral("LocalHost")}) {
        FormFixture f;
        FakeConsole console;
        connectTo(f, console, host);
        QCOMPARE(console.client()->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    }
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
