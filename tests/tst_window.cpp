/*
 * Drives the tool's main form, its memo widget and its message texts from a widgets QApplication,
 * comparing exact strings, rectangles and line lists. Tests that need the form build a FormFixture
 * of their own, act on its public controls as an operator would, then read back the controls or
 * the boxes held in the fixture's recorder. Text helpers are called directly with table rows. Log
 * checks depend on the six lines written at startup, which they cut off before comparing. The
 * application's style and palette are shared by the whole run, so a style applied by one test is
 * still there for the next.
 */
#include "common/LogStamp.h"
#include "app/Style.h"
#include "widgets/TMemo.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTest>

// Qt Test runs the private slots in the order declared here, with initTestCase() before the tests.
// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Order matters for the application-wide style: captionsFitTheirButtons() leaves Carbon
// applied when missingStyleIsReportedAndStartupGoesOn() begins.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startupState();
    void layoutAndTabOrder();
    void layoutAtSize_data();
    void layoutAtSize();
    void logStampFormat();
    void appendLogLines_data();
    void appendLogLines();
    void digitFieldsTakeOnlyDigitsFromKeyboard();
    void memoLinesAreDisplayedLines();
    void memoBatchesLinesInOrder();
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
    void handlerErrorShowsBoxAndToolGoesOn();
    void fallbackBoxText();
    void captionsFitTheirButtons();
    void missingStyleIsReportedAndStartupGoesOn();
};

// Runs once, ahead of the first form and the first applyStyle() call in the run.
void TestWindow::initTestCase()
{
    initKorvaneResources();
}

void TestWindow::startupState()
{
    FormFixture f;
    TForm1 &w = f.form();
    QCOMPARE(w.windowTitle(), QStringLiteral("Korvane Server Tool"));
    QCOMPARE(w.Server->text(), QString());
    QCOMPARE(w.Port->text(), QString());
    QCOMPARE(w.Pass->text(), QString());
    QCOMPARE(w.Pass->echoMode(), QLineEdit::Password);
    // An empty memo gives an empty list, not a list with one empty string, although its document
    // still holds one empty block.
    QCOMPARE(w.TChat->lines(), QStringList());
    QCOMPARE(w.TChatInterval->text(), QStringLiteral("10"));
    QCOMPARE(w.RestartInterval->text(), QStringLiteral("180"));
    QCOMPARE(w.Status->panelText(), QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ..."));
    QCOMPARE(w.CMD_TChat->text(), QStringLiteral("AutoChat: Starten / Start"));
    QCOMPARE(w.CMD_RestartInterval->text(), QStringLiteral("Autorestart: Starten / Start"));

    const QStringList log = w.Info->lines();
    // Other tests cut off these lines with mid(6). A line added to or removed from the startup log
    // therefore shifts what appendLogLines() and handlerErrorShowsBoxAndToolGoesOn() compare.
    QCOMPARE(log.size(), 6);
    QCOMPARE(log[0], QStringLiteral("Korvane Server Tool"));
    QCOMPARE(log[1], QString(59, u'-'));
    QCOMPARE(log[2], QStringLiteral("Version: 0.1"));
    // Being non-empty matters beyond this test: the handler error test splits the log with
    // SkipEmptyParts before mid(6), so a blank startup line would put its count off by one.
    QVERIFY(!log[3].isEmpty());
    QCOMPARE(log[4], QString(59, u'-'));
    // The settings file this run keeps, so that an operator can tell a portable copy from an installed one.
    QCOMPARE(log[5], QStringLiteral("Einstellungen / Settings: ") + f.iniPath());

    QVERIFY(!w.Timer1->enabled());
    QVERIFY(!w.Timer2->enabled());
    QVERIFY(!w.IsConnected());
    // QApplication::focusWidget() is null while no window of the application is active, so this
    // check also needs the form to be shown and active.
    QCOMPARE(QApplication::focusWidget(), w.Server);
    QVERIFY(f.recorder.boxes.isEmpty());
}

// Checks the fixed properties of the form, then follows the focus chain from Server and compares
// each tab stop with the expected order.
void TestWindow::layoutAndTabOrder()
{
    FormFixture f;
    TForm1 &w = f.form();
    // Opens at its default size, may grow and be maximised, never gets smaller; no minimise button.
    QCOMPARE(w.size(), QSize(889, 588));
    QCOMPARE(w.minimumSize(), QSize(889, 588));
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit.
    QCOMPARE(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));

    QCOMPARE(w.CMD_Restart->parentWidget(), w.GroupBox1);
    QCOMPARE(w.TChat->parentWidget(), w.GroupBox2);
    QCOMPARE(w.RestartInterval->parentWidget(), w.GroupBox3);
    QCOMPARE(w.UserChat->geometry(), QRect(503, 391, 379, 114));
    QCOMPARE(w.Status->geometry(), QRect(0, 569, 889, 19));
    // QFontInfo describes the font really matched on this machine, so bold must be available here.
    // QFont::family() in the next check only returns the family asked for, and so passes where
    // Tahoma is not installed.
    QVERIFY(QFontInfo(w.CMD_Saveandexit->font()).bold());
    QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));

    for (TMemo *memo : {w.Output, w.Info, w.UserChat, w.TChat}) {
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!memo->isReadOnly());
    }

    const QList<QWidget *> expected{w.Server, w.Port, w.Pass, w.Connect, w.Disconnect, w.Output, w.Info,
                                    w.CMD_Restart, w.CMD_Saveandexit, w.CMD_dedis, w.CMD_plys,
                                    w.CMD_say, w.Command, w.CMD_Command, w.Chat, w.BitBtn1, w.TChat, w.TChatInterval, w.CMD_TChat,
                                    w.CMD_RestartInterval, w.RestartInterval, w.UserChat};
    // The focus chain is a ring that also runs through widgets Tab does not stop at: scroll bars,
    // viewports, group boxes, hidden controls and the window itself. These are stepped over. Since
    // Server itself qualifies as a stop, the inner loop ends; a control missing from the chain
    // shows up as a different name at its position.
    QWidget *current = w.Server;
    for (qsizetype i = 1; i < expected.size(); ++i) {
        current = current->nextInFocusChain();
        while (current->focusPolicy() == Qt::NoFocus || current->inherits("QScrollBar")
               || !current->isVisible() || current->parentWidget() == nullptr
               || qobject_cast<QGroupBox *>(current) || current->objectName() == QLatin1String("qt_scrollarea_viewport"))
            current = current->nextInFocusChain();
        QCOMPARE(current->objectName(), expected[i]->objectName());
    }
}

