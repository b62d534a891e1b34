// Finding text in the memos and their fixed-width font entry, on the real window.
#include "widgets/TFindBar.h"
#include "widgets/TFoldedText.h"
#include "app/Style.h"
#include "widgets/TMemoMenu.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

namespace {

const QString kFixedEntry = QStringLiteral("Feste Zeichenbreite / Fixed-width font");

TFindBar *findBarOf(QPlainTextEdit *memo)
{
    return memo->findChild<TFindBar *>();
}

// The line the selected match stands in; -1 when none is selected.
int matchLine(const TFindBar *bar)
{
    return bar->currentMatch().hasSelection() ? bar->currentMatch().block().blockNumber() : -1;
}

bool searchEnded(const TFindBar *bar)
{
    return runUntil([bar] { return !bar->searching(); }, 20000);
}

// Lines holding a mark in the memo's view, the selected match left out.
QList<int> markedLines(QPlainTextEdit *memo, const QString &needle)
{
    QList<int> lines;
    const QList<QTextEdit::ExtraSelection> marks = memo->extraSelections();
    for (qsizetype i = 0; i + 1 < marks.size(); ++i) {
        if (marks[i].cursor.selectedText().compare(needle, Qt::CaseInsensitive) != 0)
            return {-1};   // a mark on something else
        lines << marks[i].cursor.block().blockNumber();
    }
    return lines;
}

// Right-clicks the memo and clicks the entry of its context menu; false when the menu lacked it.
bool clickMenuEntry(QPlainTextEdit *memo, const QString &entry, bool *checkedBefore = nullptr)
{
    bool found = false;
    QTimer::singleShot(0, memo, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() != entry)
                continue;
            found = true;
            if (checkedBefore)
                *checkedBefore = action->isChecked();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        }
        if (!found)
            menu->close();
    });
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
    QApplication::sendEvent(memo->viewport(), &event);
    return found;
}

bool fixedPitch(const QWidget *memo)
{
    return QFontInfo(memo->font()).fixedPitch();
}

} // namespace

class TestMemoTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void findStepsThroughMatches_data();
    void findStepsThroughMatches();
    void findFoldsCase_data();
    void findFoldsCase();
    void findGoesOnWhileTheMemoDropsItsOlderHalf();
    void fixedFontEntryIsRemembered();
    void holdViewKeepsTheViewPut_data();
    void holdViewKeepsTheViewPut();
};

void TestMemoTools::findStepsThroughMatches_data()
{
    QTest::addColumn<QString>("memoName");
    QTest::newRow("Output") << "Output";
    QTest::newRow("UserChat") << "UserChat";
    QTest::newRow("Info") << "Info";
}

void TestMemoTools::findStepsThroughMatches()
{
    QFETCH(QString, memoName);
    FormFixture f;
    auto *memo = f->findChild<TMemo *>(memoName);
    QVERIFY(memo);
    QStringList lines;
    for (int i = 0; i < 50; ++i)
        lines << QStringLiteral("line %1").arg(i);
    lines[2] = QStringLiteral("a Needle here");
    lines[4] = QStringLiteral("NEEDLE");
    lines[30] = QStringLiteral("two: needle, xneedlex");
    lines[45] = QStringLiteral("last nEeDlE");
    memo->setPlainText(lines.join(u'\n'));
    TFindBar *bar = findBarOf(memo);
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());

    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), bar);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), QStringLiteral("Suchen / Find"));
    // Over the memo's top right corner, beside its scroll bar.
    QVERIFY(bar->geometry().right() < memo->verticalScrollBar()->mapTo(memo, QPoint(0, 0)).x());
    QVERIFY(bar->geometry().right() > memo->width() - 40);
    QVERIFY(bar->geometry().top() < 10);

    // Typing selects as it goes, case-insensitive, from the top of the view.
    QTest::keyClicks(bar, QStringLiteral("nee"));
    QVERIFY(searchEnded(bar));
    QCOMPARE(matchLine(bar), 2);
    QTest::keyClicks(bar, QStringLiteral("dle"));
    QVERIFY(searchEnded(bar));
    QCOMPARE(matchLine(bar), 2);
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("Needle"));
    // The matches in view are marked, the one far below the view is not.
    QTRY_COMPARE(markedLines(memo, QStringLiteral("needle")), (QList<int>{2, 4}));

    // Enter and F3 go on, Shift goes back, both going round at the ends.
    const QList<std::pair<QKeyCombination, int>> steps{
        {Qt::Key_Return, 4},  {Qt::Key_F3, 30},   {Qt::Key_Enter, 30},
        {Qt::Key_F3, 45},     {Qt::Key_Return, 2},
        {Qt::ShiftModifier | Qt::Key_Return, 45}, {Qt::ShiftModifier | Qt::Key_F3, 30},
        {Qt::ShiftModifier | Qt::Key_F3, 30},     {Qt::ShiftModifier | Qt::Key_Return, 4},
    };
    QList<int> walked, expected;
    for (const auto &[key, line] : steps) {
        QTest::keyClick(bar, key.key(), key.keyboardModifiers());
        QVERIFY(searchEnded(bar));
        walked << matchLine(bar);
        expected << line;
    }
    QCOMPARE(walked, expected);
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("NEEDLE"));

    // Text that is nowhere: no selection, and the field says so.
    QTest::keyClick(bar, Qt::Key_Q);
    QVERIFY(searchEnded(bar));
    QCOMPARE(matchLine(bar), -1);
    QCOMPARE(bar->accessibleDescription(), QStringLiteral("Kein Treffer / No match"));
    QTest::keyClick(bar, Qt::Key_Backspace);
    QVERIFY(searchEnded(bar));
    QCOMPARE(matchLine(bar), 4);
    QCOMPARE(bar->accessibleDescription(), QString());

    // Esc closes it; the memo has the focus back and keeps the match selected, the marks go.
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), memo);
    QCOMPARE(memo->extraSelections().size(), 0);
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("NEEDLE"));

    // Opened again further down, it keeps the text and looks from the top of the view there.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    const int viewTop = memo->cursorForPosition(QPoint(0, 0)).block().blockNumber();
    QVERIFY(viewTop > 4);
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(bar->selectedText(), QStringLiteral("needle"));
    QVERIFY(searchEnded(bar));
    QCOMPARE(matchLine(bar), viewTop <= 30 ? 30 : 45);
}

