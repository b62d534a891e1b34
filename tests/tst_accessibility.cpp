// Every control, the status bar included, as assistive technology reads it: role, name, and the
// update events it is told about.

#include "app/ServerWindow.h"
#include "players/PagePlayers.h"
#include "players/PlayersView.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include "app/Servers.h"
#include "settings/PasswordStore.h"
#include "widgets/TStatusBar.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QMenu>
#include <QTabBar>
#include <QToolButton>

#include <QAccessible>
#include <QTest>
#include <QMenu>
#include <QToolButton>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace {

// Every update event the window sends, as the platform's accessibility bridge would get it.
QList<std::pair<QObject *, QAccessible::Event>> g_events;

void recordEvent(QAccessibleEvent *event)
{
    g_events.append({event->object(), event->type()});
}

int changes(QObject *object, QAccessible::Event kind)
{
    int n = 0;
    for (const auto &[o, type] : std::as_const(g_events))
        n += (o == object && type == kind);
    return n;
}

int nameChanges(QObject *object)
{
    return changes(object, QAccessible::NameChanged);
}

int valueChanges(QObject *object)
{
    return changes(object, QAccessible::ValueChanged);
}

QString accessibleText(QObject *object, QAccessible::Text which)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

QString accessibleName(QObject *object)
{
    return accessibleText(object, QAccessible::Name);
}

// What the status bar says: its value; its name stays "Status".
QString statusValue(QObject *object)
{
    return accessibleText(object, QAccessible::Value);
}

const QString kWaiting = QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ...");

// Every interface a screen reader reaches by walking down from `top`.
void walk(QAccessibleInterface *top, QList<QAccessibleInterface *> &out)
{
    if (!top || out.size() > 5000)
        return;
    out << top;
    for (int i = 0; i < top->childCount(); ++i)
        walk(top->child(i), out);
}

QList<QAccessibleInterface *> tree(QObject *top)
{
    QList<QAccessibleInterface *> all;
    walk(QAccessible::queryAccessibleInterface(top), all);
    return all;
}

// A run of the tool with `servers` servers, each its own settings file, as main makes it.
class Run
{
public:
    explicit Run(int servers)
        : m_account(QStringLiteral("korvane-a11y-%1").arg(QCoreApplication::applicationPid()))
    {
        writeFileBytes(m_dir.filePath(QStringLiteral("KorvaneCon.ini")), "[KorvaneConn]\r\nTranscript=0\r\n");
        if (servers > 1)
            QDir(m_dir.path()).mkdir(QStringLiteral("servers"));
        for (int i = 1; i < servers; ++i)
            writeFileBytes(m_dir.filePath(QStringLiteral("servers/S%1.ini").arg(i)), "[KorvaneConn]\r\nTranscript=0\r\n");
        run = std::make_unique<TServers>(TServers::Options{m_dir.filePath(QStringLiteral("KorvaneCon.ini")), m_account});
        run->show();
    }
    ~Run()
    {
        run.reset();
        TPasswordStore(m_account, {}).clear();
    }
    BoxRecorder recorder;
    std::unique_ptr<TServers> run;

private:
    QTemporaryDir m_dir;
    QString m_account;
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { g_events.clear(); }
    void controlsHaveRolesAndNames_data();
    void controlsHaveRolesAndNames();
    void statusBarReadsTheServerStatus();
    void statusBarAnnouncesAtMostOnceAFrame();
    void statusBarValueIsOneBoundedLine();
    void treeShowsWhatIsSeen_data();
    void treeShowsWhatIsSeen();
    void selectedTabIsReported();
    void outputReadsAsShown();
    void countdownKeepsTheName();
    void playersReadAsATable();
};

void TestAccessibility::initTestCase()
{
    // As when a screen reader is running: events are only sent while accessibility is active.
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
    QAccessible::installUpdateHandler(recordEvent);
}

void TestAccessibility::cleanupTestCase()
{
    QAccessible::installUpdateHandler(nullptr);
}

