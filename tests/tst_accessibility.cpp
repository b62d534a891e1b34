// Every control, the status bar included, as assistive technology reads it: role, name, and the
// update events it is told about.

#include "widgets/TStatusBar.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QTest>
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

int nameChanges(QObject *object)
{
    int n = 0;
    for (const auto &[o, type] : std::as_const(g_events))
        n += (o == object && type == QAccessible::NameChanged);
    return n;
}

QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

const QString kWaiting = QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ...");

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
    void statusBarNameIsOneBoundedLine();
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
    QTest::newRow("Status") << "Status" << QAccessible::StatusBar << kWaiting;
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
    QCOMPARE(accessibleName(f->Status), kWaiting);

    // A status line from the server, as the status bar shows it.
    const QString status = QStringLiteral("INFO: Playfields 4, players 12");
    console.send(status.toLatin1());
    QTRY_COMPARE(accessibleName(f->Status), status);
    QCOMPARE(f->Status->panelText(), status);
    QVERIFY(nameChanges(f->Status) >= 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(f->Status)->role(), QAccessible::StatusBar);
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
    QCOMPARE(nameChanges(bar), 1);
    QCOMPARE(accessibleName(bar), QStringLiteral("INFO: tick 1"));
    QTRY_COMPARE(accessibleName(bar), QStringLiteral("INFO: tick 2000"));
    QCOMPARE(nameChanges(bar), 2);

    // The same text again changes nothing; a new one is announced again.
    QTest::qWait(50);
    bar->setPanelText(QStringLiteral("INFO: tick 2000"));
    QTest::qWait(50);
    QCOMPARE(nameChanges(bar), 2);
    bar->setPanelText(QStringLiteral("INFO: done"));
    QCOMPARE(accessibleName(bar), QStringLiteral("INFO: done"));
    QCOMPARE(nameChanges(bar), 3);
}

void TestAccessibility::statusBarNameIsOneBoundedLine()
{
    FormFixture f;
    TStatusBar *bar = f->Status;
    QTest::qWait(50);

    // Control characters read as blanks, as they are drawn.
    bar->setPanelText(QStringLiteral("INFO: a\r\nb\tc"));
    QCOMPARE(accessibleName(bar), QStringLiteral("INFO: a  b c"));

    // A megabyte status line is announced by its beginning only.
    QTest::qWait(50);
    QString huge = QStringLiteral("INFO: ");
    while (huge.size() < 1'000'000)
        huge += QStringLiteral("0123456789");
    bar->setPanelText(huge);
    QCOMPARE(bar->panelText(), huge);
    const QString name = accessibleName(bar);
    QCOMPARE(name.size(), 32'768);   // as documented
    QVERIFY(huge.startsWith(name));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