using Places = QMap<QString, QRect>;

// Rectangles are keyed by object name and relative to the control's parent, so buttons in a group
// box have coordinates within that box. Each row starts from a copy of the form's places and
// changes only what moves or grows.
void TestWindow::layoutAtSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Places>("places");
    // Every control at the form's coordinates.
    const Places form{
        {"Server", {8, 24, 121, 21}},          {"Port", {135, 24, 58, 21}},
        {"Pass", {216, 24, 121, 21}},          {"BitBtn1", {343, 22, 26, 25}},
        {"Connect", {375, 22, 122, 25}},       {"Output", {503, 24, 378, 238}},
        {"Info", {8, 51, 489, 211}},           {"GroupBox1", {503, 268, 379, 117}},
        {"CMD_dedis", {15, 24, 170, 25}},      {"CMD_plys", {191, 24, 170, 25}},
        {"CMD_Restart", {15, 55, 346, 25}},    {"CMD_Saveandexit", {15, 86, 346, 25}},
        {"GroupBox2", {8, 268, 489, 189}},     {"TChat", {9, 20, 464, 110}},
        {"TChatInterval", {9, 155, 57, 21}},   {"CMD_TChat", {320, 152, 153, 25}},
        {"GroupBox3", {8, 463, 489, 70}},      {"RestartInterval", {9, 39, 57, 21}},
        {"CMD_RestartInterval", {320, 34, 153, 25}},
        {"UserChat", {503, 391, 379, 114}},    {"Chat", {503, 512, 316, 21}},
        {"CMD_say", {825, 511, 57, 23}},       {"Command", {8, 539, 783, 21}},
        {"CMD_Command", {797, 538, 85, 23}},   {"Status", {0, 569, 889, 19}},
    };
    // Beside them, over Output, where the connection stands and the button that ends it.
    Places withState = form;
    // The state text ends at 503 + 254 = 757 and the button starts 6 further on, ending at 763 +
    // 119 = 882, the right edge of GroupBox1. Both are added per row, so the "one wider" row does
    // not compare their positions.
    withState["ConnState"] = {503, 3, 254, 18};
    withState["Disconnect"] = {763, 0, 119, 23};
    QTest::newRow("default") << QSize(889, 588) << withState;

    // 300 wider, 150 taller: the right column and the console line take the width; Info takes all of
    // the left column's height, Output 100 and UserChat 50 of the right's; the rest moves down.
    Places grown = form;
    // Worked through for the right column: Output grows from 238 to 338, which pushes GroupBox1
    // from 268 to 368 and UserChat from 391 to 491. UserChat then grows from 114 to 164, so Chat
    // moves by the full 150, from 512 to 662.
    grown["ConnState"] = {503, 3, 554, 18};
    grown["Disconnect"] = {1063, 0, 119, 23};
    grown["Output"] = {503, 24, 678, 338};
    grown["Info"] = {8, 51, 489, 361};
    grown["GroupBox1"] = {503, 368, 679, 117};
    // The 300 extra pixels are halved: each button goes from 170 to 320, and the second moves from
    // 191 to 341, which keeps the gap of 6.
    grown["CMD_dedis"] = {15, 24, 320, 25};
    grown["CMD_plys"] = {341, 24, 320, 25};
    grown["CMD_Restart"] = {15, 55, 646, 25};
    grown["CMD_Saveandexit"] = {15, 86, 646, 25};
    // The left column keeps its width of 489; its group boxes only move down by the 150 that Info
    // has gained.
    grown["GroupBox2"] = {8, 418, 489, 189};
    grown["GroupBox3"] = {8, 613, 489, 70};
    grown["UserChat"] = {503, 491, 679, 164};
    grown["Chat"] = {503, 662, 616, 21};
    grown["CMD_say"] = {1125, 661, 57, 23};
    grown["Command"] = {8, 689, 1083, 21};
    grown["CMD_Command"] = {1097, 688, 85, 23};
    grown["Status"] = {0, 719, 1189, 19};
    QTest::newRow("grown") << QSize(1189, 738) << grown;

    // An odd width is split between the two buttons of the top row, the left one taking the smaller half.
    Places wider = form;
    // QRect::setWidth() keeps the left edge, so these controls stretch to the right without
    // moving.
    for (const char *name : {"Output", "GroupBox1", "UserChat", "Chat", "Command", "Status"})
        wider[name].setWidth(wider[name].width() + 1);
    // CMD_dedis is left out because half of one pixel rounds down to 0 for it. CMD_plys stays at
    // 191 and becomes 171 wide, so 170 + 6 + 171 = 347 still matches the full-width buttons below.
    for (const char *name : {"CMD_Restart", "CMD_Saveandexit", "CMD_plys"})
        wider[name].setWidth(wider[name].width() + 1);
    // These two keep their size and follow the right edge.
    for (const char *name : {"CMD_say", "CMD_Command"})
        wider[name].translate(1, 0);
    QTest::newRow("one wider") << QSize(890, 588) << wider;
}

