// Every list of items a settings section holds (AutoChat, alerts, schedules, templates, the console
// line's history) is written and read by one path: what a page saves comes back equal on the next run,
// the section's other keys stay as they were, an item that cannot be one line is refused, and a count
// that is no number keeps the section as it stands, the same way for every list.
#include "support/TestSupport.h"

#include "alerts/PageAlerts.h"
#include "app/Main.h"
#include "common/KError.h"
#include "common/PageLink.h"
#include "schedules/PageSchedule.h"
#include "schedules/ScheduleDialog.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"
#include "templates/TemplateDialog.h"
#include "templates/TemplateMenu.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>

namespace {

// Saves the list as the page's own part does when the operator saves it.
void saveThroughPage(FormFixture &f, const QString &kind, const QStringList &items)
{
    // AutoChat is saved from its memo, one item per line, through the handler of its save button.
    if (kind == u"AutoChat") {
        f->TChat->setPlainText(items.join(u'\n'));
        f->BitBtn1Click();
    } else if (kind == u"Alerts") {
        // The current events are passed back in, so the save changes the rules and leaves the
        // Events key with its old value.
        TPageAlerts *alerts = TPageAlerts::of(f->link());
        alerts->save(items, alerts->events());
    } else if (kind == u"Schedule") {
        f->link()->findChild<PageSchedule *>()->save(items, true);
    } else if (kind == u"Templates") {
        QList<templates::Template> list;
        for (const QString &item : items) {
            // The fallback splits at the first bar and keeps any later ones in the second part.
            // "k|kick {sel}\r\n[KorvaneConn]" becomes "k" and "kick {sel}\r\n[KorvaneConn]", so
            // the break reaches the save path and is refused there, not lost in this helper.
            const std::optional<templates::Template> t = templates::parseItem(item);
            // An item that is no template by its line break alone still goes to the store as one.
            list << t.value_or(templates::Template{item.section(u'|', 0, 0), item.section(u'|', 1), false});
        }
        f->findChild<TTemplateMenu *>()->setList(list);
    } else if (kind == u"History") {
        // The command line stores its history through the same call, at each command sent.
        f->link()->settings()->writeCountedList(kind, items);
    } else {
        // QFAIL records the failure and returns from this helper alone; the calling test carries
        // on.
        QFAIL("unknown list");
    }
}

// The list as the page's own part has it after a start.
QStringList readThroughPage(FormFixture &f, const QString &kind)
{
    if (kind == u"AutoChat")
        return f->TChat->lines();
    if (kind == u"Alerts")
        return TPageAlerts::of(f->link())->items();
    if (kind == u"Schedule")
        return f->link()->findChild<PageSchedule *>()->items();
    if (kind == u"Templates") {
        QStringList out;
        for (const templates::Template &t : f->findChild<TTemplateMenu *>()->list())
            out << templates::itemText(t);
        return out;
    }
    // A missing list and an empty one look the same here. roundTrip tells them apart by comparing
    // the optional itself.
    return f->link()->settings()->readCountedList(kind).value_or(QStringList());
}

// The list's section is put last in the file, so a test can take everything from its header to the
// end as that section.
QByteArray section(const QString &kind, const QByteArray &body)
{
    return "[KorvaneConn]\r\nServer=h\r\n[" + kind.toLatin1() + "]\r\n" + body;
}

// Every key=value of the section in the file, but the list's own.
QStringList otherKeys(const QByteArray &file, const QString &kind)
{
    // Entries stay in file order and repeated keys stay repeated, so comparing two results also
    // catches a moved or doubled key. Interval=5, Item0=x, Count=1, Rotate=1 gives "Interval=5"
    // and "Rotate=1".
    QStringList out;
    const TIniFile ini = TIniFile::parse(file);
    for (const TIniFile::Section &s : ini.sections()) {
        if (s.name.compare(kind, Qt::CaseInsensitive) != 0)
            continue;
        for (const TIniFile::Entry &e : s.entries)
            if (!e.key.startsWith(QStringLiteral("Item"), Qt::CaseInsensitive) && e.key.compare(u"Count", Qt::CaseInsensitive) != 0)
                out << e.key + u'=' + e.value;
    }
    return out;
}

// Three old items, so that a shorter new list must also remove the surplus: saving one item has to
// drop Item1 and Item2. roundTrip searches the file for "old " to find leftovers, so no new item
// may contain that text.
const QByteArray kOld = "Item0=old a\r\nItem1=old b\r\nItem2=old c\r\nCount=3\r\n";

} // namespace

