// What a capability sees of a page through its link: the lines as routed, the connection's events
// with where they happened, and the send path with the true reason when the page cannot take a line.
#include "support/TestSupport.h"

#include "common/PageLink.h"

#include <QSignalSpy>
#include <QTest>

// Lets the enum be held in a QVariant: QSignalSpy stores each signal argument as one, and
// value<PageLink::Place>() takes it out again below.
Q_DECLARE_METATYPE(PageLink::Place)
Q_DECLARE_METATYPE(PageLink::Event)

class TestPageLink : public QObject
{
    Q_OBJECT
private slots:
    void linesAsRouted();
    void eventsOfAConnection_data();
    void eventsOfAConnection();
    void sendGivesTheReason();
};

namespace {

using Events = QList<PageLink::Event>;

// Takes only argument 0 of each recorded signal, in the order they were emitted; argument 1, the
// address, is compared separately by the test.
Events eventsOf(const QSignalSpy &spy)
{
    Events events;
    for (const QList<QVariant> &args : spy)
        events << args.at(0).value<PageLink::Event>();
    return events;
}

} // namespace

void TestPageLink::linesAsRouted()
{
    FormFixture f;
    QSignalSpy routed(f->link(), &PageLink::lineRouted);
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // Cut where the network may cut it: the link sees whole lines, each once, where they went.
    console.send("hello\r\nINFO: up 5\r\nGlobal CHAT: An");
    // Completes the chat line cut inside "Anna", so "An" and "na: hi" must arrive as one line.
    // Four lines are sent in all and three are expected: "sent to all clients" is not among them.
    console.send("na: hi\r\nsent to all clients\r\n");
    QTRY_COMPARE(routed.size(), 3);
    QList<QPair<PageLink::Place, QString>> seen;
    for (const QList<QVariant> &args : routed)
        seen << qMakePair(args.at(0).value<PageLink::Place>(), args.at(1).toString());
    QCOMPARE(seen, (QList<QPair<PageLink::Place, QString>>{{PageLink::Place::Output, QStringLiteral("hello")},
                                                             {PageLink::Place::Status, QStringLiteral("INFO: up 5")},
                                                             {PageLink::Place::Chat, QStringLiteral("Global CHAT: Anna: hi")}}));
}

void TestPageLink::eventsOfAConnection_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<Events>("events");
    QTest::newRow("server closes") << "server" << Events{PageLink::Event::LoggedIn, PageLink::Event::Lost};
    QTest::newRow("operator disconnects") << "operator" << Events{PageLink::Event::LoggedIn, PageLink::Event::Ended};
    QTest::newRow("password rejected") << "rejected" << Events{PageLink::Event::Rejected, PageLink::Event::Lost};
}

// Each row gives two events, awaited one at a time: first the outcome of the login, then the end
// of the connection. The ending is set off only after the first event is in, which keeps their
// order fixed.
void TestPageLink::eventsOfAConnection()
{
    QFETCH(QString, ending);
    QFETCH(Events, events);
    FormFixture f;
    // Made before connecting, so that no event of this connection is missed.
    QSignalSpy spy(f->link(), &PageLink::connectionEvent);
    f->Pass->setText(QStringLiteral("pw"));
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    const QString where = QStringLiteral("127.0.0.1:") + QString::number(console.port());
    console.send("Enter password:");
    // Four bytes are "pw" and its CR LF: the password from the Pass field must have been sent
    // before the console answers it.
    QVERIFY(console.waitForReceived(4));
    if (ending == QStringLiteral("rejected")) {
        console.send("\r\nWrong password\r\nEnter password:");
        QTRY_COMPARE(spy.size(), 1);
        console.closeClient();
    } else {
        console.send("\r\nWelcome\r\nServer ready\r\n");
        QTRY_COMPARE(spy.size(), 1);
        if (ending == QStringLiteral("server"))
            console.closeClient();
        else
            f->Disconnect->click();
    }
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(eventsOf(spy), events);
    for (const QList<QVariant> &args : spy)
        QCOMPARE(args.at(1).toString(), where);
}

// Takes one link through its states in turn: no connection, an open password prompt, then logged
// in, where both kinds of line are accepted.
void TestPageLink::sendGivesTheReason()
{
    FormFixture f;
    PageLink *link = f->link();
    QCOMPARE(link->send(PageLink::Kind::Console, QStringLiteral("plys")), PageLink::Refusal::NotConnected);

    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // Connecting may already have put bytes on the wire, so the checks below count from here.
    const qsizetype before = console.received.size();
    console.send("login: ");
    console.send("Password: ");
    // Each retry calls send again until the prompt has been noticed; the unchanged size afterwards
    // shows that none of these tries reached the console.
    QTRY_COMPARE(link->send(PageLink::Kind::Chat, QStringLiteral("hi")), PageLink::Refusal::PasswordPrompt);
    QCOMPARE(console.received.size(), before);

    // Past the prompt and logged in, a console line goes out with its log line and into the history.
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    typePassword(bar, QStringLiteral("pw"));
    QTRY_VERIFY(console.received.mid(before).contains("pw\r\n"));
    console.send("\r\nWelcome\r\nready\r\n");
    // The session pointer is tested first because it can be null.
    QTRY_VERIFY(f->session() && f->session()->loginAccepted());
    QCOMPARE(link->send(PageLink::Kind::Console, QStringLiteral("kick 17")), PageLink::Refusal::None);
    // The wire's own rules apply (here, a console that negotiated nothing gets an extra LF).
    QTRY_VERIFY(console.received.mid(before).contains("kick 17\r\n"));
    QCOMPARE(logLines(f).last(), QStringLiteral(": Befehl gesendet / Command sent: kick 17"));
    QCOMPARE(link->send(PageLink::Kind::Chat, QStringLiteral("hello all")), PageLink::Refusal::None);
    // Chat text is wrapped for the console, with a blank before the closing quote and another
    // after it: hello all becomes say 'hello all ' and a blank.
    QTRY_VERIFY(console.received.mid(before).contains("say 'hello all ' \r\n"));
    // completeBaseName cuts only the last suffix, so a settings file a.b.ini would give the page
    // name a.b.
    QCOMPARE(link->pageName(), QFileInfo(f.iniPath()).completeBaseName());
    QCOMPARE(link->server(), QStringLiteral("127.0.0.1:") + QString::number(console.port()));
}

QTEST_MAIN(TestPageLink)
#include "tst_pagelink.moc"