void TestWindow::layoutAtSize()
{
    QFETCH(QSize, size);
    // The alias is needed here: written out, the comma in QMap<QString, QRect> would split the
    // macro's arguments.
    QFETCH(Places, places);
    FormFixture f;
    f->resize(size);
    // QWidget::resize() is held to the minimum size, so a row smaller than 889 x 588 would stop
    // here instead of failing on the first control.
    QCOMPARE(f->size(), size);
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        // findChild() searches the whole tree, which is how controls inside the group boxes are
        // found by name alone.
        const auto *control = f->findChild<QWidget *>(it.key());
        QVERIFY2(control, qPrintable(it.key()));
        QCOMPARE(control->geometry(), it.value());
    }
    // Nothing left outside the window.
    for (const QWidget *control : f->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(f->rect().contains(control->geometry()), qPrintable(control->objectName()));
}

// A fixed date with one-digit parts shows the zero padding. The string argument joins date and
// time; the character goes between hours, minutes and seconds, while the dots of the date stay.
void TestWindow::logStampFormat()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(logStamp(when, QStringLiteral(" - "), u':'), QStringLiteral("04.03.2026 - 05:06:07"));
    QCOMPARE(logStamp(when, QStringLiteral(", "), u'.'), QStringLiteral("04.03.2026, 05.06.07"));
    QCOMPARE(timeSeparator(QLocale(QLocale::German)), QChar(u':'));
    QCOMPARE(timeSeparator(QLocale(QLocale::Finnish)), QChar(u'.'));
}

