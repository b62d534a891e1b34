#include "support/TestSupport.h"

#include <QAccessible>
#include <QSet>
#include <QTest>

// One connection as an object of its own: what it was opened with outlives the fields, nothing of
// it outlives the connection, and the window says where it stands.

namespace {

const QString kClosed = QStringLiteral(": Verbindung getrennt / Connection closed");
const QString kReconnected = QStringLiteral(": Wieder verbunden / Reconnected");
const QString kByOperator = QStringLiteral(": Verbindung vom Bediener getrennt / Disconnected by the operator");
const QString kFailed = QStringLiteral(": Verbindung fehlgeschlagen / Connection failed: ");

// Refuses connections for the whole run of this program, so that its port is never anyone else's.
quint16 closedPort()
{
    static ClosedPort port;
    return port.port();
}

QString accessibleName(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reconnectKeepsTheLostConnectionsPassword();
    void stateFieldFollowsTheConnection();
    void disconnectEndsItForGood_data();
    void disconnectEndsItForGood();
    void failedConnectsSayWhere_data();
    void failedConnectsSayWhere();
};

void TestSession::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

// Logged in to A with its password; the operator types B's password and port and tries B, which
// refuses. A comes back: it is answered with A's password, once.
void TestSession::reconnectKeepsTheLostConnectionsPassword()
{
    ReturningSim a({QStringLiteral("--password"), QStringLiteral("alpha")});
    QVERIFY(a.port());
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\nReconnect=1\r\n"));
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800, .acceptMs = 1000});
    f->Pass->setText(QStringLiteral("alpha"));
    QVERIFY(f.clickConnect(a.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 10000));

    a.kill();
    QVERIFY(runUntil([&] { return logLines(f).contains(kClosed); }, 10000));
    f->Pass->setText(QStringLiteral("bravo"));
    QVERIFY(!f.clickConnect(closedPort()));
    QCOMPARE(f.recorder.boxes.size(), 1);
    f.recorder.boxes.clear();

    QVERIFY(a.start());
    QVERIFY2(runUntil([&] { return logLines(f).contains(kReconnected); }, 15000), qPrintable(logLines(f).join(u'\n')));
    QCOMPARE(f->ConnState->text(), QStringLiteral("Verbunden / Connected to 127.0.0.1:%1").arg(a.port()));
    QCOMPARE(a.received().count("alpha\r\n"), 2);
    QVERIFY(!a.received().contains("bravo"));
    QVERIFY(f->Status->panelText().contains(QStringLiteral("INFO:")));
    QVERIFY(!f->Status->dimmed());
}

// Each stage of a connection in the state field, by its words (not only its colour), readable by
// assistive technology; the status bar dims when the connection is gone.
void TestSession::stateFieldFollowsTheConnection()
{
    ReturningSim console({QStringLiteral("--terse")});
    QVERIFY(console.port());
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\nReconnect=1\r\n"));
    f->Reconnect.setDelays({.firstMs = 3000, .maxMs = 3000, .acceptMs = 1000});
    const QString where = QStringLiteral("127.0.0.1:%1").arg(console.port());
    QStringList seen;
    QStringList states;
    const auto note = [&] {
        if (seen.isEmpty() || seen.last() != f->ConnState->text()) {
            seen << f->ConnState->text();
            states << f->ConnState->property("state").toString();
            // A screen reader reads the state by its name; the countdown's seconds in its description.
            QAccessibleInterface *state = QAccessible::queryAccessibleInterface(f->ConnState);
            const bool counting = f->ConnState->property("state").toString() == QStringLiteral("waiting");
            QCOMPARE(state->text(counting ? QAccessible::Description : QAccessible::Name), f->ConnState->text());
        }
    };
    QCOMPARE(QAccessible::queryAccessibleInterface(f->ConnState)->role(), QAccessible::StaticText);
    QCOMPARE(QAccessible::queryAccessibleInterface(f->Disconnect)->role(), QAccessible::Button);
    QCOMPARE(accessibleName(f->Disconnect), QStringLiteral("Trennen / Disconnect"));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, note);
    watch.start(5);
    note();

    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(runUntil([&] { return f->passwordLookupAnswered(); }, 10000));
    f->Server->setText(QStringLiteral("127.0.0.1"));
    f->Port->setText(QString::number(console.port()));
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    note();   // the attempt is under way as soon as the click returns
    QVERIFY(runUntil([&] { return f->ConnState->text().startsWith(QStringLiteral("Verbunden")); }, 10000));
    QVERIFY(!f->Status->dimmed());
    watch.stop();
    note();
    console.kill();
    QVERIFY(runUntil([&] { return f->ConnState->text().startsWith(QStringLiteral("Neuer Versuch")); }, 10000));
    note();
    QVERIFY(f->Status->dimmed());
    QVERIFY(f->Disconnect->isEnabled());

    QCOMPARE(seen.mid(0, 2), (QStringList{QStringLiteral("Getrennt / Disconnected"), QStringLiteral("Verbinde … / Connecting to ") + where}));
    QVERIFY2(seen.contains(QStringLiteral("Anmeldung … / Logging in to ") + where), qPrintable(seen.join(u'|')));
    QVERIFY(seen.contains(QStringLiteral("Verbunden / Connected to ") + where));
    QCOMPARE(seen.last(), QStringLiteral("Neuer Versuch in 3 s / Reconnecting in 3 s"));
    // Every state its own look.
    QCOMPARE(QSet<QString>(states.begin(), states.end()).size(), states.size());
}