// The tests that use the form start it on a prepared file, save through a page, destroy the form
// and then read the file, so anything written during shutdown is judged too. Two of them then
// recreate the form to see what a next start would show.
class TestItemLists : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void lineBreakRefused_data();
    void lineBreakRefused();
    void brokenCountKeepsTheSection_data();
    void brokenCountKeepsTheSection();
    void dialogsRefuseALineBreak();
};

void TestItemLists::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("others");   // keys the section holds beside the list
    QTest::addColumn<QStringList>("items");

    // The items carry characters that mean something in the file or in an item, such as =, [ ], ;
    // and |, along with text outside Latin-1. A row's other keys must hold at least one line
    // ending in CR LF, because roundTrip splits them there.
    QTest::newRow("AutoChat") << "AutoChat" << QByteArray("Interval=5\r\nRotate=1\r\n")
                              << QStringList{"Willkommen = welcome", "[rules] ; be nice", "äöü € 🚀", "x"};
    QTest::newRow("AutoChat, one") << "AutoChat" << QByteArray("Rotate=1\r\n") << QStringList{"only"};
    QTest::newRow("alerts") << "Alerts" << QByteArray("Events=disconnected\r\n")
                            << QStringList{"chat:admin", "output:/a=b|c/", "any:[warn] ;x", "any:Ünicode €"};
    QTest::newRow("schedules") << "Schedule" << QByteArray("Enabled=1\r\nGrace=5\r\n")
                               << QStringList{"05:00|saveandexit", "every 30 min|chat:a = b; [c]", "Fr,Sa 20:00|chat:Läuft €"};
    QTest::newRow("templates") << "Templates" << QByteArray("Note=mine\r\n")
                               << QStringList{"kick|kick {sel}", "!ban|ban {sel} = {line}", "ä|say €"};
    QTest::newRow("history") << "History" << QByteArray("Days=30\r\nMaxMiB=5\r\nDatabase=h.db\r\n")
                             << QStringList{"plys", "say a = b", "[x] ;y"};
    // Saving no items must still leave a readable list: the store has to return an empty list, not
    // an empty optional.
    QTest::newRow("history, none") << "History" << QByteArray("Days=30\r\n") << QStringList();
}

void TestItemLists::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, others);
    QFETCH(QStringList, items);

    FormFixture f;
    // The old list goes in after the first of the other keys. For "Interval=5\r\nRotate=1\r\n" the
    // break is at index 10, so 12 bytes go before the list and Rotate=1 follows it; keys on both
    // sides must survive the save.
    const QByteArray before = section(kind, others.left(others.indexOf("\r\n") + 2) + kOld
                                                + others.mid(others.indexOf("\r\n") + 2));
    QVERIFY(f.restartWith(before));
    QCOMPARE(f.recorder.texts(), QStringList());
    saveThroughPage(f, kind, items);
    f.destroy();

    const QByteArray after = fileBytes(f.iniPath());
    QCOMPARE(otherKeys(after, kind), otherKeys(before, kind));
    // A leftover item beyond the new Count would not show when the list is read back, so the raw
    // bytes are searched.
    QVERIFY2(!after.contains("old "), after.constData());
    {
        // The inner scope ends this store before the form is started again on the same file.
        TSettingsStore store(f.iniPath());
        QCOMPARE(store.readCountedList(kind), std::optional<QStringList>(items));
    }
    f.recreate();
    QCOMPARE(readThroughPage(f, kind), items);
    QCOMPARE(f.recorder.texts(), QStringList());
}

