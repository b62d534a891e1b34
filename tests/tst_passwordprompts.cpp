#include "app/Style.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <QTest>

// A password typed by the operator answers only the prompt it was typed for, on the page and the
// connection that asked; what the console asks later, what it sends meanwhile and how it packs its
// text change none of that. Consoles scripted byte for byte on 127.0.0.1.

namespace {

const QString kPassword = QStringLiteral("korvane");
const QString kPasswordSent = QStringLiteral(": Passwort gesendet / Password sent");
const QString kRejected = QStringLiteral(": Passwort abgelehnt, bitte im Passwortfeld eingeben / Password rejected, type it into the password bar");

// A script of what the console sends: text, or a pause given as "<wait N>".
using Script = QList<QByteArray>;

void play(FakeConsole &console, const Script &script)
{
    for (const QByteArray &step : script) {
        if (step.startsWith("<wait ")) {
            QTest::qWait(step.mid(6, step.size() - 7).toInt());
            continue;
        }
        console.send(step);
    }
}

void typeLine(QLineEdit *field, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Return);
}

// Connected to the console with the password in the field and the given accept time.
bool connectTo(FormFixture &f, FakeConsole &console, int acceptMs)
{
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800, .acceptMs = acceptMs});
    f->Pass->setText(kPassword);
    return f.clickConnect(console.port()) && console.waitForClient();
}

// The tool's answer to "Enter password:" is on the wire and the console is waiting.
bool answered(FakeConsole &console)
{
    console.send("Enter password:");
    return console.waitForReceived(kPassword.size() + 2);
}

} // namespace

class TestPasswordPrompts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void prompts_data();
    void prompts();
    void lineArrivesWhileTyping();
    void promptLaterOnTheConnection_data();
    void promptLaterOnTheConnection();
    void linesWaitWithTheirReason_data();
    void linesWaitWithTheirReason();
    void cancelLeavesThePrompt();
    void echoes_data();
    void echoes();
    void jobsStayWithTheirServer();
    void statusBarOfThisServer();
    void loginEndsOnce_data();
    void loginEndsOnce();
    void barWaitsWhileTyping_data();
    void barWaitsWhileTyping();
    void keyboardReturns_data();
    void keyboardReturns();
    void promptClosesAgain_data();
    void promptClosesAgain();
    void echoesWithOtherLineEnds_data();
    void echoesWithOtherLineEnds();
    void loginThroughTheBar();
};

void TestPasswordPrompts::prompts_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("answered");   // the stored password went out by itself
    QTest::addColumn<bool>("bar");        // the operator is asked

    QTest::newRow("the exact prompt") << Script{"Enter password:"} << true << false;
    QTest::newRow("the exact prompt in two quick pieces") << Script{"Enter pass", "word:"} << true << false;
    QTest::newRow("a login program's prompt") << Script{"Password: "} << false << true;
    QTest::newRow("a prompt cut with a pause") << Script{"Pass", "<wait 400>", "word: "} << false << true;
    QTest::newRow("the exact prompt cut with a pause") << Script{"Enter pass", "<wait 400>", "word:"} << false << true;
    QTest::newRow("followed by an escape sequence") << Script{"Password: \x1b[0m"} << false << true;
    QTest::newRow("coloured, in pieces") << Script{"\x1b[1mKenn", "<wait 300>", "wort:\x1b[0m ", " "} << false << true;
    QTest::newRow("after other lines") << Script{"Welcome\r\nAdmin password:"} << false << true;
    QTest::newRow("a line that mentions it") << Script{"Your password: is set\r\n"} << false << false;
    // The documented words, not only "password:" at the end.
    QTest::newRow("sudo") << Script{"[sudo] password for admin: "} << false << true;
    QTest::newRow("a blank before the colon") << Script{"Password :"} << false << true;
    QTest::newRow("a passphrase") << Script{"Passphrase: "} << false << true;
    QTest::newRow("asked again") << Script{"Password (again): "} << false << true;
    // A prompt is a line without its end: however the line end is packed, a whole line is none.
    QTest::newRow("with its line end in one packet") << Script{"Password:\r\n"} << false << false;
    QTest::newRow("its line end 50 ms later") << Script{"Password:", "<wait 50>", "\r\n"} << false << false;
    QTest::newRow("chat that ends like one, its line end late")
        << Script{"Global CHAT: Bob: what is the password:", "<wait 600>", "\r\n"} << false << false;
    QTest::newRow("a status line that ends like one") << Script{"INFO: reset the password:"} << false << false;
}