void TestAccessibility::controlsHaveRolesAndNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    const auto edit = QAccessible::EditableText;
    const auto button = QAccessible::Button;
    // Edit fields are named by the label over them.
    QTest::newRow("Server") << "Server" << edit << "Server (IP || Name)";
    QTest::newRow("Port") << "Port" << edit << "Port";
    QTest::newRow("Pass") << "Pass" << edit << "Passwort / Password";
    QTest::newRow("TChatInterval") << "TChatInterval" << edit << "Intervall in Minuten / Minutes";
    QTest::newRow("RestartInterval") << "RestartInterval" << edit << "Intervall in Minuten / Minutes";
    QTest::newRow("Chat") << "Chat" << edit << "Chat-Zeile / Chat line";
    QTest::newRow("Output") << "Output" << edit << "Serverausgabe / Server output";
    QTest::newRow("Info") << "Info" << edit << "Aktivitätsprotokoll / Activity log";
    QTest::newRow("UserChat") << "UserChat" << edit << "Spieler-Chat / Player chat";
    QTest::newRow("TChat") << "TChat" << edit << "AutoChat-Zeilen / AutoChat lines";
    QTest::newRow("Command") << "Command" << edit << "Befehl / Command";
    QTest::newRow("Connect") << "Connect" << button << "Verbinden / Connect";
    QTest::newRow("CMD_Command") << "CMD_Command" << button << "Senden / Send";
    QTest::newRow("BitBtn1") << "BitBtn1" << button << "Einstellungen speichern / Save settings";
    QTest::newRow("CMD_Saveandexit") << "CMD_Saveandexit" << button
                                     << "Server speichern und beenden / Server save and exit";
    QTest::newRow("CMD_TChat") << "CMD_TChat" << button << "AutoChat: Starten / Start";
    QTest::newRow("GroupBox1") << "GroupBox1" << QAccessible::Grouping << "Server Kommandos / Server commands";
    QTest::newRow("Status") << "Status" << QAccessible::StatusBar << "Status";
}

void TestAccessibility::controlsHaveRolesAndNames()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    FormFixture f;
    auto *widget = f->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->state().invisible);

    // Reachable from the window, the way a screen reader walks the tree.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&f.form());
    QAccessibleInterface *up = iface;
    while (up && up->object() != &f.form())
        up = up->parent();
    QVERIFY(up == window);
    QVERIFY(iface->parent()->indexOfChild(iface) >= 0);
}

void TestAccessibility::statusBarReadsTheServerStatus()
{
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QCOMPARE(statusValue(f->Status), kWaiting);

    // A status line from the server, as the status bar shows it.
    const QString status = QStringLiteral("INFO: Playfields 4, players 12");
    console.send(status.toLatin1());
    QTRY_COMPARE(statusValue(f->Status), status);
    QCOMPARE(f->Status->panelText(), status);
    QVERIFY(valueChanges(f->Status) >= 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(f->Status)->role(), QAccessible::StatusBar);
    // Its name is what it is, not what it says: a screen reader's list of controls stays put.
    QCOMPARE(accessibleName(f->Status), QStringLiteral("Status"));
    QCOMPARE(nameChanges(f->Status), 0);
}

void TestAccessibility::statusBarAnnouncesAtMostOnceAFrame()
{
    FormFixture f;
    TStatusBar *bar = f->Status;
    QTest::qWait(50);   // the start-up text's frame is over
    g_events.clear();

    // A flood of status lines within one frame: the first is announced at once, the rest together
    // when the frame is over, with the newest text.
    for (int i = 1; i <= 2000; ++i)
        bar->setPanelText(QStringLiteral("INFO: tick %1").arg(i));
    QCOMPARE(valueChanges(bar), 1);
    QCOMPARE(statusValue(bar), QStringLiteral("INFO: tick 1"));
    QTRY_COMPARE(statusValue(bar), QStringLiteral("INFO: tick 2000"));
    QCOMPARE(valueChanges(bar), 2);

    // The same text again changes nothing; a new one is announced again.
    QTest::qWait(50);
    bar->setPanelText(QStringLiteral("INFO: tick 2000"));
    QTest::qWait(50);
    QCOMPARE(valueChanges(bar), 2);
    bar->setPanelText(QStringLiteral("INFO: done"));
    QCOMPARE(statusValue(bar), QStringLiteral("INFO: done"));
    QCOMPARE(valueChanges(bar), 3);
}

