#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// How the tool logs in to consoles that ask, echo and answer in different ways: what goes out on the
// wire, what the console line does, and that the password never shows or is recorded in clear.

namespace {

const QString kPassword = QStringLiteral("korvane");
const QString kCommandSent = QStringLiteral(": Befehl gesendet / Command sent: ");
const QString kPasswordSent = QStringLiteral(": Passwort gesendet / Password sent");
const QString kRejected = QStringLiteral(": Passwort abgelehnt, bitte im Passwortfeld eingeben / Password rejected, type it into the password bar");
const QString kClosed = QStringLiteral(": Verbindung getrennt / Connection closed");

void type(QLineEdit *field, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Return);
}

// What the console received, without the telnet commands the tool answered its options with.
QByteArray dataBytes(const QByteArray &received)
{
    QByteArray data;
    for (qsizetype i = 0; i < received.size(); ++i) {
        if (uchar(received[i]) != 0xFF) {
            data += received[i];
        } else if (i + 1 < received.size() && uchar(received[i + 1]) == 0xFA) {   // SB … IAC SE
            const qsizetype end = received.indexOf("\xFF\xF0", i + 2);
            i = end < 0 ? received.size() : end + 1;
        } else {
            i += i + 1 < received.size() && uchar(received[i + 1]) >= 0xFB ? 2 : 1;
        }
    }
    return data;
}

// Every file the tool wrote beside its settings file: the settings themselves and the transcript.
QByteArray everythingWritten(FormFixture &f)
{
    QByteArray all;
    QDirIterator it(QFileInfo(f.iniPath()).absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += fileBytes(it.next());
    return all;
}

} // namespace

class TestLoginPrompts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void consoles_data();
    void consoles();
    void commandAfterAnAnsweredPrompt();
};

void TestLoginPrompts::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestLoginPrompts::consoles_data()
{
    QTest::addColumn<QStringList>("simulator");   // how the console behaves
    QTest::addColumn<QString>("pass");            // the Pass field
    QTest::addColumn<bool>("rejected");           // the tool's answer is refused: the operator types it
    QTest::addColumn<bool>("typed");              // the operator types the password into the password bar
    QTest::addColumn<QByteArray>("wire");         // what the console received before the first command
    QTest::addColumn<bool>("closes");             // the console hangs up instead of logging in

    const QByteArray answer = kPassword.toUtf8() + "\r\n";
    QTest::newRow("silent after login") << QStringList{"--silent"} << kPassword << false << false << answer << false;
    QTest::newRow("the prompt of a login program")
        << QStringList{"--prompt", "Password: ", "--echo"} << kPassword << false << true << answer << false;
    QTest::newRow("German prompt with blanks after it")
        << QStringList{"--prompt", "Kennwort:  ", "--terse"} << kPassword << false << true << answer << false;
    QTest::newRow("echo split with a pause")
        << QStringList{"--echo", "--echo-split", "300"} << kPassword << false << false << answer << false;
    QTest::newRow("echo after five lines")
        << QStringList{"--echo", "--echo-after", "5"} << kPassword << false << false << answer << false;
    QTest::newRow("trimmed echo") << QStringList{"--echo", "--echo-trim", "--password", "korvane "}
                                  << QStringLiteral("korvane ") << false << false << QByteArray("korvane \r\n") << false;
    QTest::newRow("asks twice") << QStringList{"--ask-twice", "--echo"} << kPassword << true << true << answer + answer
                                << false;
    QTest::newRow("empty Pass, typed at the second prompt")
        << QStringList{"--echo"} << QString() << true << true << "\r\n" + answer << false;
    QTest::newRow("closes after the prompt")
        << QStringList{"--close-after-prompt", "--prompt", "Password:"} << kPassword << false << false << QByteArray() << true;
}