// Which prompts the tool answers and which it leaves to the operator, however the console packs them.
void TestPasswordPrompts::prompts()
{
    QFETCH(Script, script);
    QFETCH(bool, answered);
    QFETCH(bool, bar);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    play(console, script);
    if (answered)
        QVERIFY(console.waitForReceived(kPassword.size() + 2));
    if (bar)
        QVERIFY(waitForPasswordBar(f.form()));
    QTest::qWait(300);   // nothing else comes, however long one waits
    QCOMPARE(console.received.contains(kPassword.toUtf8()), answered);
    QCOMPARE(f->passwordBar() != nullptr, bar);
    QCOMPARE(f->Command->echoMode(), QLineEdit::Normal);
    if (!bar) {   // not even for a moment
        const QStringList log = logLines(f);
        QVERIFY2(std::none_of(log.begin(), log.end(), [](const QString &l) { return l.startsWith(QStringLiteral(": Passwortabfrage")); }),
                 qPrintable(log.join(u'\n')));
    }
    if (bar) {
        QCOMPARE(f->passwordBar()->field()->accessibleName(),
                 QStringLiteral("Passwort für 127.0.0.1:%1 / Password for 127.0.0.1:%1").arg(console.port()));
        QCOMPARE(f->ConnState->property("state").toString(), QStringLiteral("password"));
    }
}

// The console keeps talking while the operator types: the field stays a password field, Enter sends
// it to this console alone, and it shows nowhere.
void TestPasswordPrompts::lineArrivesWhileTyping()
{
    const QString secret = QStringLiteral("s3cret-Pw");
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    console.send("Password: ");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    for (const QChar c : secret.left(4))
        QTest::sendKeyEvent(QTest::Click, bar->field(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    console.send("INFO: Server running, 3 players\r\n");
    console.send("Global CHAT: Bob: what is the password:\r\n");   // chat, even one that reads as a prompt
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO: Server running")); }, 5000));
    QTest::qWait(200);
    QCOMPARE(f->passwordBar(), bar);
    QCOMPARE(bar->field()->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), bar->field());
    typePassword(bar, secret.mid(4));
    QVERIFY(console.waitForReceived(secret.size() + 2));
    QCOMPARE(console.received.left(secret.size() + 2), secret.toUtf8() + "\r\n");
    QCOMPARE(logLines(f).last(), kPasswordSent);
    QVERIFY(runUntil([&] { return !f->passwordBar(); }, 1000));
    QCOMPARE(f->Command->text(), QString());
    QCOMPARE(passwordTraces(f, {secret}), QStringList());
}

void TestPasswordPrompts::promptLaterOnTheConnection_data()
{
    QTest::addColumn<bool>("loginFirst");   // the login is accepted first; else the operator sends a line first
    QTest::newRow("after an accepted login") << true;
    QTest::newRow("after the operator's first line") << false;
}

// The stored password answers the login only: a prompt later on is the operator's, and after an
// accepted login it starts a new one rather than telling of a rejected password.
void TestPasswordPrompts::promptLaterOnTheConnection()
{
    QFETCH(bool, loginFirst);
    FormFixture f;
    f.restartWith("[KorvaneConn]\r\nReconnect=1\r\n");
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    if (loginFirst) {
        QVERIFY(answered(console));
        console.send("Welcome.\r\nINFO: running\r\n");
        QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 5000));
    } else {
        typeLine(f->Command, QStringLiteral("plys"));
        QVERIFY(console.waitForReceived(6));
    }
    const QByteArray before = console.received;
    console.send("Enter password:");
    QVERIFY(waitForPasswordBar(f.form()));
    QTest::qWait(200);
    QCOMPARE(console.received, before);
    QVERIFY(!logLines(f).contains(kRejected));
    QVERIFY(!f->Reconnect.rejected());
    QVERIFY(!f->session()->loginAccepted());
    QCOMPARE(f->ConnState->property("state").toString(), QStringLiteral("password"));

    // Answered by the operator; the connection's next drop is reconnected as any other.
    typePassword(f->passwordBar(), QStringLiteral("other"));
    QVERIFY(console.waitForReceived(before.size() + 7));
    console.send("OK\r\nWelcome back.\r\n");
    QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 5000));
    console.closeClient();
    QVERIFY(console.waitForClient(10000));
}

