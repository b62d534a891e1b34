// The console line, its history, Enter in Chat, the remembered intervals and UTF-8 on the wire, as the
// operator meets them: a real window against the console simulator or a console inside the test.
#include "support/TestSupport.h"

#include "app/Style.h"
#include "commands/CommandHistory.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QTest>

#include <thread>

namespace {

// The log texts as newLog() hands them over: what unstamped() leaves of a log line starts with the
// colon, so these constants start with it too.
const QString kSent = QStringLiteral(": Befehl gesendet / Command sent: ");
const QString kPasswordSent = QStringLiteral(": Passwort gesendet / Password sent");
const QString kRejected = QStringLiteral(": Passwort abgelehnt, bitte im Passwortfeld eingeben / Password rejected, type it into the password bar");

// A key as the operator's keyboard delivers it: to the suggestions while they are open.
void press(QWidget *field, Qt::Key key)
{
    // The popup is looked up anew at each press, because typing opens the suggestions and picking
    // one closes them. A key sent straight to the field would pass an open popup by.
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : field, key);
}

// Typed character by character, umlauts too.
void typeIn(QLineEdit *field, const QString &text)
{
    // QLineEdit inserts the text of the key event, so Key_unknown is enough and characters such as
    // ü need no key code. The events go to the field itself, even while the suggestions are open.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Types a line and sends it. Return goes through press(), since the typed text may have opened the
// suggestions, which then take the key.
void type(QLineEdit *field, const QString &text)
{
    typeIn(field, text);
    press(field, Qt::Key_Return);
}

// Builds the section from lines given oldest first: {"a", "b"} becomes Item0=a, Item1=b, Count=2.
// The empty line the tool writes after a section is not included, so expected file contents add
// "\r\n" themselves.
QByteArray historySection(const QStringList &lines)
{
    QByteArray out = "[History]\r\n";
    for (qsizetype i = 0; i < lines.size(); ++i)
        out += "Item" + QByteArray::number(i) + '=' + lines[i].toUtf8() + "\r\n";
    return out + "Count=" + QByteArray::number(lines.size()) + "\r\n";
}

// The end is exclusive: numbered(1, 1000) gives c1 to c999, which is 999 lines and leaves room for
// one more below the bound of 1,000.
QStringList numbered(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << QStringLiteral("c%1").arg(i);
    return out;
}

} // namespace

// The history rules are tested twice: historyBound and historyWalk drive CommandHistory alone,
// while historyThroughTheSettingsFile sends the same kind of cases through the window, the keys
// and the file.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void consoleLineAgainstTheSimulator_data();
    void consoleLineAgainstTheSimulator();
    void nothingWhileDisconnected();
    void passwordAfterThePrompt();
    void failedSendKeepsTheText();
    void historyBound_data();
    void historyBound();
    void historyWalk_data();
    void historyWalk();
    void historyThroughTheSettingsFile_data();
    void historyThroughTheSettingsFile();
    void suggestionsToPickFrom();
    void enterInChat();
    void intervalsRemembered_data();
    void intervalsRemembered();
    void utf8OnTheWire();

private:
    // Returns what the log gained since m_logStart, without the time stamps. The mark must be set
    // first, by connect() or by the test itself, or lines from before the tested step are counted
    // too.
    QStringList newLog(FormFixture &f) { return unstamped(f->Info->lines().mid(m_logStart)); }
    // Hides QObject::connect inside this class, so a signal connection made here would have to
    // name QObject explicitly.
    void connect(FormFixture &f, FakeConsole &console);
    // Number of log lines at the last mark. One object runs all the test functions, so the value
    // outlives a test until the next one sets it.
    int m_logStart = 0;
};

// A QVERIFY that fails in here returns from this helper alone: the test is marked as failed, but
// the calling function goes on.
void TestCommandLine::connect(FormFixture &f, FakeConsole &console)
{
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // Marked after the console has its client, so that what was logged before that does not show
    // up in newLog().
    m_logStart = int(f->Info->lines().size());
}