void TestItemLists::lineBreakRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("items");

    // AutoChat's lines are the memo's lines: none can hold a break.
    QTest::newRow("alerts, LF") << "Alerts" << QStringList{"chat:a", "chat:b\nCount=0"};
    // Written as it stands, the text after the break would become a second Item0 line, and with it
    // a job nobody entered as an item.
    QTest::newRow("schedules, LF") << "Schedule" << QStringList{"05:00|save", "05:00|save\nItem0=every 1 min|saveandexit"};
    QTest::newRow("schedules, CR") << "Schedule" << QStringList{"05:00|chat:a\rb"};
    // Here the second half would open a section header in the middle of the list.
    QTest::newRow("templates, CR LF") << "Templates" << QStringList{"k|kick {sel}\r\n[KorvaneConn]"};
    QTest::newRow("history, LF") << "History" << QStringList{"plys", "say a\nsaveandexit"};
}

void TestItemLists::lineBreakRefused()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, items);

    FormFixture f;
    // Each kind gets an old item in a form its page can read, since the size check below needs
    // exactly one item back.
    const QByteArray before = section(kind, "Item0=" + QByteArray(kind == u"Templates" ? "k|old" : kind == u"Schedule" ? "05:00|old"
                                                                                             : "chat:old")
                                                + "\r\nCount=1\r\n");
    QVERIFY(f.restartWith(before));
    const QStringList was = readThroughPage(f, kind);
    // Without this check, a page that read nothing both before and after would pass the final
    // comparison.
    QCOMPARE(was.size(), 1);
    if (kind == u"History") {
        // For History the helper calls the store directly, so the KError reaches the test. The
        // pages handle it themselves and leave a log line.
        QVERIFY_THROWS_EXCEPTION(KError, saveThroughPage(f, kind, items));
    } else {
        // Remembering the log's length keeps lines from the start out of the count; the save must
        // add exactly one refusal.
        const qsizetype logStart = logLines(f).size();
        saveThroughPage(f, kind, items);
        const QStringList said = logLines(f).mid(logStart).filter(QStringLiteral("not saved: [%1] Item").arg(kind));
        QVERIFY2(said.size() == 1 && said[0].endsWith(QStringLiteral(": Zeilenumbruch im Eintrag / line break in the item")),
                 qPrintable(logLines(f).join(u'\n')));
    }
    f.destroy();
    // The whole file is compared, so a refused save may not touch other sections either. The
    // expected bytes go through TIniFile first, which gives them the layout serialize() writes.
    QCOMPARE(fileBytes(f.iniPath()), TIniFile::parse(before).serialize());
    f.recreate();
    QCOMPARE(readThroughPage(f, kind), was);
}

void TestItemLists::brokenCountKeepsTheSection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("readLog");   // what the start logs; null: a box (AutoChat keeps its box)

    QTest::newRow("AutoChat") << "AutoChat" << QString();
    QTest::newRow("alerts") << "Alerts" << ": Alarmregeln nicht gelesen / Alert rules not read: [Alerts] Count: 'zwei' ist kein gültiger Integerwert";
    QTest::newRow("schedules") << "Schedule" << ": Zeitplan nicht lesbar / Schedule not readable: [Schedule] Count: 'zwei' ist kein gültiger Integerwert";
    QTest::newRow("templates") << "Templates" << ": Vorlagen nicht gelesen / Templates not read: [Templates] Count: 'zwei' ist kein gültiger Integerwert";
    QTest::newRow("history") << "History" << ": Befehlsverlauf nicht gelesen / Command history not read: [History] Count: 'zwei' ist kein gültiger Integerwert";
}

