// The host of one page per server: the tab bar only with several, the state and unread chat on each
// tab, switching by keyboard, and the requests to add, rename and remove a server.

#include "app/ServerWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using State = TServerWindow::PageState;

// Picks the entry `text` of the context menu that opens next.
void pickMenuEntry(const QString &text, bool *enabled = nullptr)
{
    // The timer is queued before the menu exists and fires inside the event loop that the open
    // menu runs. Call this before the request that opens the menu, because that request does not
    // return until the menu has closed.
    QTimer::singleShot(0, [text, enabled] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With no popup open, `*enabled` keeps the caller's value, so a caller should start it at
        // the value its check would reject.
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() != text)
                continue;
            if (enabled)
                *enabled = action->isEnabled();
            if (action->isEnabled())
                action->trigger();
        }
        // Closing also when no entry matched or the entry was disabled ends the menu's event loop;
        // otherwise the test would hang in the request.
        menu->close();
    });
}

} // namespace

// Each test builds its own window on the stack, so no pages, states or signal counts carry over
// from one test or data row to the next.
class TestServerWindow : public QObject
{
    Q_OBJECT
private slots:
    void onePageIsTheWindowAlone();
    void tabsTellStateAndUnreadChat_data();
    void tabsTellStateAndUnreadChat();
    void keyboardSwitchesPages();
    void addRenameRemoveAreAsked();
    void removingShowsTheNeighbourBefore();
};

void TestServerWindow::onePageIsTheWindowAlone()
{
    TServerWindow w;
    auto *page = new QWidget;
    // The fixed size makes the window size below a proof that a lone page gets all the room: a tab
    // bar or margin would make the window larger than 889 x 588.
    page->setFixedSize(889, 588);
    w.addPage(page, "KorvaneCon");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.tabBar()->isVisible());
    QCOMPARE(page->pos(), QPoint(0, 0));
    QCOMPARE(w.size(), QSize(889, 588));

    // A second server brings the tab bar, and the page keeps its own coordinates below it.
    auto *second = new QWidget;
    second->setFixedSize(889, 588);
    w.addPage(second, "Nord");
    QTRY_VERIFY(w.tabBar()->isVisible());
    // `mapTo` measures from the window's corner, so the page has moved down by the bar's height,
    // while `pos()` is relative to its direct parent and stays at 0, 0. The retry gives the layout
    // time to settle.
    QTRY_COMPARE(page->mapTo(&w, QPoint(0, 0)).y(), w.tabBar()->height());
    QCOMPARE(page->pos(), QPoint(0, 0));
    QCOMPARE(page->accessibleName(), QStringLiteral("KorvaneCon"));
    QCOMPARE(second->accessibleName(), QStringLiteral("Nord"));
    QCOMPARE(w.findChild<QToolButton *>("AddServer")->accessibleName(), QStringLiteral("Server hinzufügen / Add server"));

    // `removePage` hands the page back without deleting it, so the caller deletes it, and does so
    // only after the window has let go of it.
    w.removePage(second);
    delete second;
    QTRY_VERIFY(!w.tabBar()->isVisible());
}

void TestServerWindow::tabsTellStateAndUnreadChat_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("words");
    QTest::newRow("disconnected") << int(State::Disconnected) << "Getrennt / Disconnected";
    QTest::newRow("connecting") << int(State::Connecting) << "Verbinde … / Connecting";
    QTest::newRow("logging in") << int(State::LoggingIn) << "Anmeldung … / Logging in";
    QTest::newRow("connected") << int(State::Connected) << "Verbunden / Connected";
    QTest::newRow("reconnecting") << int(State::Reconnecting) << "Neuer Versuch / Reconnecting";
    QTest::newRow("gave up") << int(State::GaveUp) << "Aufgegeben / Gave up";
}

void TestServerWindow::tabsTellStateAndUnreadChat()
{
    QFETCH(int, state);
    QFETCH(QString, words);
    TServerWindow w;
    auto *a = new QWidget, *b = new QWidget;
    w.addPage(a, "Alpha");
    w.addPage(b, "Beta");
    // Alpha, added first, is the page shown, so Beta at index 1 is tested as a background tab.
    w.setPageState(b, State(state));
    QTabBar *tabs = w.tabBar();
    QCOMPARE(tabs->tabToolTip(1), "Beta: " + words);
    QCOMPARE(tabs->accessibleTabName(1), "Beta: " + words);
    // The tab text is a sign, a space and the name. Cutting at the first space below yields the
    // sign alone.
    QVERIFY(tabs->tabText(1).endsWith(" Beta"));
    // Each state its own sign, not only its colour.
    const QString sign = tabs->tabText(1).section(u' ', 0, 0);
    QVERIFY(!sign.isEmpty());
    // The disconnected row is left out, as its sign would be compared with itself.
    if (State(state) != State::Disconnected) {
        w.setPageState(b, State::Disconnected);
        QVERIFY(tabs->tabText(1).section(u' ', 0, 0) != sign || State(state) == State::Disconnected);
        // `QColor()` is what a tab without a text colour of its own returns, so this proves that
        // one was set.
        QVERIFY(tabs->tabTextColor(1) != QColor());
        // The row's state has to be back in place, because the accessible names checked below
        // contain its words.
        w.setPageState(b, State(state));
    }

    // Chat on the page not shown marks it until it is shown; on the shown page it marks nothing.
    w.noteChat(a);
    QVERIFY(!w.hasUnreadChat(a));
    w.noteChat(b);
    QVERIFY(w.hasUnreadChat(b));
    QVERIFY(tabs->accessibleTabName(1).endsWith("neue Chatzeilen / new chat lines"));
    QVERIFY(tabs->tabText(1) != tabs->tabText(0));
    w.setCurrentPage(b);
    QVERIFY(!w.hasUnreadChat(b));
    QCOMPARE(tabs->accessibleTabName(1), "Beta: " + words);
}