// Each row gives the typed line, the bytes it must add to the simulator's record, the log line,
// and the memo in which the answer must appear.
void TestCommandLine::consoleLineAgainstTheSimulator_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("log");      // null: none
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("reply");

    const QString pw = QStringLiteral("korvane");
    QTest::newRow("unknown to the console") << QByteArray() << pw << "kick Rokas" << QByteArray("kick Rokas\r\n")
                                            << kSent + "kick Rokas" << "Output"
                                            << "Unknown command: 'kick'. Type 'help' for the list of commands.";
    QTest::newRow("as typed, blanks kept") << QByteArray() << pw << "  plys  " << QByteArray("  plys  \r\n")
                                           << kSent + "  plys  " << "Output" << "Players online: 3";
    // On the 7-bit wire ü and ß each become one '?'. The log keeps the line as typed, while the
    // echoed chat shows what the console really got.
    QTest::newRow("umlauts in 7 bits") << QByteArray() << pw << QStringLiteral("say 'Grüße'")
                                       << QByteArray("say 'Gr??e'\r\n") << kSent + QStringLiteral("say 'Grüße'")
                                       << "UserChat" << "Server CHAT: Gr??e";
    // ü is C3 BC and ß is C3 9F. The literal is split before "e'" because e is a hex digit and
    // would otherwise be read as part of the \x9F escape.
    QTest::newRow("UTF-8: the umlaut password logs in, the chat comes back whole")
        << QByteArray("[KorvaneConn]\r\nEncoding=UTF-8\r\n") << QStringLiteral("Grüße-42") << QStringLiteral("say 'Grüße'")
        << QByteArray("say 'Gr\xC3\xBC\xC3\x9F" "e'\r\n") << kSent + QStringLiteral("say 'Grüße'") << "UserChat"
        << QStringLiteral("Server CHAT: Grüße");
    // A null log text also tells the test that the line must stay in the field. The answer
    // expected here belongs to the "help" that is sent after the typed line in every row.
    QTest::newRow("blank: nothing at all") << QByteArray() << pw << "   " << QByteArray() << QString() << "Output"
                                           << "Commands: dedis";
}

// Enter sends the line as typed, the button the next one; the console answers each.
void TestCommandLine::consoleLineAgainstTheSimulator()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    QFETCH(QString, log);
    QFETCH(QString, memo);
    QFETCH(QString, reply);

    // Declared before the simulator and the window, so it is destroyed after them and the folder
    // of the record outlives the process that writes to it.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("wire"));
    ConsoleSim sim({QStringLiteral("--password"), password, QStringLiteral("--record"), record});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(settings));
    f->Pass->setText(password);
    QVERIFY(f.clickConnect(sim.port()));
    // The status line comes only after a good login.
    QVERIFY(runUntil([&] { return f->Status->panelText().startsWith(QStringLiteral("INFO:")); }, 10000));
    // The record already holds the login by now. Comparing from this length on leaves the password
    // out of the expected bytes.
    const qsizetype before = fileBytes(record).size();
    m_logStart = int(f->Info->lines().size());

    type(f->Command, typed);
    // A line that was sent clears the field; the blank one is not sent and stays.
    QCOMPARE(f->Command->text(), log.isNull() ? typed : QString());
    // "help" also serves as an end mark: once the record ends with it, whatever the typed line
    // sent before it has arrived too. This is how the blank row can show that nothing was sent,
    // without waiting for a timeout.
    f->Command->setText(QStringLiteral("help"));
    QTest::mouseClick(f->CMD_Command, Qt::LeftButton);
    QVERIFY(runUntil([&] { return fileBytes(record).endsWith("help\r\n"); }, 5000));
    QCOMPARE(hex(fileBytes(record).mid(before)), hex(wire + "help\r\n"));
    QCOMPARE(newLog(f), (log.isNull() ? QStringList() : QStringList{log}) + QStringList{kSent + "help"});
    // The memo is looked up by its object name, which the row supplies, "Output" or "UserChat".
    auto *shown = f->findChild<TMemo *>(memo);
    QVERIFY(runUntil([&] { return shown->toPlainText().contains(reply); }, 5000));
    QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(f.recorder.texts().join(u'|')));
}