void TestItemLists::brokenCountKeepsTheSection()
{
    QFETCH(QString, kind);
    QFETCH(QString, readLog);

    FormFixture f;
    // One body serves all kinds: Item0 has the form of a schedule and Item1 that of a template.
    // The items are well formed, so the unreadable Count is what stops the list from loading.
    const QByteArray before = section(kind, "Enabled=0\r\nItem0=05:00|save\r\nItem1=k|kick {sel}\r\nCount=zwei\r\n");
    QVERIFY(f.restartWith(before));
    if (readLog.isNull()) {
        QCOMPARE(f.recorder.texts(), QStringList{QStringLiteral("'zwei' ist kein gültiger Integerwert.")});
    } else {
        QCOMPARE(f.recorder.texts(), QStringList());
        // contains() on a string list matches whole entries, so readLog must be the complete line
        // that unstamped() leaves, with its leading colon.
        QVERIFY2(unstamped(logLines(f)).contains(readLog), qPrintable(logLines(f).join(u'\n')));
    }
    if (kind != u"History")   // the store itself still refuses to read it
        QCOMPARE(readThroughPage(f, kind), QStringList());
    // The box from the start is dropped, so the check after the save sees just the one that the
    // save raises.
    f.recorder.boxes.clear();

    // Saving a new list is refused the same way: the count cannot say which items to drop.
    const QStringList fresh = kind == u"Schedule" ? QStringList{"06:00|save"}
                            : kind == u"Templates" ? QStringList{"n|new"} : QStringList{"chat:new"};
    if (kind == u"History") {
        QVERIFY_THROWS_EXCEPTION(KError, saveThroughPage(f, kind, fresh));
    } else {
        const qsizetype logStart = logLines(f).size();
        saveThroughPage(f, kind, fresh);
        if (readLog.isNull()) {
            QCOMPARE(f.recorder.texts(), QStringList{QStringLiteral("'zwei' ist kein gültiger Integerwert.")});
        } else {
            // The reason is the same as at the start, but the line is matched by its end, which
            // leaves room for the time stamp and the page's own words in front.
            const QString refused = QStringLiteral("not saved: [%1] Count: 'zwei' ist kein gültiger Integerwert").arg(kind);
            const QStringList after = logLines(f).mid(logStart);
            QVERIFY2(std::any_of(after.cbegin(), after.cend(), [&](const QString &l) { return l.endsWith(refused); }),
                     qPrintable(logLines(f).join(u'\n')));
        }
    }
    f.destroy();
    // The bytes from the section's header to the end must reappear unchanged, including the Count
    // that is no number. The [KorvaneConn] part before it is not compared.
    QVERIFY2(fileBytes(f.iniPath()).contains(before.mid(before.indexOf("[" + kind.toLatin1()))),
             fileBytes(f.iniPath()).constData());
}

// Where an item is entered, one that holds a line break is refused with the reason, before it can
// reach the file.
void TestItemLists::dialogsRefuseALineBreak()
{
    // Neither dialog is shown in this test; setting a text from code has to be enough to update
    // the Ok button and the message.
    ScheduleItemDialog entry(QStringLiteral("05:00|save"), nullptr);
    QVERIFY(entry.ok->isEnabled());
    entry.what->setText(QStringLiteral("chat:a\nsaveandexit"));
    QVERIFY(!entry.ok->isEnabled());
    QCOMPARE(entry.problem->text(), QStringLiteral("Zeilenumbruch im Eintrag / line break in the item"));
    // The same words with a blank in place of the break are accepted, which shows that the break
    // alone caused the refusal.
    entry.what->setText(QStringLiteral("chat:a saveandexit"));
    QVERIFY(entry.ok->isEnabled());

    TTemplateDialog templates({templates::Template{QStringLiteral("k"), QStringLiteral("kick {sel}"), false}},
                              QStringLiteral("Alpha"), nullptr);
    auto *rows = templates.findChild<QListWidget *>(QStringLiteral("TemplateRows"));
    auto *hint = templates.findChild<QLabel *>(QStringLiteral("TemplateHint"));
    QPushButton *ok = templates.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // findChild returns null when no child has that name and type, so the test stops here before
    // rows or hint is used.
    QVERIFY(rows && hint && ok);
    QVERIFY(ok->isEnabled());
    // CR LF is placed inside the row's command. The message counts rows from 1, so item(0) is
    // reported as row 1.
    rows->item(0)->setText(QStringLiteral("k|kick {sel}\r\nsaveandexit"));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(hint->text(), QStringLiteral("Zeilenumbruch in Zeile / Line break in row: 1"));
    // Restoring the text must also clear the hint, not just enable the button again.
    rows->item(0)->setText(QStringLiteral("k|kick {sel}"));
    QVERIFY(ok->isEnabled());
    QCOMPARE(hint->text(), QString());
}

// The form and the dialogs are widgets and need the QApplication that QTEST_MAIN sets up; the
// guiless variant would not do.
QTEST_MAIN(TestItemLists)
#include "tst_itemlists.moc"
