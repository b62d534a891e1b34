// Alerts as the operator gets them: a real notification service on the test's own session bus records
// what the tool shows on the desktop, and clicks it.
#include "alerts/AlertCenter.h"
#include "alerts/AlertsDialog.h"
#include "alerts/DesktopNotifier.h"
#include "alerts/PageAlerts.h"
#include "app/ServerWindow.h"
#include "app/Servers.h"
#include "app/Style.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

namespace {

int g_runs = 0;

// The desktop's notification service, as small as will do: it owns the service's name on the session
// bus (a connection of its own, so calls go through the bus as from any desktop), records every
// notification and can click one.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Note
    {
        uint id = 0;
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    NotificationService() : m_name(QStringLiteral("notification-service-%1").arg(++g_runs)) {}
    ~NotificationService() override
    {
        if (m_bus.isConnected()) {
            m_bus.unregisterService(QString::fromLatin1(TDesktopNotifier::kService));
            m_bus.unregisterObject(QString::fromLatin1(TDesktopNotifier::kPath));
        }
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool start()
    {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        return m_bus.isConnected()
               && m_bus.registerObject(QString::fromLatin1(TDesktopNotifier::kPath), this,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
               && m_bus.registerService(QString::fromLatin1(TDesktopNotifier::kService));
    }
    void click(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }
    QList<Note> notes;

public slots:
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        notes << Note{uint(notes.size() + 1), app, summary, body, actions, hints};
        return uint(notes.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_name;
    QDBusConnection m_bus{QString()};
};

// The tool's window on a settings file of its own, with a page per server.
class Run
{
public:
    explicit Run(const QByteArray &first)
        : m_account(QStringLiteral("korvane-alerts-%1-%2").arg(QCoreApplication::applicationPid()).arg(++g_runs))
    {
        writeFileBytes(iniPath(), first);
        start();
    }
    void start()
    {
        m_run = std::make_unique<TServers>(TServers::Options{iniPath(), m_account});
        m_run->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_run->window()));
        for (int i = 0; i < m_run->count(); ++i)
            QVERIFY(runUntil([form = m_run->page(i)] { return form->passwordLookupAnswered(); }, 15000));
    }
    void end() { m_run.reset(); }
    TServers *operator->() { return m_run.get(); }
    QString iniPath() const { return m_dir.filePath(QStringLiteral("KorvaneCon.ini")); }
    bool connect(int page, quint16 port, const QString &password = QStringLiteral("korvane"))
    {
        TForm1 *form = m_run->page(page);
        form->Server->setText(QStringLiteral("127.0.0.1"));
        form->Port->setText(QString::number(port));
        form->Pass->setText(password);
        // The page may be behind another one: its button still takes the click.
        form->Connect->click();
        return runUntil([form] { return form->IsConnected(); }, 15000);
    }
    BoxRecorder recorder;

private:
    QTemporaryDir m_dir;
    QString m_account;
    std::unique_ptr<TServers> m_run;
};

QStringList alertLines(TForm1 *form)
{
    QStringList out;
    for (const QString &line : logLines(*form))
        if (line.startsWith(QStringLiteral(": Alarm / Alert: ")))
            out << line;
    return out;
}

QAction *menuAction(TForm1 *form, const QString &name)
{
    for (QAction *action : form->link()->extrasMenu()->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

const QString kLost = QStringLiteral("Verbindung verloren / Connection lost");

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void chatAndDropReachTheDesktop();
    void floodGivesOneNotificationAndTheCount();
    void mutedKeepsLogAndMarkSendsNothing_data();
    void mutedKeepsLogAndMarkSendsNothing();
    void withoutServiceLogAndMarkStill();
    void passwordNeverInAnAlert();
    void dialogEditsTheRules();
    void clickTakenOnlyFromTheService();
    void silentServerAlertsWhenAsked();
    void shownWindowKeepsItsState_data();
    void shownWindowKeepsItsState();
};

void TestAlerts::initTestCase()
{
    initKorvaneResources();
    applyStyle(*qApp, QStringLiteral("Carbon"));
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: run the tests through scripts/with-keyring.sh");
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestAlerts::chatAndDropReachTheDesktop()
{
    NotificationService service;
    QVERIFY(service.start());
    ReturningSim sim({QStringLiteral("--chat-every"), QStringLiteral("200")});
    QVERIFY(sim.port());
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=chat:/CHAT: \\w+:/\r\nCount=1\r\n");
    // The operator works on another server's page meanwhile.
    QCOMPARE(run->addServer(QStringLiteral("Beta")), QString());
    TForm1 *page = run->page(0);
    TForm1 *beta = run->page(QStringLiteral("Beta"));
    QVERIFY(page && beta);
    QCOMPARE(run->window()->currentPage(), beta);
    QVERIFY(run.connect(0, sim.port()));

    QVERIFY(runUntil([&] { return !service.notes.isEmpty(); }, 15000));
    const NotificationService::Note chat = service.notes.first();
    QCOMPARE(chat.app, QStringLiteral("Korvane Server Tool"));
    QCOMPARE(chat.summary, QStringLiteral("KorvaneCon (127.0.0.1:%1)").arg(sim.port()));
    QVERIFY2(chat.body.startsWith(QStringLiteral("Global CHAT: ")), qPrintable(chat.body));
    QVERIFY(chat.actions.contains(QStringLiteral("default")));
    QVERIFY(runUntil([&] { return blockTexts(page->UserChat).contains(chat.body); }, 5000));
    QCOMPARE(alertLines(page).value(0), QStringLiteral(": Alarm / Alert: chat:/CHAT: \\w+:/: ") + chat.body);
    QVERIFY(run->window()->hasAlert(page));
    QVERIFY(run->window()->tabBar()->tabToolTip(0).endsWith(QStringLiteral("Alarm / alert")));
    QVERIFY(!run->window()->hasAlert(beta));

    // The server drops.
    const qsizetype before = service.notes.size();
    sim.kill();
    QVERIFY(runUntil([&] {
        return std::any_of(service.notes.begin() + before, service.notes.end(),
                           [](const auto &n) { return n.body == kLost; });
    }, 15000));
    const auto lost = *std::find_if(service.notes.begin(), service.notes.end(), [](const auto &n) { return n.body == kLost; });
    QCOMPARE(lost.summary, chat.summary);
    QCOMPARE(lost.hints.value(QStringLiteral("urgency")).toInt(), 2);
    // The log has the lost connection in its own words, once.
    QCOMPARE(alertLines(page).filter(kLost), QStringList{});
    QCOMPARE(run->window()->currentPage(), beta);

    // Unseen while the operator looks at another page: the tray counts them and names the worst state.
    const int unseen = run->alerts()->unseen();
    QVERIFY(unseen >= 2);
    QVERIFY2(run->alerts()->trayText().contains(QString::number(unseen) + QStringLiteral(" ungesehene Alarme / unseen alerts")),
             qPrintable(run->alerts()->trayText()));
    QVERIFY2(run->alerts()->trayText().contains(QStringLiteral("Getrennt / Disconnected: KorvaneCon, Beta")),
             qPrintable(run->alerts()->trayText()));

    // Clicking the notification lands on its server's page, and its mark goes.
    service.click(chat.id);
    QVERIFY(runUntil([&] { return run->window()->currentPage() == page; }, 5000));
    QVERIFY(!run->window()->hasAlert(page));
    QCOMPARE(run->alerts()->unseen(), 0);
}

void TestAlerts::floodGivesOneNotificationAndTheCount()
{
    NotificationService service;
    QVERIFY(service.start());
    FakeConsole console;
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=chat:admin\r\nCount=1\r\n");
    TForm1 *page = run->page(0);
    QSignalSpy alerted(TPageAlerts::of(page->link()), &TPageAlerts::alerted);
    QVERIFY(run.connect(0, console.port(), QString()));
    QVERIFY(console.waitForClient());
    // Forty calls for an admin, one chunk each, and chatter between them that no rule takes.
    for (int i = 1; i <= 40; ++i) {
        console.send(QByteArray("Global CHAT: Ann: admin please ") + QByteArray::number(i) + "\r\n");
        console.send("Global CHAT: Bob: hello\r\n");
    }
    QVERIFY(runUntil([&] { return blockTexts(page->UserChat).size() == 80; }, 15000));
    QVERIFY(runUntil([&] { return service.notes.size() == 1; }, 5000));
    QCOMPARE(alerted.size(), 1);
    QCOMPARE(service.notes[0].body, QStringLiteral("Global CHAT: Ann: admin please 1"));
    // The rest come as one, when the rule's ten seconds are over.
    QVERIFY(runUntil([&] { return service.notes.size() == 2; }, 30000));
    QCOMPARE(service.notes[1].body, QStringLiteral("Global CHAT: Ann: admin please 40\n"
                                                   "\u2026 und 38 weitere / \u2026 and 38 more"));
    QCOMPARE(alertLines(page),
             (QStringList{QStringLiteral(": Alarm / Alert: chat:admin: Global CHAT: Ann: admin please 1"),
                          QStringLiteral(": Alarm / Alert: chat:admin: Global CHAT: Ann: admin please 40 "
                                         "\u2026 und 38 weitere / \u2026 and 38 more")}));
    QCOMPARE(alerted.size(), 2);
    // A single page counts its alerts as unseen while the window is not the active one.
    QCOMPARE(run->alerts()->unseen(), run->window()->isActiveWindow() ? 0 : 2);
}

void TestAlerts::mutedKeepsLogAndMarkSendsNothing_data()
{
    QTest::addColumn<QByteArray>("window");   // the first file's [Window] section as it was
    QTest::addColumn<bool>("mutedAtStart");
    QTest::addColumn<bool>("toggle");         // the operator flips the switch before the alert
    QTest::newRow("absent: alerts go out") << QByteArray() << false << false;
    QTest::newRow("remembered muted") << QByteArray("[Window]\r\nMuteAlerts=1\r\n") << true << false;
    QTest::newRow("muted by the operator") << QByteArray() << false << true;
    QTest::newRow("unmuted by the operator") << QByteArray("[Window]\r\nMuteAlerts=1\r\n") << true << true;
}

void TestAlerts::mutedKeepsLogAndMarkSendsNothing()
{
    QFETCH(QByteArray, window);
    QFETCH(bool, mutedAtStart);
    QFETCH(bool, toggle);
    NotificationService service;
    QVERIFY(service.start());
    FakeConsole console;
    Run run("[KorvaneConn]\r\n" + window + "[Alerts]\r\nItem0=output:first\r\nItem1=output:second\r\nCount=2\r\n");
    QCOMPARE(run->alerts()->muted(), mutedAtStart);
    QCOMPARE(run->addServer(QStringLiteral("Beta")), QString());
    TForm1 *page = run->page(0);
    QAction *mute = menuAction(page, QStringLiteral("MuteAlerts"));
    QVERIFY(mute);
    QVERIFY(mute->isCheckable());
    QCOMPARE(mute->text(), QStringLiteral("Alarme stumm / Mute alerts"));
    QCOMPARE(menuAction(run->page(1), QStringLiteral("MuteAlerts")), mute);   // one switch for the window
    if (toggle)
        mute->trigger();
    const bool muted = mutedAtStart != toggle;
    QCOMPARE(run->alerts()->muted(), muted);

    QVERIFY(run.connect(0, console.port(), QString()));
    QVERIFY(console.waitForClient());
    console.send("the first line\r\n");
    QVERIFY(runUntil([&] { return alertLines(page).size() == 1; }, 5000));
    QVERIFY(run->window()->hasAlert(page));
    // Then the switch is off and another rule fires: the service hears of that one, and only of it
    // when the first was muted (one connection's calls arrive in order).
    if (muted)
        mute->trigger();
    QVERIFY(!run->alerts()->muted());
    console.send("the second line\r\n");
    QVERIFY(runUntil([&] { return !service.notes.isEmpty() && service.notes.last().body == "the second line"; }, 5000));
    QStringList bodies;
    for (const auto &note : service.notes)
        bodies << note.body;
    QCOMPARE(bodies, (muted ? QStringList{"the second line"} : QStringList{"the first line", "the second line"}));
    QCOMPARE(alertLines(page).size(), 2);

    // Remembered in the first file's window section for the next run.
    mute->trigger();
    run.end();
    QCOMPARE(TSettingsStore(run.iniPath()).readString(QStringLiteral("Window"), QStringLiteral("MuteAlerts")),
             QStringLiteral("1"));
    run.start();
    QVERIFY(run->alerts()->muted());
    QVERIFY(menuAction(run->page(0), QStringLiteral("MuteAlerts"))->isChecked());
    run->alerts()->setMuted(false);
    run.end();
    QVERIFY(!TSettingsStore(run.iniPath()).value(QStringLiteral("Window"), QStringLiteral("MuteAlerts")));
}

void TestAlerts::withoutServiceLogAndMarkStill()
{
    // No one owns the service's name: the call fails, and nothing waits for it.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(TDesktopNotifier::kService)));
    FakeConsole console;
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=any:trouble\r\nCount=1\r\nEvents=\r\n");
    QCOMPARE(run->addServer(QStringLiteral("Beta")), QString());
    TForm1 *page = run->page(0);
    QSignalSpy answered(run->alerts()->notifier(), &TDesktopNotifier::answered);
    QVERIFY(run.connect(0, console.port(), QString()));
    QVERIFY(console.waitForClient());
    console.send("trouble ahead\r\n");
    QVERIFY(runUntil([&] { return alertLines(page).size() == 1; }, 5000));
    QVERIFY(run->window()->hasAlert(page));
    QVERIFY(runUntil([&] { return answered.size() == 1; }, 15000));
    QCOMPARE(answered[0][0].toUInt(), 0u);
    // The events the file turned off do not alert.
    console.closeClient();
    QVERIFY(runUntil([&] { return !page->IsConnected(); }, 5000));
    QCoreApplication::processEvents();
    QCOMPARE(alertLines(page).size(), 1);
}

void TestAlerts::passwordNeverInAnAlert()
{
    NotificationService service;
    QVERIFY(service.start());
    // The console echoes the password before it greets; a rule looks for the password itself.
    ReturningSim sim({QStringLiteral("--echo"), QStringLiteral("--password"), QStringLiteral("geheim42")});
    QVERIFY(sim.port());
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=any:geheim42\r\nItem1=output:Welcome to the Korvane\r\nCount=2\r\n");
    TForm1 *page = run->page(0);
    QVERIFY(run.connect(0, sim.port(), QStringLiteral("geheim42")));
    // The greeting comes after the echo: once it has alerted, the echo went past the rules.
    QVERIFY(runUntil([&] { return !service.notes.isEmpty(); }, 15000));
    QVERIFY(runUntil([&] { return sim.received().contains("geheim42"); }, 5000));
    // The echo went by as the page shows it: masked.
    QVERIFY(runUntil([&] { return !blockTexts(page->Output).filter(QStringLiteral("********")).isEmpty(); }, 5000));
    QCOMPARE(alertLines(page),
             QStringList{QStringLiteral(": Alarm / Alert: output:Welcome to the Korvane: "
                                        "Welcome to the Korvane dedicated server console.")});
    QCOMPARE(service.notes.size(), 1);
    QVERIFY(!service.notes[0].body.contains(QStringLiteral("geheim42")));
    QVERIFY(!service.notes[0].summary.contains(QStringLiteral("geheim42")));
}

void TestAlerts::dialogEditsTheRules()
{
    NotificationService service;
    QVERIFY(service.start());
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=chat:admin\r\nCount=1\r\n");
    TForm1 *page = run->page(0);
    QAction *open = menuAction(page, QStringLiteral("AlertsAction"));
    QVERIFY(open);
    open->trigger();
    TAlertsDialog *dialog = page->findChild<TAlertsDialog *>();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Alarme / Alerts"));
    for (QWidget *control : dialog->findChildren<QWidget *>())
        if (control->focusPolicy() != Qt::NoFocus && control->isVisible())
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->metaObject()->className()));
    QCOMPARE(dialog->rules()->toPlainText(), QStringLiteral("chat:admin"));
    const bool checked[] = {true, true, true, false};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(dialog->eventBox(i)->isChecked(), checked[i]);

    // The test button shows a notification as this page's would look.
    QTest::mouseClick(dialog->testButton(), Qt::LeftButton);
    QVERIFY(runUntil([&] { return service.notes.size() == 1; }, 5000));
    QCOMPARE(service.notes[0].summary, TPageAlerts::of(page->link())->summary());
    QVERIFY(service.notes[0].summary.startsWith(QStringLiteral("KorvaneCon (")));
    QCOMPARE(service.notes[0].body, QStringLiteral("Test: chat:admin"));
    QVERIFY(alertLines(page).isEmpty());

    dialog->rules()->setPlainText(QStringLiteral("chat:admin\n\n output:/(broken/\nany:crash"));
    // On the box itself: the row is wider than its words.
    const auto clickBox = [&](int i) {
        QTest::mouseClick(dialog->eventBox(i), Qt::LeftButton, {}, QPoint(6, dialog->eventBox(i)->height() / 2));
    };
    clickBox(1);   // gave up: off
    clickBox(3);   // reconnected: on
    // A rule that cannot be read is refused where it is entered, with why; nothing is stored.
    const QStringList logBefore = logLines(*page);
    dialog->accept();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->problem()->isVisible());
    QVERIFY2(dialog->problem()->text().contains(QStringLiteral("output:/(broken/ (")), qPrintable(dialog->problem()->text()));
    QVERIFY(!dialog->problem()->text().contains(QStringLiteral("any:crash")));
    QCOMPARE(TPageAlerts::of(page->link())->items(), QStringList{"chat:admin"});
    QCOMPARE(logLines(*page), logBefore);

    dialog->rules()->setPlainText(QStringLiteral("chat:admin\n\n output:/(mended)/\nany:crash"));
    QPointer<TAlertsDialog> closing = dialog;
    dialog->accept();
    QTRY_VERIFY_WITH_TIMEOUT(!closing, 5000);
    TPageAlerts *alerts = TPageAlerts::of(page->link());
    QCOMPARE(alerts->items(), (QStringList{"chat:admin", "output:/(mended)/", "any:crash"}));
    QCOMPARE(alerts->events().value_or(QStringLiteral("<absent>")), QStringLiteral("disconnected,rejected,reconnected"));
    // Written at once, and read again by the next run.
    QVERIFY(runUntil([&] { return fileBytes(run.iniPath()).contains("Item2=any:crash"); }, 5000));
    run.end();
    const QByteArray file = fileBytes(run.iniPath());
    QVERIFY2(file.contains("[Alerts]\r\nItem0=chat:admin\r\nCount=3\r\nItem1=output:/(mended)/\r\nItem2=any:crash\r\n"
                           "Events=disconnected,rejected,reconnected\r\n"),
             file.constData());
    run.start();
    QCOMPARE(TPageAlerts::of(run->page(0)->link())->items(), (QStringList{"chat:admin", "output:/(mended)/", "any:crash"}));
}

void TestAlerts::clickTakenOnlyFromTheService()
{
    NotificationService service;
    QVERIFY(service.start());
    FakeConsole console;
    Run run("[KorvaneConn]\r\n[Alerts]\r\nItem0=chat:admin\r\nCount=1\r\n");
    QCOMPARE(run->addServer(QStringLiteral("Beta")), QString());
    TForm1 *page = run->page(0);
    TForm1 *beta = run->page(QStringLiteral("Beta"));
    QCOMPARE(run->window()->currentPage(), beta);
    QVERIFY(run.connect(0, console.port(), QString()));
    QVERIFY(console.waitForClient());
    // A player rings the bell and paints the line red: the desktop gets the words only.
    console.send("Global CHAT: Ann: \a\a\x1b[1;31madmin\x1b[0m help\x1b]0;owned\a!\r\n");
    QVERIFY(runUntil([&] { return service.notes.size() == 1; }, 15000));
    QCOMPARE(service.notes[0].body, QStringLiteral("Global CHAT: Ann: admin help!"));
    QCOMPARE(service.notes[0].hints.value(QStringLiteral("urgency")).toInt(), 1);   // a rule's alert: normal

    // Any other program on the session bus may send the service's signal: it is not the operator.
    const QString forgerName = QStringLiteral("forger-%1").arg(QCoreApplication::applicationPid());
    {
        QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, forgerName);
        QVERIFY(forger.isConnected());
        QDBusMessage forged = QDBusMessage::createSignal(QString::fromLatin1(TDesktopNotifier::kPath),
                                                         QString::fromLatin1(TDesktopNotifier::kService),
                                                         QStringLiteral("ActionInvoked"));
        forged << service.notes[0].id << QStringLiteral("default");
        QVERIFY(forger.send(forged));
        // The forger's own call comes back only after the bus passed its signal on.
        QVERIFY(forger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
    }
    QDBusConnection::disconnectFromBus(forgerName);
    QTest::qWait(500);
    QCOMPARE(run->window()->currentPage(), beta);

    // The service's own click shows the page.
    service.click(service.notes[0].id);
    QVERIFY(runUntil([&] { return run->window()->currentPage() == page; }, 5000));
}

void TestAlerts::silentServerAlertsWhenAsked()
{
    NotificationService service;
    QVERIFY(service.start());
    FakeConsole console;
    Run run("[KorvaneConn]\r\nSilentMinutes=0.02\r\n[Alerts]\r\nCount=0\r\nEvents=silent\r\n");
    QVERIFY(run.connect(0, console.port(), QString()));
    QVERIFY(console.waitForClient());
    console.send("INFO: up\r\n");
    QVERIFY(runUntil([&] { return service.notes.size() == 1; }, 15000));
    QCOMPARE(service.notes[0].body, QStringLiteral("Server still / Server silent"));
    QCOMPARE(service.notes[0].hints.value(QStringLiteral("urgency")).toInt(), 1);
}

void TestAlerts::shownWindowKeepsItsState_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("maximised behind others") << false << false;
    QTest::newRow("maximised, then minimised") << true << false;
    QTest::newRow("maximised, then hidden") << false << true;
}

void TestAlerts::shownWindowKeepsItsState()
{
    QFETCH(bool, minimized);
    QFETCH(bool, hidden);
    Run run("[KorvaneConn]\r\n");
    QWidget *window = run->window();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    if (minimized)
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
    if (hidden)
        window->hide();
    // The tray's "Anzeigen / Show", or a click on a notification.
    emit run->alerts()->showRequested();
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isMaximized());
}

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