void TestCommandLine::nothingWhileDisconnected()
{
    FormFixture f;
    const QString logBefore = f->Info->toPlainText();
    // Enter and the button are both tried, and neither may clear the field or write to the log.
    type(f->Command, QStringLiteral("plys"));
    QTest::mouseClick(f->CMD_Command, Qt::LeftButton);
    QCOMPARE(f->Command->text(), QStringLiteral("plys"));
    QCOMPARE(f->Info->toPlainText(), logBefore);
    press(f->Command, Qt::Key_Up);   // and nothing went into the history
    QCOMPARE(f->Command->text(), QStringLiteral("plys"));
    QVERIFY(f.recorder.boxes.isEmpty());
    // The file is read after the window is gone, so anything written while closing would be
    // noticed as well.
    f.destroy();
    QCOMPARE(fileBytes(f.iniPath()), QByteArray());
}

// What the operator types at a password prompt the tool did not answer (here the one asked again after
// its answer), into the password bar, leaves no trace in the log, the history, the suggestions, the settings file or the
// transcript; the line after it is a command again.
void TestCommandLine::passwordAfterThePrompt()
{
    const QString secret = QStringLiteral("Tür-zu 42");
    FormFixture f;
    FakeConsole console;
    f->Pass->setText(QStringLiteral("first"));
    connect(f, console);
    console.send("Enter password:");
    // "first" is 5 bytes and the line end CR LF LF adds 3, which makes 8. The tool takes this
    // answer from the Pass field, so no password bar may appear.
    QVERIFY(console.waitForReceived(8));
    QVERIFY(!f->passwordBar());   // answered: nothing more to type

    // A prompt that comes again after an answer means that the answer was refused, hence the
    // kRejected line checked below.
    console.send("Enter password:");
    TPasswordBar *bar = waitForPasswordBar(f.form());
    QVERIFY(bar);
    // The password goes into its own bar, so the console line must keep showing its text in clear.
    QCOMPARE(f->Command->echoMode(), QLineEdit::Normal);
    typePassword(bar, secret);
    // The password has 9 characters and ü goes out as a single '?', so with the 3 bytes of line
    // end it adds 12 to the first 8.
    QVERIFY(console.waitForReceived(8 + 12));
    QCOMPARE(hex(console.received), hex("first\r\n\nT?r-zu 42\r\n\n"));
    QVERIFY(f->Info->toPlainText().contains(kRejected));
    QCOMPARE(newLog(f).last(), kPasswordSent);
    QVERIFY(runUntil([&] { return !f->passwordBar(); }, 1000));

    console.send("Welcome.\r\n");
    type(f->Command, QStringLiteral("plys"));
    // The last two log lines must follow each other directly, with nothing about the password in
    // between.
    QCOMPARE(newLog(f).mid(newLog(f).size() - 2), (QStringList{kPasswordSent, kSent + "plys"}));
    press(f->Command, Qt::Key_Up);
    QCOMPARE(f->Command->text(), QStringLiteral("plys"));
    // A second Up would reach an older entry if there were one. Staying at "plys" shows that the
    // password did not become a history line.
    press(f->Command, Qt::Key_Up);
    QCOMPARE(f->Command->text(), QStringLiteral("plys"));
    QCOMPARE(f->Command->completer()->model()->rowCount(), 1);

    const QString folder = QFileInfo(f.iniPath()).absolutePath();
    // As typed, as the 7-bit wire carried it, and its part past the character the wire could not take.
    QCOMPARE(passwordTraces(f, {secret, QStringLiteral("T?r-zu 42"), QStringLiteral("zu 42")}), QStringList());
    QCOMPARE(fileBytes(f.iniPath()), QByteArray("[History]\r\nItem0=plys\r\nCount=1\r\n\r\n"));
    // Shows that a transcript was being written during the test; without that, finding no password
    // in it would prove nothing.
    QVERIFY(transcriptBytes(folder).contains("Password sent"));
}

