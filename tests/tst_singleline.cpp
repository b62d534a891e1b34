// One line per field and one line per send: a line break pasted into a one-line field is joined away,
// and whatever a caller hands the connection, what follows the first line end never goes out.
#include "app/Style.h"
#include "support/TestSupport.h"
#include "widgets/SingleLine.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

// The two data-driven pairs check the plain functions, singleline::joined() for the fields and
// TTelnetClient::firstLine() for the connection. The other tests check the same two rules from
// outside, through the form's real fields and through the bytes a FakeConsole receives.
class TestSingleLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void joined_data();
    void joined();
    void pasteKeepsOneLine_data();
    void pasteKeepsOneLine();
    void pastedChatAndCommandGoOutAsOneLine();
    void firstLine_data();
    void firstLine();
    void sendPathCutsAtTheFirstLineEnd();
};

// A break and the blanks around it become one space, a run of breaks counts as one, and breaks at
// either end vanish. Blanks away from a break stay as they are.
void TestSingleLine::joined_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("one line") << "say hello" << "say hello";
    QTest::newRow("LF") << "say a\nsaveandexit" << "say a saveandexit";
    QTest::newRow("CR LF") << "say a\r\nsaveandexit" << "say a saveandexit";
    QTest::newRow("bare CR") << "a\rb" << "a b";
    QTest::newRow("LF CR and empty lines") << "a\n\r\n\nb" << "a b";
    QTest::newRow("blanks around the break") << "a  \n\t b" << "a b";
    QTest::newRow("break at the end, as copied lines end") << "plys\n" << "plys";
    QTest::newRow("break at the start") << "\r\nplys" << "plys";
    QTest::newRow("only breaks") << "\n\r\n" << "";
    QTest::newRow("vertical tab, form feed") << QString::fromUtf16(u"a\x0b" u"b\x0c" u"c") << "a b c";
    QTest::newRow("Unicode line and paragraph separators, NEL") << QString::fromUtf16(u"a\u2028b\u2029c\u0085d") << "a b c d";
    QTest::newRow("blanks inside a line stay") << "a   b\nc" << "a   b c";
}

void TestSingleLine::joined()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(singleline::joined(text), line);
}

void TestSingleLine::pasteKeepsOneLine_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("Chat") << "Chat";
    QTest::newRow("Befehl / Command") << "Command";
    QTest::newRow("Server") << "Server";
    QTest::newRow("Passwort / Password") << "Pass";
    QTest::newRow("AutoChat interval") << "TChatInterval";
    QTest::newRow("AutoRestart interval") << "RestartInterval";
}

void TestSingleLine::pasteKeepsOneLine()
{
    QFETCH(QString, field);
    FormFixture f;
    // The lookup goes by object name, so the row's value must match the field's name in the form;
    // the row's title is just for the test output.
    auto *edit = f->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    edit->setText(QStringLiteral("xy"));
    edit->setFocus();
    edit->setCursorPosition(1);
    // By the clipboard and the platform's paste key, as the operator pastes.
    QGuiApplication::clipboard()->setText(QStringLiteral("a\nb"));
    // Without the break still on the clipboard, the paste below would prove nothing.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb"));
    QTest::keySequence(edit, QKeySequence::Paste);
    // The cursor stood between x and y, so the three characters "a b" land there and the cursor
    // moves from 1 to 4.
    QCOMPARE(edit->text(), QStringLiteral("xa by"));
    QCOMPARE(edit->cursorPosition(), 4);   // after what was put in
    // By a drop or any other insert.
    edit->setCursorPosition(edit->text().size());
    // The leading break has text before it in the field and becomes a space, while the trailing
    // one vanishes. Joining the inserted piece by itself would drop both and give "xa byz".
    edit->insert(QStringLiteral("\r\nz\r\n"));
    QCOMPARE(edit->text(), QStringLiteral("xa by z"));
    // A value set from outside (a stored one) too.
    edit->setText(QStringLiteral("1\n2"));
    QCOMPARE(edit->text(), QStringLiteral("1 2"));
}