// Each console as the operator meets it: the login goes out once, a prompt the tool does not answer
// opens the password bar, which takes the keyboard and is gone once the operator has typed into it,
// the console line stays a console line throughout, and the first command afterwards is a command.
void TestLoginPrompts::consoles()
{
    QFETCH(QStringList, simulator);
    QFETCH(QString, pass);
    QFETCH(bool, rejected);
    QFETCH(bool, typed);
    QFETCH(QByteArray, wire);
    QFETCH(bool, closes);

    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record"));
    ConsoleSim sim(simulator + QStringList{QStringLiteral("--record"), record});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\n"));
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800, .acceptMs = 1000});
    f->Pass->setText(pass);
    QVERIFY(f.clickConnect(sim.port()));

    if (closes) {
        QVERIFY(runUntil([&] { return logLines(f).contains(kClosed); }, 10000));
        QVERIFY(!f->passwordBar());
        QCOMPARE(f->ConnState->text(), QStringLiteral("Getrennt / Disconnected"));
        QVERIFY(f->Status->dimmed());
        QCOMPARE(dataBytes(fileBytes(record)), wire);
        return;
    }
    if (typed) {
        TPasswordBar *bar = waitForPasswordBar(f.form(), 10000);
        QVERIFY2(bar, qPrintable(logLines(f).join(u'\n')));
        QCOMPARE(logLines(f).count(kRejected), rejected ? 1 : 0);
        QCOMPARE(QApplication::focusWidget(), bar->field());
        QCOMPARE(bar->field()->echoMode(), QLineEdit::Password);
        QCOMPARE(f->ConnState->property("state").toString(), QStringLiteral("password"));
        QCOMPARE(f->Command->echoMode(), QLineEdit::Normal);
        QVERIFY(!f->session()->loginAccepted());
        typePassword(bar, kPassword);
        QCOMPARE(logLines(f).last(), kPasswordSent);
        QVERIFY(runUntil([&] { return !f->passwordBar(); }, 1000));
    }
    const QString connected = QStringLiteral("Verbunden / Connected to 127.0.0.1:%1").arg(sim.port());
    QVERIFY2(runUntil([&] { return f->ConnState->text() == connected; }, 10000), qPrintable(f->ConnState->text()));
    QVERIFY(!f->passwordBar());
    QCOMPARE(dataBytes(fileBytes(record)), wire);

    // The next line typed is a command, logged and kept.
    type(f->Command, QStringLiteral("plys"));
    QCOMPARE(logLines(f).last(), kCommandSent + QStringLiteral("plys"));
    QVERIFY(runUntil([&] { return dataBytes(fileBytes(record)).endsWith("plys\r\n"); }, 5000));

    // An echo shows masked, never whole and never in pieces.
    if (simulator.contains(QStringLiteral("--echo")))
        QVERIFY2(!f->Output->lines().filter(QRegularExpression(QStringLiteral("^(Password: )?\\*{8}$"))).isEmpty(),
                 qPrintable(f->Output->toPlainText()));
    for (const QString &line : f->Output->lines())
        QVERIFY2(line.trimmed().isEmpty() || !kPassword.contains(line.trimmed()), qPrintable(line));
    for (TMemo *memo : {f->Output, f->Info, f->UserChat})
        QVERIFY2(!memo->toPlainText().contains(kPassword), qPrintable(memo->objectName() + ": " + memo->toPlainText()));
    f.destroy();
    const QByteArray written = everythingWritten(f);
    QVERIFY(written.contains("plys"));
    QVERIFY2(!written.contains(kPassword.toUtf8()), written.constData());
}

// A console that says nothing after the answer: the console line is not masked, and a command typed
// there is a command.
void TestLoginPrompts::commandAfterAnAnsweredPrompt()
{
    FormFixture f;
    FakeConsole console;
    f->Pass->setText(kPassword);
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send("Enter password:");
    QVERIFY(console.waitForReceived(9));
    QVERIFY(!f->passwordBar());
    type(f->Command, QStringLiteral("dedis"));
    QVERIFY(console.waitForReceived(9 + 7));
    QCOMPARE(logLines(f).last(), kCommandSent + QStringLiteral("dedis"));

    // Asked once more on the same connection: not answered again; the operator types it into the bar.
    console.send("Enter password:");
    QVERIFY(waitForPasswordBar(f.form()));
    QCOMPARE(logLines(f).last(), kRejected);
    QTest::qWait(200);   // no second answer comes, however long one waits for it
    QCOMPARE(console.received, QByteArray("korvane\r\n\ndedis\r\n\n"));
}

QTEST_MAIN(TestLoginPrompts)
#include "tst_loginprompts.moc"