// The server has closed and its last bytes still wait, so the window counts as connected; the send
// finds the connection gone: the standard error box, and the text stays to be sent again.
void TestCommandLine::failedSendKeepsTheText()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    console.send("last words\r\n");
    console.closeClient();
    // The first send after the close draws a reset from the server's side; the window does not look.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The local system still accepts this send although the other end has closed, so it counts as
    // sent and is logged. The reset it provokes is what makes the second send fail.
    f->Command->setText(QStringLiteral("first"));
    QTest::mouseClick(f->CMD_Command, Qt::LeftButton);
    // A plain sleep on purpose: QTest::qWait would run the event loop, and the window would read
    // the waiting bytes and notice the close before the second send.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f->Command->setText(QStringLiteral("second"));
    QTest::mouseClick(f->CMD_Command, Qt::LeftButton);

    QCOMPARE(f.recorder.boxes.size(), 1);
    QVERIFY2(f.recorder.texts().first().startsWith(QStringLiteral("Socket-Fehler # ")), qPrintable(f.recorder.texts().first()));
    QCOMPARE(f->Command->text(), QStringLiteral("second"));
    // Only the first text may be logged as sent. The second leaves an error line in the log, with
    // the same text as the box.
    QCOMPARE(newLog(f).filter(kSent), QStringList{kSent + "first"});
    QVERIFY(f->Info->toPlainText().contains(": Fehler / Error: " + f.recorder.texts().first().trimmed()));
}
// "changed" is what add() must return. The rows sit around the bound of 1,000 lines, where an
// added line may push out the oldest.
void TestCommandLine::historyBound_data()
{
    QTest::addColumn<int>("before");        // lines c0 … c(before-1), oldest first
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("oldest");
    QTest::addColumn<QString>("newest");

    QTest::newRow("999 and a new one") << 999 << "new" << true << 1000 << "c0" << "new";
    QTest::newRow("1,000 and a new one: the oldest goes") << 1000 << "new" << true << 1000 << "c1" << "new";
    // c0 leaves the front and is appended at the end. The count stays at 1,000, so no other line
    // is dropped and c1 becomes the oldest.
    QTest::newRow("1,000 and the oldest again: moves up") << 1000 << "c0" << true << 1000 << "c1" << "c0";
    QTest::newRow("1,000 and a middle one again") << 1000 << "c500" << true << 1000 << "c0" << "c500";
    QTest::newRow("the newest again changes nothing") << 1000 << "c999" << false << 1000 << "c0" << "c999";
    QTest::newRow("a blank line is not kept") << 3 << " \t " << false << 3 << "c0" << "c2";
    // Lines are compared exactly: " c0" and "c0" are two entries, so the size grows from 1 to 2.
    QTest::newRow("blanks around a command are part of it") << 1 << " c0" << true << 2 << "c0" << " c0";
}

void TestCommandLine::historyBound()
{
    QFETCH(int, before);
    QFETCH(QString, added);
    QFETCH(bool, changed);
    QFETCH(int, size);
    QFETCH(QString, oldest);
    QFETCH(QString, newest);

    CommandHistory history;
    QStringList lines;
    for (int i = 0; i < before; ++i)
        lines << QStringLiteral("c%1").arg(i);
    history.setLines(lines);
    QCOMPARE(history.add(added), changed);
    QCOMPARE(history.lines().size(), size);
    QCOMPARE(history.lines().first(), oldest);
    QCOMPARE(history.lines().last(), newest);
    // A set drops repeats, so equal sizes prove that no line is kept twice.
    QCOMPARE(QSet<QString>(history.lines().cbegin(), history.lines().cend()).size(), size);
}

void TestCommandLine::historyWalk_data()
{
    QTest::addColumn<QStringList>("file");   // oldest first, as read from the settings file
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("keys");       // U up, D down
    QTest::addColumn<QString>("shown");      // null: the keys change nothing

    const QStringList abc{"a", "b", "c"};
    QTest::newRow("up: newest") << abc << abc << "U" << "c";
    QTest::newRow("up, up") << abc << abc << "UU" << "b";
    QTest::newRow("up stops at the oldest") << abc << abc << "UUUU" << "a";
    QTest::newRow("down goes back") << abc << abc << "UUUD" << "b";
    // Step by step the keys give c, b, c and then the text that stood in the field before the walk
    // began.
    QTest::newRow("past the newest: the typed line") << abc << abc << "UUDD" << "typed";
    QTest::newRow("down without a walk") << abc << abc << "D" << QString();
    QTest::newRow("no history") << QStringList() << QStringList() << "U" << QString();
    // Blank lines are dropped, and of a repeated line the newest place counts: the first "a" goes,
    // which leaves b, a. Two Ups then end at "b".
    QTest::newRow("the file's repeats and blanks") << QStringList{"a", "", "b", " ", "a"} << QStringList{"b", "a"}
                                                  << "UU" << "b";
    QStringList many;
    for (int i = 0; i < 1005; ++i)
        many << QStringLiteral("c%1").arg(i);
    // Of the 1,005 lines the first five are dropped on loading, so c5 to c1004 stay.
    QTest::newRow("a file beyond the bound: the newest 1,000") << many << many.mid(5) << "U" << "c1004";
}