void TestPasswordPrompts::linesWaitWithTheirReason_data()
{
    QTest::addColumn<bool>("prompt");        // a prompt is open; else the login is pending
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("logged");     // the last log line
    QTest::addColumn<bool>("sent");          // the line went out
    const QString waiting = QStringLiteral("(Passwortabfrage offen / waiting for a password)");
    const QString loggingIn = QStringLiteral("(Anmeldung / logging in)");
    QTest::newRow("tick, prompt") << true << "tick" << ": AutoChat übersprungen / AutoChat skipped " + waiting << false;
    QTest::newRow("tick, logging in") << false << "tick" << ": AutoChat übersprungen / AutoChat skipped " + loggingIn << false;
    QTest::newRow("restart warning, prompt")
        << true << "warning" << ": Neustart-Warnung übersprungen / Restart warning skipped " + waiting << false;
    QTest::newRow("restart, logging in") << false << "restart" << ": Neustart übersprungen / Restart skipped " + loggingIn << false;
    QTest::newRow("restart, prompt") << true << "restart" << ": Neustart übersprungen / Restart skipped " + waiting << false;
    QTest::newRow("button, prompt") << true << "plys" << ": Nicht gesendet / Not sent " + waiting << false;
    QTest::newRow("console line, prompt") << true << "line" << ": Nicht gesendet / Not sent " + waiting << false;
    QTest::newRow("chat, prompt") << true << "chat" << ": Nicht gesendet / Not sent " + waiting << false;
    // The operator's own line goes out while the login is pending.
    QTest::newRow("button, logging in") << false << "plys" << ": Lade Spieler-Daten / loading Player-Data ..." << true;
}

// Lines meant for the console never go into an open prompt; what the tool sends by itself waits for
// the login as well; each skip names its true reason.
void TestPasswordPrompts::linesWaitWithTheirReason()
{
    QFETCH(bool, prompt);
    QFETCH(QString, action);
    QFETCH(QString, logged);
    QFETCH(bool, sent);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    if (prompt) {
        console.send("Password: ");
        QVERIFY(waitForPasswordBar(f.form()));
    } else {
        QVERIFY(answered(console));
    }
    f->TChat->setPlainText(QStringLiteral("hello\n"));
    const QByteArray before = console.received;
    if (action == QStringLiteral("tick"))
        f->Timer1Timer();
    else if (action == QStringLiteral("warning"))
        f->Timer2Lead(5 * 60000);
    else if (action == QStringLiteral("restart"))
        f->Timer2Timer();
    else if (action == QStringLiteral("plys"))
        QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    else if (action == QStringLiteral("line"))
        typeLine(f->Command, QStringLiteral("kick someone please now"));
    else if (action == QStringLiteral("chat"))
        typeLine(f->Chat, QStringLiteral("hi all"));
    QTest::qWait(200);
    QCOMPARE(logLines(f).last(), logged);
    QCOMPARE(console.received != before, sent);
    if (action == QStringLiteral("line"))
        QCOMPARE(f->Command->text(), QStringLiteral("kick someone please now"));   // waits to be sent
    if (prompt)
        QVERIFY(f->passwordBar());
}