void TestAccessibility::statusBarValueIsOneBoundedLine()
{
    FormFixture f;
    TStatusBar *bar = f->Status;
    QTest::qWait(50);

    // Control characters read as blanks, as they are drawn.
    bar->setPanelText(QStringLiteral("INFO: a\r\nb\tc"));
    QCOMPARE(statusValue(bar), QStringLiteral("INFO: a  b c"));

    // A megabyte status line is announced by its beginning only.
    QTest::qWait(50);
    QString huge = QStringLiteral("INFO: ");
    while (huge.size() < 1'000'000)
        huge += QStringLiteral("0123456789");
    bar->setPanelText(huge);
    QCOMPARE(bar->panelText(), huge);
    const QString value = statusValue(bar);
    QCOMPARE(value.size(), 32'768);   // as documented
    QVERIFY(huge.startsWith(value));
}

void TestAccessibility::treeShowsWhatIsSeen_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<bool>("emptyExtras");   // the page's "Mehr / More" menu emptied first
    QTest::newRow("one server: no tab bar") << 1 << "ServerTabs" << false << false;
    QTest::newRow("one server: no add button") << 1 << "AddServer" << false << false;
    QTest::newRow("one server: no to-all toggle") << 1 << "ToAllServers" << false << false;
    QTest::newRow("one server: its page") << 1 << "Output" << true << false;
    QTest::newRow("two servers: the tab bar") << 2 << "ServerTabs" << true << false;
    QTest::newRow("two servers: the add button") << 2 << "AddServer" << true << false;
    QTest::newRow("two servers: the to-all toggle") << 2 << "ToAllServers" << true << false;
    QTest::newRow("a menu button with entries") << 1 << "Extras" << true << false;
    QTest::newRow("an empty menu button") << 1 << "Extras" << false << true;
}

void TestAccessibility::treeShowsWhatIsSeen()
{
    QFETCH(int, servers);
    QFETCH(QString, control);
    QFETCH(bool, inTree);
    QFETCH(bool, emptyExtras);
    Run r(servers);
    QVERIFY(QTest::qWaitForWindowExposed(r.run->window()));
    auto *widget = r.run->window()->findChild<QWidget *>(control);
    QVERIFY(widget);
    if (emptyExtras) {
        // The page's own entries (templates, the question) fill it; without any it hides.
        auto *button = qobject_cast<QToolButton *>(widget);
        QVERIFY(button && button->menu());
        button->menu()->clear();
        QVERIFY(runUntil([button] { return !button->isVisible(); }, 5000));
    }
    QTRY_COMPARE(widget->isVisible(), inTree);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QCOMPARE(tree(r.run->window()).contains(iface), inTree);
}

void TestAccessibility::selectedTabIsReported()
{
    Run r(3);
    QVERIFY(QTest::qWaitForWindowExposed(r.run->window()));
    auto *tabs = r.run->window()->findChild<QTabBar *>(QStringLiteral("ServerTabs"));
    QVERIFY(tabs);
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(tabs);
    QCOMPARE(bar->role(), QAccessible::PageTabList);
    QCOMPARE(bar->childCount(), 3);
    const auto selected = [bar] {
        QList<int> on;
        for (int i = 0; i < bar->childCount(); ++i)
            if (bar->child(i)->state().selected)
                on << i;
        return on;
    };
    const auto focused = [bar] {
        QList<int> on;
        for (int i = 0; i < bar->childCount(); ++i)
            if (bar->child(i)->state().focused)
                on << i;
        return on;
    };
    QCOMPARE(bar->child(1)->role(), QAccessible::PageTab);
    QVERIFY(bar->child(1)->text(QAccessible::Name).startsWith(QStringLiteral("S1: ")));
    QCOMPARE(selected(), QList<int>{0});
    // The focus is in a field of the page: no tab says it has it.
    r.run->page(0)->Server->setFocus();
    QTRY_VERIFY(r.run->page(0)->Server->hasFocus());
    QCOMPARE(focused(), QList<int>{});

    // Chosen as a screen reader chooses it.
    bar->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(tabs->currentIndex(), 2);
    QCOMPARE(selected(), QList<int>{2});
    tabs->setFocus();
    QTRY_VERIFY(tabs->hasFocus());
    QCOMPARE(focused(), QList<int>{2});
    QCOMPARE(bar->indexOfChild(bar->child(2)), 2);
}