void TestCommandLine::historyWalk()
{
    QFETCH(QStringList, file);
    QFETCH(QStringList, kept);
    QFETCH(QString, keys);
    QFETCH(QString, shown);

    CommandHistory history;
    history.setLines(file);
    QCOMPARE(history.lines(), kept);
    std::optional<QString> last;
    for (const QChar key : keys) {
        // older() is given the text now in the field, so that newer() can return it once the walk
        // passes the newest line.
        const std::optional<QString> step = key == u'U' ? history.older(QStringLiteral("typed")) : history.newer();
        // An empty optional means that the key leaves the field as it is, so the last text shown
        // still stands. At the oldest line the test accepts either the same text again or no
        // answer.
        if (step)
            last = step;
    }
    QCOMPARE(last.value_or(QString()), shown);
}

void TestCommandLine::historyThroughTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("newest");   // Up at the start; null: nothing comes
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("box");

    const QByteArray conn = "[KorvaneConn]\r\nServer=h\r\n";
    QTest::newRow("no section, nothing sent: no section") << conn << QStringList() << QString() << conn + "\r\n"
                                                          << QString();
    // Count stands before Item1 because the file is updated command by command: the first one
    // creates Item0 and Count, the second changes Count in place and appends its own item.
    QTest::newRow("first commands: a new section") << conn << QStringList{"plys", "kick Rokas"} << QString()
                                                   << conn + "\r\n[History]\r\nItem0=plys\r\nCount=2\r\nItem1=kick Rokas\r\n\r\n"
                                                   << QString();
    QTest::newRow("a repeat moves to the newest place")
        << historySection({"a", "b", "c"}) << QStringList{"a"} << "c" << historySection({"b", "c", "a"}) + "\r\n"
        << QString();
    // With nothing sent, even a key repeated in other case and an item beyond Count must survive
    // unchanged. A list rewritten from memory would lose them.
    QTest::newRow("nothing sent: the section as it stands")
        << QByteArray("[History]\r\nItem0=b\r\nitem0=dup\r\nItem1=b\r\nCount=2\r\nItem7=by hand\r\n") << QStringList()
        << "b" << QByteArray("[History]\r\nItem0=b\r\nitem0=dup\r\nItem1=b\r\nCount=2\r\nItem7=by hand\r\n\r\n")
        << QString();
    QTest::newRow("other keys of the section stay")
        << QByteArray("[History]\r\nNote=mine\r\nItem0=a\r\nCount=1\r\n") << QStringList{"b"} << "a"
        << QByteArray("[History]\r\nNote=mine\r\nItem0=a\r\nCount=2\r\nItem1=b\r\n\r\n") << QString();
    // Without a usable count no history is loaded, so Up brings nothing. The command sent
    // afterwards must not overwrite the section either.
    QTest::newRow("a count that is no number: the section as it stands")
        << QByteArray("[History]\r\nItem0=a\r\nCount=x\r\n") << QStringList{"plys"} << QString()
        << QByteArray("[History]\r\nItem0=a\r\nCount=x\r\n\r\n") << QString();
    // Each item moves down by one number: Item0 becomes c1, Item998 becomes c999 and Item999 is
    // "new".
    QTest::newRow("1,000 and one more: the oldest goes")
        << historySection(numbered(0, 1000)) << QStringList{"new"} << "c999"
        << historySection(numbered(1, 1000) << "new") + "\r\n" << QString();
    // Loading keeps c3 to c1002. Sending c999 moves it to the end, and the items numbered 1000 to
    // 1002 must disappear from the file.
    QTest::newRow("a file beyond the bound: the newest 1,000 on the next write")
        << historySection(numbered(0, 1003)) << QStringList{"c999"} << "c1002"
        << "[History]\r\n" + [] {
               QByteArray items;
               // c3 to c998 are 996 lines, and the four appended ones make 1,000, with the
               // repeated c999 now the newest.
               const QStringList kept = numbered(3, 999) << "c1000" << "c1001" << "c1002" << "c999";
               for (int i = 0; i < 1000; ++i)
                   items += "Item" + QByteArray::number(i) + '=' + kept[i].toLatin1() + "\r\n";
               return items;
           }() + "Count=1000\r\n\r\n"
        << QString();
}