// Cancel leaves the prompt unanswered and the console line a console line again.
void TestPasswordPrompts::cancelLeavesThePrompt()
{
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 500));
    console.send("Password: ");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    QTest::sendKeyEvent(QTest::Click, bar->field(), Qt::Key_unknown, QStringLiteral("x"), Qt::NoModifier);
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f->passwordBar(); }, 1000));
    QCOMPARE(logLines(f).last(), QStringLiteral(": Passwortabfrage abgebrochen / Password prompt cancelled"));
    QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 5000));
    typeLine(f->Command, QStringLiteral("plys"));
    QVERIFY(console.waitForReceived(6));
    QVERIFY(console.received.startsWith("plys\r\n"));

    // Asked again: a new bar.
    console.send("\r\nPassword: ");
    QVERIFY(waitForPasswordBar(f.form()));
}

void TestPasswordPrompts::echoes_data()
{
    QTest::addColumn<Script>("script");   // after the answer, before "Welcome"
    QTest::addColumn<QString>("shown");   // Output's first line
    QTest::addColumn<bool>("secret");     // the password must leave no trace

    // The accept time is 300 ms here: each pause below outlasts it.
    QTest::newRow("line end late") << Script{"korvane", "<wait 800>", "\r\n"} << "********" << true;
    QTest::newRow("a CR, a NUL and a backspace inside") << Script{QByteArray("kor\r\0\bvane\r\n", 13)} << "********" << true;
    QTest::newRow("an escape sequence inside") << Script{"kor\x1b[0mvane\r\n"} << "********" << true;
    QTest::newRow("in capitals") << Script{"KORVANE\r\n"} << "********" << true;
    QTest::newRow("in pieces, long apart")
        << Script{"ko", "<wait 500>", "rv", "<wait 500>", "an", "<wait 500>", "e\r\n"} << "********" << true;
    QTest::newRow("after the prompt repeated") << Script{"Enter password: korvane\r\n"} << "Enter password: ********" << true;
    QTest::newRow("inside a chat line, as sent") << Script{"see example.invalid/korvane\r\n"}
                                                 << "see example.invalid/korvane" << false;
}

// The echo of the answered password, however the console packs it, is shown and recorded masked;
// the password as part of other text is the server's text.
void TestPasswordPrompts::echoes()
{
    QFETCH(Script, script);
    QFETCH(QString, shown);
    QFETCH(bool, secret);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 300));
    QVERIFY(answered(console));
    play(console, script);
    console.send("Welcome to the console.\r\n");
    QVERIFY(runUntil([&] { return f->Output->lines().contains(QStringLiteral("Welcome to the console.")); }, 5000));
    QCOMPARE(f->Output->lines(), (QStringList{shown, "Welcome to the console."}));
    if (secret)
        QCOMPARE(passwordTraces(f, {kPassword, QStringLiteral("KORVANE")}), QStringList());
}

// AutoChat and AutoRestart run for the server they were started for: a reconnect to it keeps them,
// a connection to another stops them.
void TestPasswordPrompts::jobsStayWithTheirServer()
{
    FormFixture f;
    FakeConsole first, other;
    QVERIFY(connectTo(f, first, 100));
    QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 5000));
    f->TChat->setPlainText(QStringLiteral("hello\n"));
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    QVERIFY(f->Timer1->enabled() && f->Timer2->enabled());

    // Again to the same server: they go on.
    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QVERIFY(f.clickConnect(first.port()));
    QVERIFY(first.waitForClient());
    QVERIFY(f->Timer1->enabled() && f->Timer2->enabled());

    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QVERIFY(f.clickConnect(other.port()));
    QVERIFY(other.waitForClient());
    QVERIFY(!f->Timer1->enabled());
    QVERIFY(!f->Timer2->enabled());
    const QStringList log = logLines(f);
    QVERIFY(log.contains(QStringLiteral(": AutoChat beendet: anderer Server / AutoChat stopped: another server")));
    QVERIFY(log.contains(QStringLiteral(": AutoRestart beendet: anderer Server / AutoRestart stopped: another server")));
    QCOMPARE(f->CMD_TChat->text(), QStringLiteral("AutoChat: Starten / Start"));
    QCOMPARE(f->CMD_RestartInterval->text(), QStringLiteral("AutoRestart: Starten / Start"));
    QTest::qWait(200);
    QVERIFY(!other.received.contains("say"));
}

