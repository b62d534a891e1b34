/*
 * Follows a template from text selected in a memo, through the memo's context menu, to the bytes a
 * console simulator records, and checks how the list of templates is read from and written to the
 * settings file. The form tests prepare the settings, select text in a memo, open its menu with
 * withMemoMenu and pick out the submenu with templatesMenu. The tests against the simulator depend
 * on order: log in first, then read past what the record already holds, then trigger the entry, so
 * that the recorded bytes can be compared exactly.
 */
#include "app/Servers.h"
#include "common/PageLink.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"
#include "templates/TemplateDialog.h"
#include "templates/TemplateMenu.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

namespace {

const QString kSubmenu = QStringLiteral("Vorlagen / Templates");
// Items are numbered from 0 and a bar parts label from command. In the menu an entry reads "label:
// command" with the placeholders filled in, so Item0 with 10057 selected becomes "kick: kick
// 10057".
const QByteArray kTemplates = "[Templates]\r\n"
                              "Item0=kick|kick {sel}\r\n"
                              "Item1=pm|pm {sel} 'read the rules'\r\n"
                              "Item2=note|say 'seen: {line}'\r\n"
                              "Count=3\r\n";

// Opens the memo's context menu by the mouse or the keyboard, and hands it to `inside` while it is
// open; the menu is closed afterwards. False when no menu opened.
bool withMemoMenu(QPlainTextEdit *memo, bool keyboard, const std::function<void(QMenu *)> &inside)
{
    bool opened = false;
    // Queued before the menu is asked for: while an open menu runs its own event loop, nothing
    // below this point executes, and only a timer that is already pending can reach the menu.
    QTimer::singleShot(0, memo, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened = true;
        inside(menu);
        // A submenu may still be the popup on top, so that one is closed before the context menu
        // itself.
        if (QApplication::activePopupWidget())
            QApplication::activePopupWidget()->close();
        menu->close();
    });
    if (keyboard) {
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_F10, Qt::ShiftModifier);
    } else {
        // A scroll area takes its mouse events through the viewport, so the event goes there, with
        // the same point given in viewport and in screen coordinates. sendEvent is synchronous:
        // the handler has run by the time it returns.
        const QPoint at(20, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
        QApplication::sendEvent(memo->viewport(), &event);
    }
    return opened;
}

// Returns the first action that both owns a menu and has exactly the submenu's title, or null when
// there is none. The menu passed in must not be null.
QMenu *templatesMenu(QMenu *menu)
{
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == kSubmenu)
            return action->menu();
    return nullptr;
}

// Accepts null, so the result of templatesMenu can be passed straight in. An empty list therefore
// stands for a missing submenu as well as for one without entries.
QStringList entries(QMenu *menu)
{
    QStringList out;
    if (menu)
        for (QAction *action : menu->actions())
            out << action->text();
    return out;
}

// Selects the first occurrence of `text` in the memo; false when it is not there.
bool select(QPlainTextEdit *memo, const QString &text)
{
    // The search starts at the top of the document and ignores case, as no flag asks otherwise.
    // The cursor it returns already has the match selected, so setting it on the memo is enough.
    const QTextCursor found = memo->document()->find(text);
    if (found.isNull())
        return false;
    memo->setTextCursor(found);
    return true;
}

// Adds whatever the record has gained to `seen` until `until` occurs in it or the time is up. A
// timeout is not reported, so callers compare `seen` afterwards. Text left in `seen` from an
// earlier call counts as a match too; clear it first when the same bytes are expected again.
QByteArray readMore(QFile &record, QByteArray &seen, const QByteArray &until, int ms = 10000)
{
    runUntil([&] {
        seen += record.readAll();
        return seen.contains(until);
    }, ms);
    return seen;
}

} // namespace

class TestTemplateMenu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void onTheSelectionToTheConsole_data();
    void onTheSelectionToTheConsole();
    void nothingSelectedNothingOffered();
    void noSectionNoSubmenu();
    void editedListIsSaved();
    void brokenListIsLeftAsItIs();
    void theSelectionComesThroughTheLink();
    void toAllServersWhenThatIsOn_data();
    void toAllServersWhenThatIsOn();
};