void TestCommandLine::historyThroughTheSettingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, commands);
    QFETCH(QString, newest);
    QFETCH(QByteArray, written);
    QFETCH(QString, box);

    FormFixture f;
    QVERIFY(f.restartWith(file));
    QCOMPARE(f.recorder.texts(), box.isNull() ? QStringList() : QStringList{box});
    // Cleared so that the later check sees only boxes raised after the start.
    f.recorder.boxes.clear();
    press(f->Command, Qt::Key_Up);
    QCOMPARE(f->Command->text(), newest.isNull() ? QString() : newest);
    // Down ends the walk and gives back the empty line, so the commands that follow are typed into
    // an empty field.
    press(f->Command, Qt::Key_Down);
    QCOMPARE(f->Command->text(), QString());

    FakeConsole console;
    if (!commands.isEmpty())
        connect(f, console);
    QByteArray wire;
    for (const QString &command : commands) {
        type(f->Command, command);
        // FakeConsole receives CR LF and one more LF after each command, so the expected bytes
        // carry both.
        wire += command.toUtf8() + "\r\n\n";
    }
    QVERIFY(console.waitForReceived(wire.size()));
    QCOMPARE(console.received, wire);
    QCOMPARE(f.recorder.texts(), QStringList());
    f.destroy();
    const QByteArray stored = fileBytes(f.iniPath());
    if (stored != written)   // a thousand lines read better as a difference
        QCOMPARE(QString::fromUtf8(stored).split(QStringLiteral("\r\n")), QString::fromUtf8(written).split(QStringLiteral("\r\n")));
}

// Typing offers the earlier commands that start with the typed text, newest first, to pick from.
void TestCommandLine::suggestionsToPickFrom()
{
    FormFixture f;
    // The section is oldest first and the suggestions are newest first, so "kick Mira_V" has to be
    // offered before "kick Rokas".
    QVERIFY(f.restartWith(historySection({"kick Rokas", "plys", "kick Mira_V"})));
    FakeConsole console;
    connect(f, console);
    typeIn(f->Command, QStringLiteral("ki"));
    QCompleter *completer = f->Command->completer();
    QVERIFY(completer->popup()->isVisible());
    QStringList offered;
    // completionModel() holds just the rows that match the typed text; model() would give the
    // whole history, "plys" included.
    for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
        offered << completer->completionModel()->index(row, 0).data().toString();
    QCOMPARE(offered, (QStringList{"kick Mira_V", "kick Rokas"}));

    // The first Down selects "kick Mira_V", the second "kick Rokas". Return then picks and sends
    // in one go: 10 characters and 3 bytes of line end, the 13 awaited below.
    press(f->Command, Qt::Key_Down);
    press(f->Command, Qt::Key_Down);
    press(f->Command, Qt::Key_Return);
    QVERIFY(console.waitForReceived(13));
    QCOMPARE(console.received, QByteArray("kick Rokas\r\n\n"));
    QCOMPARE(newLog(f), QStringList{kSent + "kick Rokas"});

    // Picked, it is the newest now.
    typeIn(f->Command, QStringLiteral("k"));
    QCOMPARE(completer->completionModel()->index(0, 0).data().toString(), QStringLiteral("kick Rokas"));
}

// Enter in Chat is the chat button; Up and Down bring back this run's chat lines.
void TestCommandLine::enterInChat()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    type(f->Chat, QStringLiteral("Hello"));
    type(f->Chat, QStringLiteral("It's late"));
    press(f->Chat, Qt::Key_Return);   // an empty chat line goes out too, as by the button
    // The tool wraps each line as say '… ' with a blank before the closing quote and one after it,
    // so the empty line still goes out as say ' '.
    const QByteArray wire("say 'Hello ' \r\n\nsay 'It's late ' \r\n\nsay ' ' \r\n\n");
    QVERIFY(console.waitForReceived(wire.size()));
    QCOMPARE(console.received, wire);
    // Chat is logged without its text, so the three lines are identical.
    QCOMPARE(newLog(f), QStringList(3, QStringLiteral(": Text gesendet / Text send")));
    QCOMPARE(f->Chat->text(), QString());

    typeIn(f->Chat, QStringLiteral("half"));
    QStringList walk;
    // The unsent "half" is kept during the walk and comes back at its end. The third Up stays at
    // the oldest line, and the empty line sent last is not in the walk.
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) {
        press(f->Chat, key);
        walk << f->Chat->text();
    }
    QCOMPARE(walk, (QStringList{"It's late", "Hello", "Hello", "It's late", "half"}));
    QVERIFY(!f->Chat->completer());
    f.destroy();
    // Unlike the commands, chat lines last only as long as the window and must not reach the
    // settings file.
    QVERIFY(!fileBytes(f.iniPath()).contains("Hello"));
}