// The status bar tells this server's state: another server's last INFO line goes when connecting
// elsewhere, and stays over a connection to the same server.
void TestPasswordPrompts::statusBarOfThisServer()
{
    const QString waiting = QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ...");
    FormFixture f;
    FakeConsole first, other;
    QVERIFY(connectTo(f, first, 100));
    first.send("INFO: first server, 3 players\r\n");
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("first server")); }, 5000));
    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QVERIFY(f.clickConnect(first.port()));
    QVERIFY(f->Status->panelText().contains(QStringLiteral("first server")));
    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QVERIFY(f.clickConnect(other.port()));
    QVERIFY(other.waitForClient());
    QVERIFY(runUntil([&] { return f->Status->panelText() == waiting; }, 5000));
    other.send("INFO: other server\r\n");
    QVERIFY(runUntil([&] { return f->Status->panelText() == QStringLiteral("INFO: other server"); }, 5000));
}

void TestPasswordPrompts::loginEndsOnce_data()
{
    QTest::addColumn<Script>("before");   // what the console sends before it asks
    QTest::addColumn<QString>("action");  // what the tool sends before it asks
    QTest::addColumn<bool>("answered");   // the stored password answers "Enter password:"

    // The accept time is 2000 ms here.
    QTest::newRow("a banner, then the prompt") << Script{"Welcome to the console\r\n"} << "" << true;
    QTest::newRow("silent past the accept time, then the prompt") << Script{"<wait 2500>"} << "" << true;
    QTest::newRow("status lines past the accept time")
        << Script{"INFO: running, 3 players\r\n", "<wait 2500>", "INFO: running, 4 players\r\n", "<wait 200>"} << "" << false;
    QTest::newRow("lines past the accept time")
        << Script{"<wait 2200>", "Player Bob joined\r\n", "<wait 200>"} << "" << false;
    QTest::newRow("after AutoChat's start click") << Script{} << "autochat" << false;
    QTest::newRow("after a restart warning") << Script{} << "warning" << false;
    QTest::newRow("after the operator's chat line") << Script{} << "chat" << false;
}

// The stored password answers the login only: once the login is over (time and a line of work, a
// line sent, a login accepted), "Enter password:" is a program's question for the operator.
void TestPasswordPrompts::loginEndsOnce()
{
    QFETCH(Script, before);
    QFETCH(QString, action);
    QFETCH(bool, answered);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 2000));
    play(console, before);
    f->TChat->setPlainText(QStringLiteral("hello\n"));
    if (action == QStringLiteral("autochat")) {
        QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
        QVERIFY(console.waitForReceived(5));
    } else if (action == QStringLiteral("warning")) {
        QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 5000));
        f->Timer2Lead(5 * 60000);
        QVERIFY(console.waitForReceived(5));
    } else if (action == QStringLiteral("chat")) {
        typeLine(f->Chat, QStringLiteral("hi all"));
        QVERIFY(console.waitForReceived(5));
    }
    const QByteArray sent = console.received;
    console.send("Enter password:");
    if (answered)
        QVERIFY(console.waitForReceived(sent.size() + kPassword.size() + 2));
    else
        QVERIFY(waitForPasswordBar(f.form()));
    QTest::qWait(300);
    QCOMPARE(console.received.contains(kPassword.toUtf8()), answered);
    QCOMPARE(f->passwordBar() != nullptr, !answered);
}

void TestPasswordPrompts::barWaitsWhileTyping_data()
{
    QTest::addColumn<QString>("field");   // where the operator types when the prompt comes
    QTest::addColumn<QString>("first");   // typed before it comes
    QTest::addColumn<QString>("rest");    // typed after
    QTest::newRow("the AutoChat list") << "TChat" << "hel" << "lo";
    QTest::newRow("the server field") << "Server" << "exam" << "ple";
    QTest::newRow("the port field") << "Port" << "2" << "3";
    QTest::newRow("the chat line") << "Chat" << "hel" << "lo";
    QTest::newRow("the console line") << "Command" << "pl" << "ys";
}

