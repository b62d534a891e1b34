#include "console/ReceivedText.h"

#include <QTest>

class TestReceivedText : public QObject
{
    Q_OBJECT
private slots:
    void routing_data();
    void routing();
};

void TestReceivedText::routing_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("status");
    QTest::addColumn<bool>("chat");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("prompt") << "Enter password:" << true << false << false << false << "Enter password:";
    QTest::newRow("prompt with line end") << "Enter password:\r\n" << false << false << false << true << "Enter password:";
    QTest::newRow("prompt with blank") << "Enter password: " << false << false << false << true << "Enter password:";
    QTest::newRow("prompt after text") << "Hi\r\nEnter password:" << false << false << false << true << "Hi\r\nEnter password:";
    QTest::newRow("prompt other case") << "enter password:" << false << false << false << true << "enter password:";
    QTest::newRow("status") << "  INFO: 3 players\r\n" << false << true << false << false << "INFO: 3 players";
    QTest::newRow("chat") << "\r\nBob CHAT: hello\r\n" << false << false << true << false << "Bob CHAT: hello";
    QTest::newRow("chat without leading blank") << "Bob:CHAT: hi" << false << false << false << true << "Bob:CHAT: hi";
    QTest::newRow("status and chat") << "INFO: x\r\nBob CHAT: y\r\n" << false << true << true << false << "INFO: x\r\nBob CHAT: y";
    QTest::newRow("confirmation") << "Message sent to all clients\r\n" << false << false << false << false << "Message sent to all clients";
    QTest::newRow("plain output") << "Playfield Akua: running\r\n" << false << false << false << true << "Playfield Akua: running";
    QTest::newRow("several lines keep inner breaks") << "a\r\nb\r\n" << false << false << false << true << "a\r\nb";
    QTest::newRow("blank chunk") << " \r\n\r\n \t" << false << false << false << false << "";
    QTest::newRow("empty") << "" << false << false << false << false << "";
    QTest::newRow("control characters trimmed") << QStringLiteral("\u0001\u0000x\u001f") << false << false << false << true << "x";
    QTest::newRow("replacement characters stay") << QStringLiteral("\uFFFD\uFFFD") << false << false << false << true << QStringLiteral("\uFFFD\uFFFD");
}

void TestReceivedText::routing()
{
    QFETCH(QString, chunk);
    QFETCH(bool, password);
    QFETCH(bool, status);
    QFETCH(bool, chat);
    QFETCH(bool, output);
    QFETCH(QString, trimmed);

    const RoutedChunk r = routeChunk(chunk);
    QCOMPARE(r.answerPassword, password);
    QCOMPARE(r.setStatus, status);
    QCOMPARE(r.addChat, chat);
    QCOMPARE(r.addOutput, output);
    QCOMPARE(r.trimmed, trimmed);
}

QTEST_GUILESS_MAIN(TestReceivedText)
#include "tst_receivedtext.moc"