void TestSingleLine::pastedChatAndCommandGoOutAsOneLine()
{
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // The login is over once the connection outlived its start without a prompt.
    QTRY_VERIFY_WITH_TIMEOUT(f->readyForLines(), 30000);

    QGuiApplication::clipboard()->setText(QStringLiteral("say a\nsaveandexit\n"));
    f->Command->setFocus();
    QTest::keySequence(f->Command, QKeySequence::Paste);
    QTest::keyClick(f->Command, Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("hello\r\nsaveandexit"));
    f->Chat->setFocus();
    QTest::keySequence(f->Chat, QKeySequence::Paste);
    QTest::mouseClick(f->CMD_say, Qt::LeftButton);

    // Each line goes out with "\r\n" and one more "\n". The command's trailing break is gone, and
    // the chat text stands inside say '...' with a blank before the closing quote.
    const QByteArray expected = "say a saveandexit\r\n\nsay 'hello saveandexit ' \r\n\n";
    QVERIFY(console.waitForReceived(expected.size()));
    QTest::qWait(200);   // nothing more comes
    QCOMPARE(console.received, expected);
}

// The text is cut at its first CR or LF and then gets the line end the whole text had: "a\nb\n"
// gives "a\n", but the same cut before a final "\r\n" gives "\r\n". A text without a final end
// keeps the first line's, and one without a break gets none added.
void TestSingleLine::firstLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    QTest::newRow("one line with its end") << "plys\r\n" << "plys\r\n";
    QTest::newRow("no line end") << "plys" << "plys";
    QTest::newRow("LF inside") << "say 'a\nsaveandexit ' \r\n" << "say 'a\r\n";
    QTest::newRow("CR inside") << "say 'a\rsaveandexit ' \r\n" << "say 'a\r\n";
    QTest::newRow("CR LF inside") << "a\r\nb\r\n" << "a\r\n";
    QTest::newRow("LF line end kept") << "a\n" << "a\n";
    QTest::newRow("LF inside, LF at the end") << "a\nb\n" << "a\n";
    QTest::newRow("no end of its own: the first line's") << "a\r\nb" << "a\r\n";
    // An empty first line sends just the line end; the second line does not move up into its
    // place.
    QTest::newRow("empty first line") << "\nsaveandexit\r\n" << "\r\n";
}

void TestSingleLine::firstLine()
{
    QFETCH(QString, text);
    QFETCH(QString, sent);
    QCOMPARE(TTelnetClient::firstLine(text), sent);
}

void TestSingleLine::sendPathCutsAtTheFirstLineEnd()
{
    // Whatever reaches the connection (a template, a schedule, a job's line), one line goes out.
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QTRY_VERIFY_WITH_TIMEOUT(f->readyForLines(), 30000);
    QVERIFY(f->sendConsoleLine(QStringLiteral("plys\nsaveandexit")));
    // The closing quote is still there in the expected "say 'a ' ", so the text is cut before it
    // is put between the quotes. Cutting the finished line would give "say 'a" instead.
    QVERIFY(f->sayLine(QStringLiteral("a\rsaveandexit")));
    QVERIFY(f->Telnet->sendText(QStringLiteral("dedis\r\nsaveandexit\r\n")));
    const QByteArray expected = "plys\r\n\nsay 'a ' \r\n\ndedis\r\n\n";
    QVERIFY(console.waitForReceived(expected.size()));
    QTest::qWait(200);
    QCOMPARE(console.received, expected);
    QVERIFY(logLines(f).contains(QStringLiteral(": Befehl gesendet / Command sent: plys")));
}

// The class with Q_OBJECT lives in this source file, so the moc output has to be included below it
// for the test slots to be found.
QTEST_MAIN(TestSingleLine)
#include "tst_singleline.moc"