// Only CR LF ends a line. A lone LF or CR is shown as its visible symbol, U+240A or U+240D, so it
// cannot split an entry. The expected lines are without the stamp, which is why the first begins
// with the colon that follows it.
void TestWindow::appendLogLines_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << ": hello" << QStringList{": hello"};
    QTest::newRow("CR LF splits") << ": a\r\nb\r\nc" << QStringList{": a", "b", "c"};
    QTest::newRow("lone LF stays inside") << ": a\nb" << QStringList{QStringLiteral(": a\u240Ab")};
    QTest::newRow("lone CR stays inside") << ": a\rb" << QStringList{QStringLiteral(": a\u240Db")};
    QTest::newRow("LF CR is no pair") << ": a\n\rb" << QStringList{QStringLiteral(": a\u240A\u240Db")};
}

void TestWindow::appendLogLines()
{
    QFETCH(QString, message);
    QFETCH(QStringList, lines);
    FormFixture f;
    f->Info->setFixedWidth(2000);   // no wrapping: this is about line ends only
    const QDateTime before = QDateTime::currentDateTime();
    f->AppendLog(message);
    const QDateTime after = QDateTime::currentDateTime();

    QStringList log = f->Info->lines().mid(6);
    QCOMPARE(log.size(), lines.size());
    static const QRegularExpression stamp(QStringLiteral("^(\\d\\d\\.\\d\\d\\.\\d{4} - \\d\\d:\\d\\d:\\d\\d)"));
    const auto m = stamp.match(log[0]);
    QVERIFY2(m.hasMatch(), qPrintable(log[0]));
    const QDateTime stamped = QDateTime::fromString(m.captured(1), QStringLiteral("dd.MM.yyyy - HH:mm:ss"));
    // The stamp has whole seconds only. An append at 12:00:00.700 reads back as 12:00:00, earlier
    // than the moment noted before it, so the milliseconds are taken off that bound. The upper
    // bound needs no such change, as cutting only makes the stamp earlier.
    QVERIFY(stamped >= before.addMSecs(-before.time().msec()) && stamped <= after);
    QCOMPARE(unstamped(log), lines);

    // The plain form adds no stamp, and the memo ends on an empty line after each append.
    f->AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
    // lines() leaves out the empty block at the end, so last() is the text just appended; text()
    // shows that block as the closing CR LF.
    QCOMPARE(f->Info->lines().last(), QStringLiteral("Verbunden! / Connected!"));
    QVERIFY(f->Info->text().endsWith(QStringLiteral("Verbunden! / Connected!\r\n")));
}

void TestWindow::digitFieldsTakeOnlyDigitsFromKeyboard()
{
    FormFixture f;
    // The field starts with 10, which would otherwise stand among the typed digits.
    f->TChatInterval->clear();
    QTest::keyClicks(f->TChatInterval, QStringLiteral("1a-2 3"));
    QCOMPARE(f->TChatInterval->text(), QStringLiteral("123"));

    // Pasted text is taken as it is; the conversion deals with it.
    QGuiApplication::clipboard()->setText(QStringLiteral("-5"));
    // Emptied first so that the pasted text does not join the initial 180.
    f->RestartInterval->clear();
    f->RestartInterval->paste();
    QCOMPARE(f->RestartInterval->text(), QStringLiteral("-5"));
}

void TestWindow::memoLinesAreDisplayedLines()
{
    FormFixture f;
    TMemo *memo = f->TChat;
    memo->setPlainText(QStringLiteral("first\n\nthird\n"));
    // The empty line in the middle counts, the empty block after the final line feed does not.
    QCOMPARE(memo->lines(), (QStringList{"first", "", "third"}));

    // A long line counts once per displayed line, and the pieces add up to the line.
    const QString words = QStringLiteral("word ").repeated(60).trimmed();
    memo->setPlainText(words);
    const QStringList wrapped = memo->lines();
    // Guards the checks that follow: if the text fitted on one line, they would pass without
    // testing any wrapping.
    QVERIFY(wrapped.size() > 2);
    // Joining with nothing works because the blank at each wrap stays with the piece before it.
    QCOMPARE(wrapped.join(QString()), words);
    // The same lines the editor shows for the block it has laid out.
    QTest::qWait(20);
    // A block's layout has no lines until it has been laid out, hence the turn of the event loop
    // just before. textStart() and textLength() are positions in the block's text, so mid() cuts
    // the same pieces out of words.
    const QTextLayout *shownLayout = memo->document()->firstBlock().layout();
    QCOMPARE(shownLayout->lineCount(), wrapped.size());
    for (int i = 0; i < shownLayout->lineCount(); ++i)
        QCOMPARE(words.mid(shownLayout->lineAt(i).textStart(), shownLayout->lineAt(i).textLength()), wrapped[i]);

    // Blocks scrolled far out of view are counted the same way.
    QString many;
    for (int i = 0; i < 300; ++i)
        many += QStringLiteral("line %1\n").arg(i);
    // The 300 short lines take one displayed line each, so the wrapped text starts at index 300.
    // lines() is asked at once, without letting the editor lay out or paint first.
    memo->setPlainText(many + words);
    const QStringList all = memo->lines();
    QCOMPARE(all.size(), 300 + wrapped.size());
    QCOMPARE(all.mid(300), wrapped);
}