void TestSession::disconnectEndsItForGood_data()
{
    QTest::addColumn<bool>("byKey");   // Ctrl+D instead of the button
    QTest::addColumn<bool>("waiting"); // while waiting for the next attempt, not while connected
    QTest::newRow("button, connected") << false << false;
    QTest::newRow("Ctrl+D, connected") << true << false;
    QTest::newRow("button, waiting to reconnect") << false << true;
}

// Ending the connection on purpose: nothing goes to the server, nothing connects again by itself, and
// Connect then works for another console.
void TestSession::disconnectEndsItForGood()
{
    QFETCH(bool, byKey);
    QFETCH(bool, waiting);
    ReturningSim a({QStringLiteral("--terse")});
    ReturningSim b({QStringLiteral("--terse")});
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\nReconnect=1\r\n"));
    f->Reconnect.setDelays({.firstMs = 300, .maxMs = 300, .acceptMs = 500});
    f->show();
    f->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form()));
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(a.port()));
    QVERIFY(runUntil([&] { return f->ConnState->text().startsWith(QStringLiteral("Verbunden")); }, 10000));
    if (waiting) {
        a.kill();
        QVERIFY(runUntil([&] { return f->ConnState->property("state") == QStringLiteral("waiting"); }, 10000));
    }
    const QByteArray before = a.received();
    const qsizetype logged = logLines(f).size();
    if (byKey) {
        f->Command->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == f->Command; }));
        QTest::keyClick(f->windowHandle(), Qt::Key_D, Qt::ControlModifier);   // as the keyboard delivers it
    }
    else
        QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    // A shortcut clicks its button with a short flash first.
    QVERIFY(runUntil([&] { return logLines(f).size() > logged; }, 5000));
    QCOMPARE(logLines(f).mid(logged), QStringList{kByOperator});
    QVERIFY(!f->IsConnected());
    QCOMPARE(f->ConnState->text(), QStringLiteral("Getrennt / Disconnected"));
    QVERIFY(!f->Disconnect->isEnabled());
    QVERIFY(f->Status->dimmed());
    if (waiting)
        QVERIFY(a.start());
    QTest::qWait(800);   // longer than any wait before an automatic attempt
    QCOMPARE(logLines(f).mid(logged), QStringList{kByOperator});
    QCOMPARE(a.received(), before);

    QVERIFY(f.clickConnect(b.port()));
    QVERIFY(runUntil([&] { return f->ConnState->text() == QStringLiteral("Verbunden / Connected to 127.0.0.1:%1").arg(b.port()); }, 10000));
}

void TestSession::failedConnectsSayWhere_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");   // "closed": a port nobody listens on
    QTest::addColumn<QString>("why");
    QTest::newRow("refused") << "127.0.0.1" << "closed" << "Socket-Fehler # 10061";
    QTest::newRow("empty server") << "" << "23" << "kein Server angegeben / no server given";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "kein Server angegeben / no server given";
}

// After the box, the log names where the connect went and why it failed; the state field is back.
void TestSession::failedConnectsSayWhere()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, why);
    FormFixture f;
    const QString portText = port == QStringLiteral("closed") ? QString::number(closedPort()) : port;
    qsizetype loggedAtBox = -1;
    errorbox::setHook([&](errorbox::Kind kind, const QString &title, const QString &text) {
        f.recorder.boxes.append({kind, title, text});
        loggedAtBox = logLines(f).size();
    });
    f->Server->setText(server);
    f->Port->setText(portText);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 15000));
    errorbox::setHook({});
    const QStringList log = logLines(f);
    QCOMPARE(log.size(), loggedAtBox + 1);
    const QString expected = kFailed + server + u':' + portText + QStringLiteral(" – ");
    QVERIFY2(log.last().startsWith(expected + why), qPrintable(log.last()));
    if (!f.recorder.texts().first().isEmpty())
        QCOMPARE(log.last(), expected + f.recorder.texts().first().simplified());
    QCOMPARE(f->ConnState->text(), QStringLiteral("Getrennt / Disconnected"));
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