void TestAccessibility::outputReadsAsShown()
{
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send(QByteArray("before\0after status ok\r\n", 25));
    QTRY_VERIFY(f->Output->toPlainText().contains(QStringLiteral("after")));
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(f->Output)->textInterface();
    QVERIFY(text);
    const QString read = text->text(0, text->characterCount());
    // What a person sees, NUL included as its mark, and nothing cut off at it.
    QCOMPARE(read, f->Output->toPlainText());
    QVERIFY(read.contains(QStringLiteral("before\u2400after status ok")));
    QVERIFY(!read.contains(QChar(0)));
}

void TestAccessibility::countdownKeepsTheName()
{
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nReconnect=1\r\n"));
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // Accepted once the connection has lasted a while without a prompt.
    QTRY_COMPARE_WITH_TIMEOUT(f->ConnState->property("state").toString(), QStringLiteral("connected"), 20000);
    g_events.clear();
    console.closeClient();
    QTRY_COMPARE(f->ConnState->property("state").toString(), QStringLiteral("waiting"));
    const QString name = accessibleName(f->ConnState);
    QCOMPARE(name, QStringLiteral("Neuer Versuch / Reconnecting"));
    const QString first = accessibleText(f->ConnState, QAccessible::Description);
    QVERIFY2(first.contains(QStringLiteral(" s / Reconnecting in ")), qPrintable(first));
    // The seconds count down in the description; the name stays.
    QTRY_VERIFY(accessibleText(f->ConnState, QAccessible::Description) != first);
    QCOMPARE(accessibleName(f->ConnState), name);
    QCOMPARE(nameChanges(f->ConnState), 1);
}

// The players view is a table to a screen reader: rows, columns with their headers, cells by name,
// and its controls named.
void TestAccessibility::playersReadAsATable()
{
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send("Players online: 2\r\n Id     Name         Faction       Playfield       Ping\r\n"
                 " 10013  Rokas        Free Traders  Korvane Prime     34\r\n"
                 " 10057  Mira V       Free Traders  Korvane Prime     58\r\n");
    TPagePlayers *players = TPagePlayers::of(f->link());
    QTRY_VERIFY(players->known());
    players->openView();
    auto *view = f->findChild<TPlayersView *>();
    QVERIFY(view);
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view->table);
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::Table);
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Spieler / Players"));
    QAccessibleTableInterface *cells = table->tableInterface();
    QVERIFY(cells);
    QCOMPARE(cells->rowCount(), 2);
    QCOMPARE(cells->columnCount(), 6);
    QCOMPARE(cells->columnDescription(1), QStringLiteral("Name"));
    QCOMPARE(cells->columnDescription(4), QStringLiteral("Ping"));
    // Sorted by name, as shown.
    QAccessibleInterface *cell = cells->cellAt(0, 1);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("Mira V"));
    QCOMPARE(accessibleName(view->filter), QStringLiteral("Filter"));
    QCOMPARE(accessibleName(view->refreshEvery), QStringLiteral("Automatisch alle / Refresh every"));
    QVERIFY(accessibleName(view->state).startsWith(QStringLiteral("2 Spieler / players")));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