void TestWindow::memoBatchesLinesInOrder()
{
    FormFixture f;
    TMemo *memo = f->Output;
    // Wide enough that nothing wraps, so displayed lines and blocks match in number.
    memo->setFixedWidth(2000);
    memo->appendLineSoon(QStringLiteral("one"));
    memo->appendLineSoon(QStringLiteral("two\r\nthree"));
    // An empty document has one block, so 1 means that neither waiting line has gone in.
    QCOMPARE(memo->blockCount(), 1);                 // not in the editor yet
    memo->appendLine(QStringLiteral("four"));        // an immediate append keeps the order
    memo->appendLineSoon(QStringLiteral("five\nsix"));
    // Six blocks are the five lines plus the empty one at the end. The lone line feed in the last
    // line does not make a block.
    QVERIFY(QTest::qWaitFor([memo] { return memo->blockCount() == 6; }, 1000));
    QCOMPARE(memo->lines(), (QStringList{"one", "two", "three", "four", QStringLiteral("five\u240Asix")}));

    // A burst far larger than a frame's slice is not the receive path's to pay for: it waits for the
    // frames, goes in over several edits, whole lines, in order.
    int edits = 0;
    // The third argument is the number of characters added, so edits that only remove text are not
    // counted.
    connect(memo->document(), &QTextDocument::contentsChange, memo, [&edits](int, int, int added) { edits += added > 0; });
    QStringList burst;
    // Each line is 107 characters, about 642,000 in all, and starts with its own number, so a
    // lost, doubled or swapped line shows in the final comparison.
    for (int i = 0; i < 6000; ++i)
        burst << QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(100, u'x');
    for (const QString &line : std::as_const(burst))
        memo->appendLineSoon(line);
    // No event loop has run since the first of these calls, so any edit counted here was made
    // inside appendLineSoon() itself.
    QCOMPARE(edits, 0);
    // The last block is the empty one, so the final line of the burst is in the block before it.
    QTRY_COMPARE_WITH_TIMEOUT(memo->document()->lastBlock().previous().text(), burst.constLast(), 20000);
    QVERIFY2(edits > 1, qPrintable(QString::number(edits)));
    QStringList held;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        held << b.text();
    // Blocks 0 to 4 hold the lines from the first half of the test. They must still be there, or
    // the burst would not start at index 5.
    QCOMPARE(held.mid(5, burst.size()), burst);
}

// The rows fit one rule: a stop is added when the last character sorts above the full stop,
// U+002E. The slash, U+002F, gets one; the hyphen, U+002D, the exclamation mark, the blank and the
// line feed do not. An empty message has no last character and stays empty.
void TestWindow::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a stop") << "Fehler" << "Fehler.";
    QTest::newRow("full stop stays") << "Fehler." << "Fehler.";
    QTest::newRow("exclamation stays") << "Fehler!" << "Fehler!";
    QTest::newRow("blank stays") << "Fehler " << "Fehler ";
    QTest::newRow("line end stays") << "Socket-Fehler # 10061Verbindung abgelehnt.\r\n"
                                    << "Socket-Fehler # 10061Verbindung abgelehnt.\r\n";
    QTest::newRow("slash is above the stop") << "a/" << "a/.";
    QTest::newRow("hyphen is below") << "a-" << "a-";
    QTest::newRow("empty stays empty") << "" << "";
}

void TestWindow::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorbox::standardText(message), shown);
}

// The title is the file name up to its first dot, with the first letter in upper case and the rest
// in lower case. Cutting at the last dot would give "My.tool" for the third row instead of "My".
void TestWindow::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("tool") << "/opt/korvane/KorvaneCon" << "Korvanecon";
    QTest::newRow("with extension") << "C:/Tools/KorvaneCon.exe" << "Korvanecon";
    QTest::newRow("cut at first dot") << "/x/My.Tool.bin" << "My";
    QTest::newRow("upper case") << "/x/ABC" << "Abc";
}