// A prompt that comes while the operator types in a field of the page leaves the keyboard there: the
// rest of the word goes where it was typed, never into the password. A click takes the bar.
void TestPasswordPrompts::barWaitsWhileTyping()
{
    QFETCH(QString, field);
    QFETCH(QString, first);
    QFETCH(QString, rest);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    auto *target = f->findChild<QWidget *>(field);
    QVERIFY(target);
    f->activateWindow();
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClicks(target, first);
    console.send("Password: ");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    QTest::qWait(100);
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClicks(QApplication::focusWidget(), rest);
    QCOMPARE(bar->field()->text(), QString());
    const QString text = qobject_cast<QLineEdit *>(target) ? qobject_cast<QLineEdit *>(target)->text()
                                                           : qobject_cast<QPlainTextEdit *>(target)->toPlainText();
    QVERIFY2(text.contains(first + rest), qPrintable(text));
    QCOMPARE(f->ConnState->property("state").toString(), QStringLiteral("password"));
    QVERIFY(bar->isVisible());

    // The operator goes to the bar by a click.
    QTest::mouseClick(bar->field(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), bar->field());
}

void TestPasswordPrompts::keyboardReturns_data()
{
    QTest::addColumn<QString>("from");   // where the keyboard was when the bar took it
    QTest::addColumn<QString>("end");    // how the bar goes
    QTest::newRow("sent, from the console line") << "Command" << "send";
    QTest::newRow("cancelled, from the console line") << "Command" << "cancel";
    QTest::newRow("sent, from the chat line") << "Chat" << "send";
    QTest::newRow("the connection dropped mid-password") << "Command" << "drop";
    QTest::newRow("the prompt's line ended") << "Chat" << "lineEnd";
}

// When the bar goes, the keyboard goes back where it was before, and no field's text is left
// selected for the next key to replace.
void TestPasswordPrompts::keyboardReturns()
{
    QFETCH(QString, from);
    QFETCH(QString, end);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 60000));
    auto *before = f->findChild<QLineEdit *>(from);
    QVERIFY(before);
    f->activateWindow();
    before->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), before);
    console.send("Password: ");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    QTRY_COMPARE(QApplication::focusWidget(), bar->field());
    QTest::keyClicks(bar->field(), QStringLiteral("kor"));
    if (end == QStringLiteral("send"))
        QTest::keyClick(bar->field(), Qt::Key_Return);
    else if (end == QStringLiteral("cancel"))
        QTest::keyClick(bar->field(), Qt::Key_Escape);
    else if (end == QStringLiteral("drop"))
        console.closeClient();
    else
        console.send("\r\n");
    QVERIFY(runUntil([&] { return !f->passwordBar(); }, 5000));
    QTRY_COMPARE(QApplication::focusWidget(), before);
    QVERIFY(!f->Server->hasSelectedText());
    QVERIFY(!before->hasSelectedText());
    // The next keys go where the operator was, added to nothing of the server's address.
    const QString server = f->Server->text();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("vane"));
    QCOMPARE(f->Server->text(), server);
    QCOMPARE(before->text(), QStringLiteral("vane"));
}

void TestPasswordPrompts::promptClosesAgain_data()
{
    QTest::addColumn<QByteArray>("after");   // what the console sends once the bar is open
    QTest::addColumn<QString>("logged");
    QTest::newRow("its line end") << QByteArray("\r\n")
                                  << ": Passwortabfrage geschlossen: die Zeile endete dort / Password prompt closed: its line ended there";
    QTest::newRow("a further line") << QByteArray("\r\nPlayer Bob joined\r\n")
                                    << ": Passwortabfrage geschlossen: die Zeile endete dort / Password prompt closed: its line ended there";
    QTest::newRow("the line going on") << QByteArray(" is not needed here\r\n")
                                       << ": Passwortabfrage geschlossen: der Server schrieb weiter / Password prompt closed: the server went on";
}