void TestMemoTools::findFoldsCase_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("selected");   // empty: no match
    // Latin-1 needles are looked for in the memo's folded copy, others in the memo itself.
    QTest::newRow("ß is no ss") << "GRÜSSE AUS KÖLN" << "";
    QTest::newRow("umlauts in other case") << "grüße aus KÖLN" << "Grüße aus Köln";
    QTest::newRow("Greek") << "ΚΑΛΗΜΈΡΑ" << "καλημέρα";
    QTest::newRow("Greek, another word") << "ΚΑΛΗΝΎΧΤΑ" << "";
    QTest::newRow("sign that folds into ASCII") << "5 k" << QStringLiteral("5 \u212A");
    QTest::newRow("across a line end") << "Köln καλημέρα" << "";
}

void TestMemoTools::findFoldsCase()
{
    QFETCH(QString, needle);
    QFETCH(QString, selected);
    FormFixture f;
    f->Output->setPlainText(QStringLiteral("Grüße aus Köln\nκαλημέρα\n5 \u212A\n"));
    f->Output->setFocus();
    QTest::keyClick(f->Output, Qt::Key_F, Qt::ControlModifier);
    TFindBar *bar = findBarOf(f->Output);
    TFoldedText *copy = bar->findChild<TFoldedText *>();
    QVERIFY(runUntil([copy] { return copy->ready(); }, 10000));
    // As pasted, the whole needle at once.
    QGuiApplication::clipboard()->setText(needle);
    QTest::keyClick(bar, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(bar->text(), needle);
    QVERIFY(searchEnded(bar));
    QCOMPARE(bar->currentMatch().selectedText(), selected);
}

// Lines streamed into Output until it drops its older half, with the find field open on a match in
// that half and its folded copy made.
void TestMemoTools::findGoesOnWhileTheMemoDropsItsOlderHalf()
{
    FormFixture f;
    TMemo *memo = f->Output;
    int next = 0;
    // Every seventh line holds the needle.
    const auto stream = [&](int count) {
        QString chunk;
        for (int i = 0; i < count; ++i, ++next)
            chunk += QStringLiteral("row %1%2\r\n").arg(next).arg(next % 7 == 3 ? QStringLiteral(" needle") : QString());
        f->TelnetDataAvailable(chunk);
        memo->flushPending();
    };
    // Three quarters of the way to the memo's bound, taken whole by the folded copy when the field
    // opens.
    const int start = int(memo->bound().lines * 3 / 4);
    QVERIFY(start > 1000);
    stream(start);
    memo->verticalScrollBar()->setValue(0);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    TFindBar *bar = findBarOf(memo);
    QTest::keyClicks(bar, QStringLiteral("NEEDLE"));
    QVERIFY(searchEnded(bar));
    QTest::keyClick(bar, Qt::Key_Return);
    QVERIFY(searchEnded(bar));
    QCOMPARE(bar->currentMatch().block().text(), QStringLiteral("row 10 needle"));

    auto *copy = bar->findChild<TFoldedText *>();
    QVERIFY(runUntil([copy] { return copy->ready(); }, 10000));

    // Until the memo has dropped lines from its top; the field stays open all the while.
    int before = memo->blockCount();
    bool dropped = false;
    for (int round = 0; round < 400 && !dropped; ++round) {
        stream(5000);
        dropped = memo->blockCount() < before;
        before = memo->blockCount();
    }
    QVERIFY(dropped);
    QVERIFY(bar->isVisible());
    QVERIFY(!memo->document()->firstBlock().text().startsWith(QStringLiteral("row 10 ")));
    // The folded copy searched in has followed the drop as it came, without the event loop turning
    // (a copy made anew would need it): what it holds is the beginning of the memo's text now.
    const QByteArray memoText = TFoldedText::foldAll(memo->document()->toRawText());
    QVERIFY(!copy->text().isEmpty());
    QVERIFY(copy->text() == memoText.left(copy->text().size()));

    // The next match is the first one the memo still holds, the previous one from there its last.
    QTextDocument *doc = memo->document();
    const QTextCursor first = doc->find(QStringLiteral("needle"));
    const QTextCursor last = doc->find(QStringLiteral("needle"), doc->characterCount() - 1, QTextDocument::FindBackward);
    QTest::keyClick(bar, Qt::Key_F3);
    QVERIFY(searchEnded(bar));
    QCOMPARE(bar->currentMatch().block().text(), first.block().text());
    QTest::keyClick(bar, Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(searchEnded(bar));
    QCOMPARE(bar->currentMatch().block().text(), last.block().text());
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("needle"));
    // Searching has it take the lines appended since; the memo drops the rest of its older half
    // meanwhile, a step a turn, and the copy follows that too.
    QVERIFY(runUntil([&] { return copy->ready() && !memo->dropping(); }, 20000));
    QVERIFY(copy->text() == TFoldedText::foldAll(memo->document()->toRawText()));

    // Typing goes on as well, and the marks in view hold the needle and nothing else.
    QTest::keyClick(bar, Qt::Key_Backspace);
    QVERIFY(searchEnded(bar));
    QCOMPARE(bar->currentMatch().selectedText(), QStringLiteral("needl"));
    QTRY_VERIFY(markedLines(memo, QStringLiteral("needl")).size() >= 2);
    QVERIFY(!markedLines(memo, QStringLiteral("needl")).contains(-1));
}

void TestMemoTools::fixedFontEntryIsRemembered()
{
    FormFixture f;
    const int size = QFontInfo(f->Info->font()).pixelSize();
    QVERIFY(!fixedPitch(f->Output));

    bool checked = true;
    QVERIFY(clickMenuEntry(f->Output, kFixedEntry, &checked));
    QVERIFY(!checked);
    for (QWidget *memo : {f->Output, f->UserChat}) {
        QVERIFY(fixedPitch(memo));
        QCOMPARE(QFontInfo(memo->font()).pixelSize(), size);
    }
    QVERIFY(!fixedPitch(f->Info));
    QVERIFY(!clickMenuEntry(f->Info, kFixedEntry));   // the activity log keeps its font and menu
    QCOMPARE(f->ini->value("KorvaneConn", "FixedFont"), std::optional<QString>("1"));

    // The next run starts with it; turned off from the other memo, the window's font is back.
    f.recreate();
    QVERIFY(fixedPitch(f->Output) && fixedPitch(f->UserChat));
    QVERIFY(clickMenuEntry(f->UserChat, kFixedEntry, &checked));
    QVERIFY(checked);
    QVERIFY(!fixedPitch(f->Output) && !fixedPitch(f->UserChat));
    QCOMPARE(f->Output->font(), f->Info->font());
    f.recreate();
    QVERIFY(!fixedPitch(f->Output));
    QCOMPARE(f->ini->value("KorvaneConn", "FixedFont"), std::optional<QString>("0"));
}

void TestMemoTools::holdViewKeepsTheViewPut_data()
{
    findStepsThroughMatches_data();   // the same three memos
}

// Held, new lines leave the view where the operator scrolled it and are counted in the corner; let
// go (by the menu or Scroll Lock), the memo follows the end again. Each memo holds on its own.
void TestMemoTools::holdViewKeepsTheViewPut()
{
    QFETCH(QString, memoName);
    FormFixture f;
    auto *memo = f->findChild<TMemo *>(memoName);
    QVERIFY(memo);
    const auto add = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            memo->appendLine(QStringLiteral("line %1").arg(i));
    };
    add(0, 300);
    QScrollBar *bar = memo->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!memo->holdView());

    bool checked = true;
    QVERIFY(clickMenuEntry(memo, QStringLiteral("Ansicht anhalten / Hold view"), &checked));
    QVERIFY(!checked);
    QVERIFY(memo->holdView());
    bar->setValue(bar->maximum() / 3);
    const int held = bar->value();
    add(300, 40);
    QCOMPARE(bar->value(), held);
    QVERIFY(bar->maximum() > held);
    auto *marker = memo->viewport()->findChild<QLabel *>();
    QVERIFY(marker && marker->isVisible());
    QVERIFY2(marker->text().contains(QStringLiteral("40 neue Zeilen / new lines")), qPrintable(marker->text()));
    for (TMemo *other : f->findChildren<TMemo *>())
        if (other != memo)
            QVERIFY(!other->holdView());

    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_ScrollLock);
    QVERIFY(!memo->holdView());
    QVERIFY(!marker->isVisible());
    QCOMPARE(bar->value(), bar->maximum());
    add(340, 10);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(memo->toPlainText().endsWith(QStringLiteral("line 349\n")));

    // Scroll Lock holds it again, and the next run starts following the end.
    QTest::keyClick(memo, Qt::Key_ScrollLock);
    QVERIFY(memo->holdView());
    f.recreate();
    QVERIFY(!f->findChild<TMemo *>(memoName)->holdView());
}

QTEST_MAIN(TestMemoTools)
#include "tst_memotools.moc"