void TestWindow::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(errorbox::applicationTitle(path), title);
}

// An error raised in a click handler must end as one box and one log line, with the form still
// usable. The log is read through toPlainText() rather than lines(), so a long message is compared
// whole even if Info wraps it.
void TestWindow::handlerErrorShowsBoxAndToolGoesOn()
{
    FormFixture f;
    f->Server->setText(QStringLiteral("127.0.0.1"));
    f->Port->setText(QStringLiteral("abc"));
    QTest::mouseClick(f->Connect, Qt::LeftButton);

    QCOMPARE(f.recorder.boxes.size(), 1);
    const auto &box = f.recorder.boxes.first();
    QCOMPARE(box.kind, errorbox::Kind::Error);
    // Worked out from the running program's path, so the check does not depend on the name of the
    // test executable.
    QCOMPARE(box.title, errorbox::applicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(box.text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    // The line logged before the error stays; after it only the error.
    QCOMPARE(unstamped(f->Info->toPlainText().split(u'\n', Qt::SkipEmptyParts).mid(6)),
             (QStringList{": Verbinde mit dem Server ... / Connecting to Server ...", ": Fehler / Error: " + box.text}));

    // The window goes on handling clicks.
    f->Port->setText(QStringLiteral("65536"));
    // 65536 is a valid integer but one above the highest port, 65535, so this click reaches the
    // range check and gives a different message from the first.
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QCOMPARE(f.recorder.texts().last(), QStringLiteral("Fehler bei Bereichsprüfung."));
}

// The address is a plain number turned into a pointer to keep the text fixed: 0x4a3f10 is printed
// in upper case and padded to 16 digits. The first message has no final stop and gains one; the
// second already has one, which is not doubled.
void TestWindow::fallbackBoxText()
{
    const KError error(QStringLiteral("Datei /x/KorvaneCon.ini kann nicht geöffnet werden. Keine Berechtigung"), "EFOpenError");
    const QString text = errorbox::fallbackText(error, QStringLiteral("KorvaneCon"), reinterpret_cast<void *>(0x4a3f10));
    QCOMPARE(text, QStringLiteral("Exception EFOpenError in Modul KorvaneCon bei 00000000004A3F10.\n"
                                  "Datei /x/KorvaneCon.ini kann nicht geöffnet werden. Keine Berechtigung.\n"));
    const KError stopped(QStringLiteral("Schon ein Punkt."), "EFOpenError");
    QVERIFY(errorbox::fallbackText(stopped, QStringLiteral("K"), nullptr).endsWith(QStringLiteral("\nSchon ein Punkt.\n")));
}

// An unknown style gives false and one box and leaves the palette alone; a known one then applies
// without a further box. The palette is compared with the one found at the start, not with a fixed
// one, since an earlier test may have changed it.
void TestWindow::missingStyleIsReportedAndStartupGoesOn()
{
    BoxRecorder recorder;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const QPalette before = app->palette();
    QVERIFY(!applyStyle(*app, QStringLiteral("Granite")));
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].kind, errorbox::Kind::StyleMissing);
    QCOMPARE(recorder.boxes[0].text, QStringLiteral("Stil 'Granite' nicht gefunden"));
    QCOMPARE(app->palette(), before);

    QVERIFY(applyStyle(*app, QStringLiteral("Carbon")));
    // Lightness runs from 0 to 255, so below 80 means a dark window colour.
    QVERIFY(app->palette().color(QPalette::Window).lightness() < 80);
    QCOMPARE(recorder.boxes.size(), 1);
}

// Under the tool's own style every button's caption is shown whole at the default size.
void TestWindow::captionsFitTheirButtons()
{
    // Applied before the form is built, so that its buttons are created and measured under this
    // style.
    QVERIFY(applyStyle(*qApp, QStringLiteral("Carbon")));
    FormFixture f;
    for (QPushButton *button : f->findChildren<QPushButton *>()) {
        if (button->text().isEmpty())
            continue;
        // initFrom() copies the general state, such as rectangle, palette and font metrics, but
        // not the caption, which is set by hand.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The contents rectangle is what the style leaves for the label inside the button's frame
        // and margins, so it is narrower than the button where the style reserves such space.
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // Measured with the button's own font, which matters for a bold one such as
        // CMD_Saveandexit.
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(needed <= contents.width(), qPrintable(QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                                             .arg(button->objectName(), button->text())
                                                             .arg(needed).arg(contents.width())));
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