void TestServerWindow::keyboardSwitchesPages()
{
    TServerWindow w;
    QList<QLineEdit *> fields;
    for (const char *name : {"a", "b", "c"}) {
        auto *page = new QLineEdit;   // keys typed into a page's field switch pages too
        fields << page;
        w.addPage(page, QString::fromLatin1(name));
    }
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    fields[0]->setFocus();
    // Created after the pages were added, so the count at the end covers just the switches made by
    // keys.
    QSignalSpy shown(&w, &TServerWindow::currentPageChanged);

    QTest::keyClick(fields[0], Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(w.currentPage(), fields[1]);
    // Two steps from the second of three pages: index 1 to 2, then 2 to 0.
    QTest::keyClick(w.currentPage(), Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(w.currentPage(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(w.currentPage(), fields[0]);   // round from the last to the first
    QTest::keyClick(w.currentPage(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(w.currentPage(), fields[2]);
    QTest::keyClick(w.currentPage(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(w.currentPage(), fields[1]);
    QTest::keyClick(w.currentPage(), Qt::Key_9, Qt::ControlModifier);   // no ninth page: stays
    QCOMPARE(w.currentPage(), fields[1]);
    // Three times Page Down, one Page Up and Ctrl+2 make five; Ctrl+9 changes nothing and so emits
    // nothing.
    QCOMPARE(shown.size(), 5);
    QCOMPARE(fields[1]->text(), QString());   // nothing typed into the field on the way
}

void TestServerWindow::addRenameRemoveAreAsked()
{
    TServerWindow w;
    auto *first = new QWidget, *second = new QWidget;
    w.addPage(first, "KorvaneCon");
    w.addPage(second, "Nord");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy add(&w, &TServerWindow::addRequested);
    QSignalSpy rename(&w, &TServerWindow::renameRequested);
    QSignalSpy remove(&w, &TServerWindow::removeRequested);

    QTest::mouseClick(w.findChild<QToolButton *>("AddServer"), Qt::LeftButton);
    QCOMPARE(add.size(), 1);
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(add.size(), 2);

    QTabBar *tabs = w.tabBar();
    // In the tab bar's own coordinates, as the context menu signal expects. It stays valid for the
    // requests below because they only ask: the window itself renames or removes nothing.
    const QPoint onSecond = tabs->tabRect(1).center();
    pickMenuEntry("Umbenennen / Rename");
    // Emitted directly in place of a right click. The spy can be read on the next line because the
    // menu has already closed by then.
    emit tabs->customContextMenuRequested(onSecond);
    QCOMPARE(rename.size(), 1);
    QCOMPARE(rename.first().first().value<QWidget *>(), second);
    pickMenuEntry("Entfernen / Remove");
    emit tabs->customContextMenuRequested(onSecond);
    QCOMPARE(remove.size(), 1);
    QCOMPARE(remove.first().first().value<QWidget *>(), second);
    pickMenuEntry("Server hinzufügen / Add server");
    emit tabs->customContextMenuRequested(onSecond);
    // The third request, after the button and Ctrl+T: all three ways end in the same signal.
    QCOMPARE(add.size(), 3);

    // The first server is the tool's own settings file: neither renamed nor removed.
    bool enabled = true;
    // Starting from true, `enabled` turns false only if the menu opened and the entry was found
    // disabled.
    pickMenuEntry("Entfernen / Remove", &enabled);
    emit tabs->customContextMenuRequested(tabs->tabRect(0).center());
    QVERIFY(!enabled);
    QCOMPARE(remove.size(), 1);

    // The rename itself happens here, on the caller's order, and has to reach both the tab text,
    // behind its sign, and the page's accessible name.
    w.renamePage(second, "Süd");
    QVERIFY(tabs->tabText(1).endsWith(" Süd"));
    QCOMPARE(second->accessibleName(), QStringLiteral("Süd"));
}

void TestServerWindow::removingShowsTheNeighbourBefore()
{
    TServerWindow w;
    QList<QWidget *> pages{new QWidget, new QWidget, new QWidget};
    for (int i = 0; i < pages.size(); ++i)
        w.addPage(pages[i], QString::number(i));
    w.setCurrentPage(pages[2]);
    w.removePage(pages[2]);
    delete pages[2];
    // Index 2 was shown and is gone, so the page before it, index 1, takes over.
    QCOMPARE(w.currentPage(), pages[1]);
    QCOMPARE(w.count(), 2);
    w.setCurrentPage(pages[0]);
    w.removePage(pages[0]);
    delete pages[0];
    // Index 0 has no page before it, so the one that follows is shown instead.
    QCOMPARE(w.currentPage(), pages[1]);
    QCOMPARE(w.tabBar()->count(), 1);
}

QTEST_MAIN(TestServerWindow)
#include "tst_serverwindow.moc"