void TestCommandLine::intervalsRemembered_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("memo");   // typed before the save; null: as loaded
    QTest::addColumn<QString>("chatTyped");
    QTest::addColumn<QString>("restartTyped");
    QTest::addColumn<QString>("chatLoaded");
    QTest::addColumn<QString>("restartLoaded");
    QTest::addColumn<QByteArray>("written");

    const QByteArray conn = "[KorvaneConn]\r\nServer=\r\nPort=\r\n\r\n";
    // A default value is not written where no key exists, so neither section gets an Interval and
    // AutoRestart is not created at all.
    QTest::newRow("absent: the defaults, saved without keys")
        << QByteArray() << QString() << QString() << QString() << "10" << "180" << conn + "[AutoChat]\r\nCount=0\r\n\r\n";
    QTest::newRow("stored: loaded, and kept")
        << QByteArray("[AutoChat]\r\nInterval=5\r\n[AutoRestart]\r\nInterval=60\r\n") << QString() << QString()
        << QString() << "5" << "60"
        << "[AutoChat]\r\nInterval=5\r\nCount=0\r\n\r\n[AutoRestart]\r\nInterval=60\r\n\r\n" + conn;
    // A new Interval is appended behind the keys already in its section, and the missing
    // AutoRestart section is added at the end of the file.
    QTest::newRow("typed: stored beside the list")
        << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nCount=2\r\n") << QString() << "15" << "240" << "10" << "180"
        << "[AutoChat]\r\nItem0=a\r\nItem1=b\r\nCount=2\r\nInterval=15\r\n\r\n" + conn
               + "[AutoRestart]\r\nInterval=240\r\n\r\n";
    // Here 180 is written although it is the default, because the key exists: leaving the old 60
    // there would bring it back at the next start.
    QTest::newRow("back to the default where a key stands")
        << QByteArray("[AutoRestart]\r\nInterval=60\r\n") << QString() << QString() << "180" << "10" << "60"
        << "[AutoRestart]\r\nInterval=180\r\n\r\n" + conn + "[AutoChat]\r\nCount=0\r\n\r\n";
    // Three items shrink to one: Item1 and Item2 are removed, Count becomes 1, and Interval keeps
    // both its value and its place.
    QTest::newRow("the list shrinks around the interval")
        << QByteArray("[AutoChat]\r\nItem0=a\r\nInterval=5\r\nItem1=b\r\nItem2=c\r\nCount=3\r\n") << "x" << QString()
        << QString() << "5" << "180" << "[AutoChat]\r\nItem0=x\r\nInterval=5\r\nCount=1\r\n\r\n" + conn;
}