void TestTemplateMenu::initTestCase()
{
    // A skip in initTestCase skips every test of the class, including those that need no
    // simulator.
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestTemplateMenu::onTheSelectionToTheConsole_data()
{
    QTest::addColumn<QString>("memo");        // where the operator selects
    QTest::addColumn<QString>("selection");   // what: a text the memo holds after "plys" and a chat line
    QTest::addColumn<bool>("keyboard");       // Shift+F10 instead of the mouse
    QTest::addColumn<QString>("entry");       // the entry chosen
    QTest::addColumn<QByteArray>("wire");     // what the console then receives

    QTest::newRow("an id in the players' table")
        << "Output" << "10057" << false << "kick: kick 10057" << QByteArray("kick 10057\r\n");
    QTest::newRow("by the keyboard") << "Output" << "10102" << true << "kick: kick 10102" << QByteArray("kick 10102\r\n");
    // Only the name is selected, yet {line} brings in the whole line of the memo, with the blanks
    // between its columns unchanged.
    QTest::newRow("the whole line") << "Output" << "Mira_V" << false
                                    << "note: say 'seen: 10057  Mira_V       Free Traders  Korvane Prime     58'"
                                    << QByteArray("say 'seen: 10057  Mira_V       Free Traders  Korvane Prime     58'\r\n");
    QTest::newRow("a name in the players' chat")
        << "UserChat" << "Rokas" << false << "pm: pm Rokas 'read the rules'" << QByteArray("pm Rokas 'read the rules'\r\n");
}

void TestTemplateMenu::onTheSelectionToTheConsole()
{
    QFETCH(QString, memo);
    QFETCH(QString, selection);
    QFETCH(bool, keyboard);
    QFETCH(QString, entry);
    QFETCH(QByteArray, wire);

    QTemporaryDir dir;
    // The simulator is told to record to this file, which is opened below for reading while the
    // simulator is still running.
    const QString recordPath = dir.filePath(QStringLiteral("wire"));
    ConsoleSim sim({QStringLiteral("--record"), recordPath, QStringLiteral("--chat-every"), QStringLiteral("50")});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(kTemplates));
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QByteArray seen;
    // Logged in once the players' chat comes.
    QVERIFY(runUntil([&] { return f->UserChat->toPlainText().contains(QStringLiteral("Rokas")); }, 20000));
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QVERIFY(runUntil([&] { return f->Output->toPlainText().contains(QStringLiteral("ThunderGoat")); }, 10000));
    readMore(record, seen, "plys\r\n");
    // The login and "plys" have been read by now. Dropping them here leaves only what the template
    // sends, which the exact comparison with `wire` relies on.
    seen.clear();

    TMemo *target = memo == QStringLiteral("Output") ? f->Output : f->UserChat;
    target->setHoldView(true);   // the chat goes on arriving: the selection stays where it is
    QVERIFY(select(target, selection));
    QStringList shown;
    QVERIFY(withMemoMenu(target, keyboard, [&](QMenu *menu) {
        QMenu *sub = templatesMenu(menu);
        shown = entries(sub);
        // Without a submenu the loop runs over an empty list, so the test fails at the check of
        // `shown` instead of dereferencing null.
        for (QAction *action : sub ? sub->actions() : QList<QAction *>())
            if (action->text() == entry)
                action->trigger();
    }));
    QVERIFY2(shown.contains(entry), qPrintable(shown.join(u'|')));
    // All three templates are offered, not just the one that is triggered.
    QCOMPARE(shown.size(), 3);
    readMore(record, seen, wire);
    // Equality rather than a search: a second command or a stray byte before or after the expected
    // one fails the test.
    QCOMPARE(seen, wire);
    // The log holds the command without its line end, so the last two bytes, CR and LF, are cut
    // off: "kick 10057\r\n" is looked up as "kick 10057".
    const QString sent = QString::fromUtf8(wire.chopped(2));
    QVERIFY2(logLines(f).contains(QStringLiteral(": Befehl gesendet / Command sent: ") + sent),
             qPrintable(logLines(f).join(u'\n')));
    // None of the three items starts with "!", so no entry may have raised a question box.
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestTemplateMenu::nothingSelectedNothingOffered()
{
    FormFixture f;
    QVERIFY(f.restartWith(kTemplates));
    f->Output->appendLine(QStringLiteral("Players online: 1"));
    // Two kinds of nothing: a bare cursor with no selection, and a selection that consists of one
    // blank.
    for (const QString &blank : {QString(), QStringLiteral(" ")}) {
        QTextCursor cursor(f->Output->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(blank);
        // The cursor stands behind the inserted blank; moving left with the anchor kept selects
        // just that blank.
        if (!blank.isEmpty())
            cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, blank.size());
        f->Output->setTextCursor(cursor);
        // Both variables start with values that the checks below reject, so they pass only if the
        // lambda has really looked at the menu.
        bool enabled = true;
        QStringList shown{QStringLiteral("none")};
        QVERIFY(withMemoMenu(f->Output, false, [&](QMenu *menu) {
            QMenu *sub = templatesMenu(menu);
            enabled = sub && sub->menuAction()->isEnabled();
            shown = entries(sub);
        }));
        QVERIFY(!enabled);
        QCOMPARE(shown, QStringList());
    }
}

void TestTemplateMenu::noSectionNoSubmenu()
{
    FormFixture f;
    // A usable selection is made first, so the missing submenu cannot be put down to nothing being
    // selected. The fixture is used as it comes, without giving it any templates.
    f->Output->appendLine(QStringLiteral("10057"));
    QVERIFY(select(f->Output, QStringLiteral("10057")));
    bool found = true;
    QVERIFY(withMemoMenu(f->Output, false, [&](QMenu *menu) { found = templatesMenu(menu) != nullptr; }));
    QVERIFY(!found);
}

void TestTemplateMenu::editedListIsSaved()
{
    FormFixture f;
    QVERIFY(f.restartWith(kTemplates));
    auto *menu = f->findChild<TTemplateMenu *>();
    QVERIFY(menu);
    QAction *edit = f->findChild<QAction *>(QStringLiteral("EditTemplates"));
    QVERIFY(edit);
    bool okWhileBad = true;
    // The dialog is modal and holds up trigger() until it closes, so the editing has to be queued
    // beforehand and runs inside the dialog's own event loop.
    QTimer::singleShot(0, &f.form(), [&] {
        auto *dialog = qobject_cast<TTemplateDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        QListWidget *rows = dialog->rows();
        // takeItem hands the item over to the caller, hence the delete. The rows move up, leaving
        // kick at 0 and note at 1.
        delete rows->takeItem(1);                                   // pm goes
        rows->item(0)->setText(QStringLiteral("!kick|kick {sel} 'cheating'"));   // kick asks now
        rows->addItem(QStringLiteral("no bar here"));
        // An item made from plain text is not editable by default, so the flag is added by hand.
        rows->item(rows->count() - 1)->setFlags(rows->item(rows->count() - 1)->flags() | Qt::ItemIsEditable);
        QPushButton *ok = dialog->buttons()->button(QDialogButtonBox::Ok);
        // Read while the last row still lacks its bar: one bad row must keep OK disabled.
        okWhileBad = ok->isEnabled();
        // Once the row is valid, OK has to be enabled again, because a click on a disabled button
        // does nothing and the dialog would stay open.
        rows->item(rows->count() - 1)->setText(QStringLiteral("ban|ban {sel}"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    edit->trigger();
    QVERIFY(!okWhileBad);
    // The leading "!" is not part of the label; it becomes the third field, true for kick alone.
    // The order is that of the rows in the dialog.
    const QList<templates::Template> expected{{"kick", "kick {sel} 'cheating'", true},
                                              {"note", "say 'seen: {line}'", false},
                                              {"ban", "ban {sel}", false}};
    QCOMPARE(menu->list(), expected);
    // The form is destroyed before the file is read, so the comparison sees what is left on disk.
    f.destroy();
    const QByteArray file = fileBytes(f.iniPath());
    // The items are numbered anew without a gap: note moves from Item2 to Item1 and ban takes
    // Item2.
    QVERIFY2(file.contains("[Templates]\r\nItem0=!kick|kick {sel} 'cheating'\r\nItem1=note|say 'seen: {line}'\r\n"
                           "Item2=ban|ban {sel}\r\nCount=3\r\n"),
             file.constData());
    // A new form on the same file must read back the same list, the question mark for kick
    // included.
    f.recreate();
    QCOMPARE(f->findChild<TTemplateMenu *>()->list(), expected);
}

void TestTemplateMenu::brokenListIsLeftAsItIs()
{
    FormFixture f;
    // Count is not a number, which makes the whole list unreadable, so even the well-formed Item0
    // is not offered. Compare the case at the end, where Count is valid and only the bad item is
    // left out.
    const QByteArray broken = "[Templates]\r\nItem0=kick|kick {sel}\r\nItem1=no bar\r\nCount=x\r\n";
    QVERIFY(f.restartWith(broken));
    auto *menu = f->findChild<TTemplateMenu *>();
    QVERIFY(menu);
    QVERIFY(menu->list().isEmpty());
    QVERIFY2(logLines(f).filter(QStringLiteral(": Vorlagen nicht gelesen / Templates not read: ")).size() == 1,
             qPrintable(logLines(f).join(u'\n')));
    // After a failed read the list refuses to be replaced. Saving a new one would overwrite
    // entries that the user could still repair by hand.
    QVERIFY(!menu->setList({{"ban", "ban {sel}", false}}));
    QVERIFY(menu->list().isEmpty());
    f.destroy();
    // The section must still be there byte for byte, even after the form has been closed.
    QVERIFY2(fileBytes(f.iniPath()).contains(broken), fileBytes(f.iniPath()).constData());

    // A readable list with an item that is no template: the others are offered, the log counts it.
    QVERIFY(f.restartWith("[Templates]\r\nItem0=kick|kick {sel}\r\nItem1=no bar\r\nCount=2\r\n"));
    QCOMPARE(f->findChild<TTemplateMenu *>()->list(), (QList<templates::Template>{{"kick", "kick {sel}", false}}));
    QVERIFY(logLines(f).contains(QStringLiteral(": Vorlagen übersprungen (ohne Name|Befehl) / Templates skipped (no label|command): 1")));
}

// The templates see no page and no memo: what is marked reaches them through the page's link alone.
void TestTemplateMenu::theSelectionComesThroughTheLink()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QVERIFY(writeFileBytes(path, kTemplates));
    // Declared in order of dependence: the link points to the store and the templates to the link.
    // Destruction runs the other way round, so none of them outlives what it points to.
    TSettingsStore store(path);
    PageLink::Hooks hooks;
    hooks.settings = &store;
    PageLink link(hooks);
    TTemplateMenu templates(&link);
    PageLink::Selection marked{QStringLiteral("Rokas"), QStringLiteral("[Chat] Rokas: hi all")};
    // The source captures `marked` by reference, so assigning to it later changes what the link
    // reports without setting a new source.
    link.setSelectionSource([&marked] { return marked; });

    QMenu menu;
    templates.addTo(&menu);
    QMenu *sub = templatesMenu(&menu);
    QVERIFY(sub && sub->menuAction()->isEnabled());
    QCOMPARE(entries(sub), (QStringList{"kick: kick Rokas", "pm: pm Rokas 'read the rules'",
                                        "note: say 'seen: [Chat] Rokas: hi all'"}));

    // The submenu reflects the selection at the time of addTo, so a fresh menu is built for the
    // now empty selection. The submenu is still added, but disabled.
    marked = {};
    QMenu empty;
    templates.addTo(&empty);
    QVERIFY(templatesMenu(&empty) && !templatesMenu(&empty)->menuAction()->isEnabled());
}

void TestTemplateMenu::toAllServersWhenThatIsOn_data()
{
    QTest::addColumn<bool>("toAll");
    QTest::newRow("on: every server") << true;
    QTest::newRow("off: this server alone") << false;
}

void TestTemplateMenu::toAllServersWhenThatIsOn()
{
    QFETCH(bool, toAll);
    QTemporaryDir dir;
    const QStringList records{dir.filePath(QStringLiteral("first")), dir.filePath(QStringLiteral("second"))};
    ConsoleSim first({QStringLiteral("--record"), records[0], QStringLiteral("--chat-every"), QStringLiteral("50")});
    ConsoleSim second({QStringLiteral("--record"), records[1], QStringLiteral("--chat-every"), QStringLiteral("50")});
    QVERIFY(first.started() && second.started());
    const QString ini = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    // Only the first server's settings hold templates. The empty file under servers/ makes the
    // second page, hence the count of 2 below.
    QVERIFY(writeFileBytes(ini, kTemplates));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("servers")));
    QVERIFY(writeFileBytes(dir.filePath(QStringLiteral("servers/Second.ini")), QByteArray()));
    // Created before the servers and destroyed after them, so that it covers their whole life.
    BoxRecorder recorder;
    // The process id in the name keeps two test runs at the same time apart.
    TServers servers(TServers::Options{ini, QStringLiteral("korvane-templates-%1").arg(QCoreApplication::applicationPid())});
    servers.show();
    QCOMPARE(servers.count(), 2);
    const QList<quint16> ports{first.port(), second.port()};
    for (int i = 0; i < 2; ++i) {
        TForm1 *page = servers.page(i);
        // The fields are filled in only after the page's password lookup has answered, so the two
        // cannot overlap.
        QVERIFY(runUntil([page] { return page->passwordLookupAnswered(); }, 15000));
        page->Server->setText(QStringLiteral("127.0.0.1"));
        page->Port->setText(QString::number(ports[i]));
        page->Pass->setText(QStringLiteral("korvane"));
        QTest::mouseClick(page->Connect, Qt::LeftButton);
        QVERIFY(runUntil([page] { return page->UserChat->toPlainText().contains(QStringLiteral("CHAT")); }, 20000));
    }
    servers.toAllServers()->setChecked(toAll);
    QList<QFile *> files;
    QByteArray seen[2];
    for (int i = 0; i < 2; ++i) {
        // The test object is the parent, so the files are still freed when a failed check returns
        // before qDeleteAll.
        files << new QFile(records[i], this);
        QVERIFY(files[i]->open(QIODevice::ReadOnly));
        files[i]->readAll();   // the logins
    }
    // The second server's page has no templates of its own: the first's go to both when asked to.
    QVERIFY(servers.page(1)->findChild<TTemplateMenu *>()->list().isEmpty());
    TForm1 *page = servers.page(0);
    page->Output->appendLine(QStringLiteral("10057  Mira_V"));
    page->Output->setHoldView(true);
    QVERIFY(select(page->Output, QStringLiteral("10057")));
    QVERIFY(withMemoMenu(page->Output, false, [&](QMenu *menu) {
        for (QAction *action : templatesMenu(menu)->actions())
            if (action->text() == QStringLiteral("kick: kick 10057"))
                action->trigger();
    }));
    readMore(*files[0], seen[0], "kick 10057\r\n");
    QCOMPARE(seen[0], QByteArray("kick 10057\r\n"));
    if (toAll)
        readMore(*files[1], seen[1], "kick 10057\r\n");
    else
        QTest::qWait(300);   // what should not come has had its chance
    // One last read after the wait, so that a command which arrived twice, or arrived although it
    // should not have, shows up in the comparison.
    seen[1] += files[1]->readAll();
    QCOMPARE(seen[1], toAll ? QByteArray("kick 10057\r\n") : QByteArray());
    // The first page logs the command in both rows, the second only when sending to all is on.
    // With it off, page 0 must have the entry and page 1 must not.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(logLines(*servers.page(i)).contains(QStringLiteral(": Befehl gesendet / Command sent: kick 10057")), i == 0 || toAll);
    qDeleteAll(files);
    QVERIFY(recorder.boxes.isEmpty());
}

QTEST_MAIN(TestTemplateMenu)
#include "tst_templatemenu.moc"