// A prompt whose line goes on after the settle time was text after all: the bar closes again, the log
// says why, and what the tool sends by itself goes out again.
void TestPasswordPrompts::promptClosesAgain()
{
    QFETCH(QByteArray, after);
    QFETCH(QString, logged);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 300));
    console.send("Your password:");
    QVERIFY(waitForPasswordBar(f.form()));
    QTest::qWait(200);
    console.send(after);
    QVERIFY(runUntil([&] { return !f->passwordBar(); }, 5000));
    QVERIFY2(logLines(f).contains(logged), qPrintable(logLines(f).join(u'\n')));
    QVERIFY(runUntil([&] { return f->readyForLines(); }, 5000));
    QCOMPARE(f->ConnState->property("state").toString(), QStringLiteral("connected"));
    f->TChat->setPlainText(QStringLiteral("hello\n"));
    f->Timer1Timer();
    QVERIFY(console.waitForReceived(10));
    QVERIFY(console.received.contains("say 'hello"));
}

void TestPasswordPrompts::echoesWithOtherLineEnds_data()
{
    QTest::addColumn<Script>("script");   // after the answer
    QTest::newRow("bare CR") << Script{"korvane\r", "<wait 400>", "Last login today\r"};
    QTest::newRow("bare LF") << Script{"korvane\nLast login today\n"};
    QTest::newRow("LF CR") << Script{"korvane\n\rLast login today\n\r"};
    QTest::newRow("a backspace inside") << Script{"korr\bvane\r\n"};
    QTest::newRow("a star taken back") << Script{"*\bkorvane\r\n"};
    QTest::newRow("stars before it") << Script{"********korvane\r\n"};
}

// The echo of the answered password is masked as a terminal shows it, whatever the console's line
// ends: it is shown, recorded and alerted nowhere in clear.
void TestPasswordPrompts::echoesWithOtherLineEnds()
{
    QFETCH(Script, script);
    FormFixture f;
    FakeConsole console;
    QVERIFY(connectTo(f, console, 300));
    QVERIFY(answered(console));
    play(console, script);
    console.send("\r\nINFO: done\r\n");
    QVERIFY(runUntil([&] { return f->Status->panelText() == QStringLiteral("INFO: done"); }, 5000));
    QTest::qWait(200);
    const QString shown = f->Output->lines().join(u'\n');
    QVERIFY2(!shown.contains(QStringLiteral("vane")), qPrintable(shown));
    const QStringList traces = passwordTraces(f, {kPassword, QStringLiteral("korr\bvane")});
    QVERIFY2(traces.isEmpty(), qPrintable(traces.join(u'\n')));
}

// With reconnecting on, a stored password refused and the right one typed into the bar and accepted:
// the rejection was that login's. A drop is reconnected with the accepted password, and the operator
// is offered to store it.
void TestPasswordPrompts::loginThroughTheBar()
{
    const QString right = QStringLiteral("Right-Pw7");
    FormFixture f;
    f.restartWith("[KorvaneConn]\r\nReconnect=1\r\n");
    FakeConsole console;
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800, .acceptMs = 1000});
    f->Pass->setText(QStringLiteral("wrong"));
    QVERIFY(f.clickConnect(console.port()) && console.waitForClient());
    console.send("Enter password:");
    QVERIFY(console.waitForReceived(7));
    console.send("\r\nWrong password\r\n");
    QTest::qWait(100);
    console.send("Enter password:");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    QVERIFY(logLines(f).contains(kRejected));
    const qsizetype before = console.received.size();
    typePassword(bar, right);
    QVERIFY(console.waitForReceived(before + right.size() + 2));
    console.send("\r\nWelcome.\r\nINFO: running\r\n");
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 5000));
    QVERIFY(!f->Reconnect.rejected());
    QVERIFY(f->storeOffer());
    QVERIFY(f->storeOffer()->isVisible());

    console.closeClient();
    QVERIFY(console.waitForClient(10000));
    QVERIFY(!logLines(f).contains(QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting")));
    const qsizetype again = console.received.size();
    console.send("Enter password:");
    QVERIFY(console.waitForReceived(again + right.size() + 2));
    QVERIFY2(console.received.mid(again).startsWith(right.toUtf8() + "\r\n"), console.received.mid(again).constData());

    // Taken up: the field holds it for the next click and the save.
    QTest::mouseClick(f->storeOffer()->storeButton(), Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f->storeOffer(); }, 1000));
    QCOMPARE(f->Pass->text(), right);
}

QTEST_MAIN(TestPasswordPrompts)
#include "tst_passwordprompts.moc"