// The save button stores both intervals; the next start loads them, with the jobs stopped.
void TestCommandLine::intervalsRemembered()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, memo);
    QFETCH(QString, chatTyped);
    QFETCH(QString, restartTyped);
    QFETCH(QString, chatLoaded);
    QFETCH(QString, restartLoaded);
    QFETCH(QByteArray, written);

    FormFixture f;
    QVERIFY(f.restartWith(file));
    QCOMPARE(f->TChatInterval->text(), chatLoaded);
    QCOMPARE(f->RestartInterval->text(), restartLoaded);
    if (!memo.isNull())
        f->TChat->setPlainText(memo);
    if (!chatTyped.isNull())
        f->TChatInterval->setText(chatTyped);
    if (!restartTyped.isNull())
        f->RestartInterval->setText(restartTyped);
    QTest::mouseClick(f->BitBtn1, Qt::LeftButton);
    // The save also starts work on the password store. The window is destroyed only once that has
    // ended, and the file is compared after that.
    QVERIFY(runUntil([&] { return !f->passwordStoreRunning(); }, 15000));
    f.destroy();
    QCOMPARE(fileBytes(f.iniPath()), written);

    f.recreate();
    // Where nothing was typed, the second start must show the same value as the first, default or
    // stored.
    QCOMPARE(f->TChatInterval->text(), chatTyped.isNull() ? chatLoaded : chatTyped);
    QCOMPARE(f->RestartInterval->text(), restartTyped.isNull() ? restartLoaded : restartTyped);
    QVERIFY(!f->Timer1->enabled());
    QVERIFY(!f->Timer2->enabled());
    QCOMPARE(f->CMD_TChat->text(), QStringLiteral("AutoChat: Starten / Start"));
    QCOMPARE(f->CMD_RestartInterval->text(), QStringLiteral("Autorestart: Starten / Start"));
    QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(f.recorder.texts().join(u'|')));
}

// With "Encoding=UTF-8" text goes out and comes in as UTF-8, a character cut between two receives and
// around a telnet command whole; the prompt and the markers are found as before.
void TestCommandLine::utf8OnTheWire()
{
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nEncoding=UTF-8\r\n"));
    FakeConsole console;
    f->Pass->setText(QStringLiteral("Pässwort"));
    connect(f, console);
    console.send("Enter password:");
    QByteArray wire("P\xC3\xA4sswort\r\n\n");
    QVERIFY(console.waitForReceived(wire.size()));
    console.send("Welcome\r\n");
    QVERIFY(runUntil([&] { return f->session()->loginAccepted(); }, 10000));
    type(f->Chat, QStringLiteral("Grüße"));
    type(f->Command, QStringLiteral("kick Jörg"));
    // ü, ß and ö take two bytes each in UTF-8. The string is split before "e" so that the letter
    // is not read as part of the hex escape.
    wire += "say 'Gr\xC3\xBC\xC3\x9F" "e ' \r\n\n" "kick J\xC3\xB6rg\r\n\n";
    QVERIFY(console.waitForReceived(wire.size()));
    QCOMPARE(hex(console.received), hex(wire));
    QCOMPARE(newLog(f).last(), kSent + QStringLiteral("kick Jörg"));

    console.send("Server CHAT: Gr\xC3");
    // Waits until the window has taken the lone C3, the first byte of ü. Otherwise both sends
    // could arrive in one receive and the cut would not be tested.
    QVERIFY(runUntil([&] { return !f->Telnet->dataWaiting(); }, 5000));
    // FF F1 is taken out between the two bytes of ü. FF FF is telnet's escape for one data byte
    // FF, which is never valid in UTF-8 and shows as U+FFFD. E2 82 begins a three-byte character
    // that the line end cuts off, giving a single U+FFFD.
    console.send("\xFF\xF1\xBC\xC3\x9F" "e\r\nINFO: caf\xC3\xA9 \xFF\xFF ok\r\nSo \xE2\x82\r\n");   // IAC NOP inside
    QVERIFY(runUntil([&] { return f->Output->toPlainText().contains(QStringLiteral("So")); }, 5000));
    QCOMPARE(f->UserChat->toPlainText(), QStringLiteral("Server CHAT: Grüße\n"));
    QCOMPARE(f->Status->panelText(), QStringLiteral("INFO: café \uFFFD ok"));
    QCOMPARE(f->Output->toPlainText(), QStringLiteral("Welcome\nSo \uFFFD\n"));

    // A character the old connection left unfinished shows as such when it ends, and is not finished
    // by the next one.
    console.send("So \xC3");
    console.closeClient();
    QVERIFY(runUntil([&] { return !f->IsConnected(); }, 5000));
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // BC would complete the C3 left by the old connection to ü. Each half must show as a U+FFFD of
    // its own, the first ending the old line, the second in front of "ok".
    console.send("\xBC" "ok\r\n");
    QVERIFY(runUntil([&] { return f->Output->toPlainText().contains(QStringLiteral("ok")); }, 5000));
    QCOMPARE(f->Output->toPlainText(), QStringLiteral("Welcome\nSo \uFFFD\nSo \uFFFD\n\uFFFDok\n"));
    QVERIFY(f.recorder.boxes.isEmpty());
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
