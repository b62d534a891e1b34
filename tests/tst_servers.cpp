// Several servers in one window: a settings file each, a page each, all running at once.
#include "app/ServerWindow.h"
#include "app/Servers.h"
#include "app/Style.h"
#include "app/WindowLayout.h"
#include "settings/PasswordStore.h"
#include "settings/SafeFile.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>

namespace {

int g_runs = 0;

QString canonical(const QString &path)
{
    return QFile::decodeName(safefile::canonicalPath(QFile::encodeName(path)));
}

// A folder with the first settings file and, in "servers", the further ones; one run of the tool on it
// at a time, as main makes it.
class Servers
{
public:
    explicit Servers(const QMap<QString, QByteArray> &further = {}, const QByteArray &first = "[KorvaneConn]\r\nTranscript=1\r\n")
        : m_account(QStringLiteral("korvane-servers-%1-%2").arg(QCoreApplication::applicationPid()).arg(++g_runs))
    {
        writeFileBytes(firstIni(), first);
        if (!further.isEmpty())
            QDir(m_dir.path()).mkdir(QStringLiteral("servers"));
        for (auto it = further.begin(); it != further.end(); ++it)
            writeFileBytes(m_dir.filePath(QStringLiteral("servers/%1.ini").arg(it.key())), it.value());
        start();
    }
    ~Servers()
    {
        end();
        for (const QString &key : m_keys)
            TPasswordStore(m_account, key).clear();
    }
    void start()
    {
        m_run = std::make_unique<TServers>(TServers::Options{firstIni(), m_account});
        m_run->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_run->window()));
        for (int i = 0; i < m_run->count(); ++i)
            if (TForm1 *form = m_run->page(i))
                QVERIFY(runUntil([form] { return form->passwordLookupAnswered(); }, 15000));
    }
    void end() { m_run.reset(); }
    TServers *operator->() { return m_run.get(); }
    TServers &run() { return *m_run; }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString firstIni() const { return m_dir.filePath(QStringLiteral("KorvaneCon.ini")); }
    const QString &account() const { return m_account; }
    // Entries this run may leave in the keyring, cleared at the end.
    void ownsKey(const QString &key) { m_keys << key; }
    bool connect(int page, quint16 port)
    {
        TForm1 *form = m_run->page(page);
        form->Server->setText(QStringLiteral("127.0.0.1"));
        form->Port->setText(QString::number(port));
        QTest::mouseClick(form->Connect, Qt::LeftButton);
        return runUntil([form] { return form->readyForLines(); }, 15000);
    }
    BoxRecorder recorder;

private:
    QTemporaryDir m_dir;
    QString m_account;
    QStringList m_keys;
    std::unique_ptr<TServers> m_run;
};

TServerWindow::PageState tabState(TServers &run, int index)
{
    const QString tip = run.window()->tabBar()->tabToolTip(index);
    for (auto state : {TServerWindow::PageState::Connected, TServerWindow::PageState::Connecting,
                       TServerWindow::PageState::LoggingIn, TServerWindow::PageState::Reconnecting,
                       TServerWindow::PageState::GaveUp, TServerWindow::PageState::PasswordPrompt,
                       TServerWindow::PageState::Disconnected})
        if (tip.endsWith(TServerWindow::stateText(state)))
            return state;
    return TServerWindow::PageState::Disconnected;
}

// Every transcript file in `folder`, one after the other.
QByteArray logsIn(const QString &folder)
{
    QByteArray all;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
        all += fileBytes(dir.filePath(name));
    return all;
}

bool logHas(TForm1 *form, const QString &line)
{
    return logLines(*form).contains(line);
}

const QString kNotSent = QStringLiteral(": An alle Server: nicht gesendet an / To all servers: not sent to "
                                        "(keine Verbindung / not connected): ");

} // namespace

class TestServers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void oneServerIsTheWindowItWas();
    void aPageForEachServer();
    void tabsTellStateAndChat();
    void toAllServers_data();
    void toAllServers();
    void hiddenPageAsksForAPassword();
    void saveAndExitEndsOneServer();
    void addRenameRemove();
    void renameWhileConnected();
    void oneRenameAtATime();
    void secondCopyOfTheServers();
    void secondCopyChangesNoFile();
    void skippedFilesAreLogged();
    void reopenedAsLeft();
};

void TestServers::initTestCase()
{
    initKorvaneResources();
    applyStyle(*qApp, QStringLiteral("Carbon"));
}

void TestServers::oneServerIsTheWindowItWas()
{
    Servers s;
    QCOMPARE(s->count(), 1);
    QWidget *window = s->window();
    TForm1 *form = s->page(0);
    QCOMPARE(window->size(), windowlayout::kDefaultSize);
    QCOMPARE(form->geometry(), QRect(QPoint(0, 0), windowlayout::kDefaultSize));
    QVERIFY(!s->window()->tabBar()->isVisible());
    QVERIFY(!s->toAllServers()->isVisible());
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvane Server Tool"));
    for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(windowlayout::kDefaultSize))
        QCOMPARE(form->findChild<QWidget *>(place.name)->geometry(), place.rect);

    // Save and exit ends the tool, and the untouched window leaves no section behind.
    FakeConsole console;
    QVERIFY(s.connect(0, console.port()));
    QSignalSpy quit(&s.run(), &TServers::quitRequested);
    QTest::mouseClick(form->CMD_Saveandexit, Qt::LeftButton);
    QVERIFY(runUntil([&] { return quit.count() == 1; }, 5000));
    s.end();
    QVERIFY(!fileBytes(s.firstIni()).contains("[Window]"));
    QVERIFY(transcriptBytes(s.path(QStringLiteral("."))).contains("Korvane Server Tool beendet"));
}

void TestServers::aPageForEachServer()
{
    Servers s({{QStringLiteral("Gamma"), "[KorvaneConn]\r\nPort=30009\r\n"},
               {QStringLiteral("Beta"), "[KorvaneConn]\r\nPort=30005\r\n"},
               {QStringLiteral(".hidden"), "[KorvaneConn]\r\nPort=1\r\n"}},
              "[KorvaneConn]\r\nPort=30004\r\n");
    QCOMPARE(s->count(), 3);
    QStringList names, ports;
    for (int i = 0; i < s->count(); ++i) {
        names << s->name(i);
        ports << s->page(i)->Port->text();
    }
    QCOMPARE(names, (QStringList{QStringLiteral("KorvaneCon"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    QCOMPARE(ports, (QStringList{QStringLiteral("30004"), QStringLiteral("30005"), QStringLiteral("30009")}));
    QVERIFY(s->window()->tabBar()->isVisible());
    QVERIFY(s->toAllServers()->isVisible());
    // The page keeps the window's layout inside it, under the tab bar.
    TForm1 *first = s->page(0);
    QCOMPARE(first->size(), windowlayout::kDefaultSize);
    QVERIFY(first->mapTo(s->window(), QPoint(0, 0)).y() >= s->window()->tabBar()->height());
    for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(windowlayout::kDefaultSize))
        QCOMPARE(first->findChild<QWidget *>(place.name)->geometry(), place.rect);
    // Every page is named after its server, for a screen reader as well; each has its own transcript
    // folder.
    const auto spoken = [](QObject *o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
    QCOMPARE(spoken(s->page(1)), QStringLiteral("Beta"));
    QCOMPARE(spoken(s->toAllServers()), QStringLiteral("An alle Server / To all servers"));
    s.end();
    const QByteArray firstLog = logsIn(s.path(QStringLiteral("logs")));
    const QByteArray betaLog = logsIn(s.path(QStringLiteral("logs/Beta")));
    QVERIFY(firstLog.contains("Settings: " + s.firstIni().toUtf8()));
    QVERIFY(!firstLog.contains("servers/Beta.ini"));
    QVERIFY(betaLog.contains("servers/Beta.ini"));
    QVERIFY(betaLog.contains("Korvane Server Tool beendet"));
    QVERIFY(logsIn(s.path(QStringLiteral("logs/Gamma"))).contains("Korvane Server Tool beendet"));
}

void TestServers::tabsTellStateAndChat()
{
    Servers s({{QStringLiteral("Beta"), "[KorvaneConn]\r\nTranscript=0\r\n"}});
    ConsoleSim sim({QStringLiteral("--chat-every"), QStringLiteral("200")});
    QVERIFY(sim.started());
    QCOMPARE(tabState(s.run(), 1), TServerWindow::PageState::Disconnected);
    // Connected while the first page is shown: its tab says so, and marks the chat it missed.
    s->page(1)->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(s.connect(1, sim.port()));
    QVERIFY(runUntil([&] { return tabState(s.run(), 1) == TServerWindow::PageState::Connected
                                  || tabState(s.run(), 1) == TServerWindow::PageState::LoggingIn; }, 5000));
    QVERIFY(runUntil([&] { return s->window()->hasUnreadChat(s->page(1)); }, 10000));
    QVERIFY(!s->window()->hasUnreadChat(s->page(0)));
    QTest::keyClick(s->window(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(s->window()->currentPage(), s->page(1));
    QVERIFY(!s->window()->hasUnreadChat(s->page(1)));
    QTest::mouseClick(s->page(1)->Disconnect, Qt::LeftButton);
    QCOMPARE(tabState(s.run(), 1), TServerWindow::PageState::Disconnected);
}

void TestServers::toAllServers_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("logged");
    QTest::newRow("console line") << false << QByteArray("plys\r\n\n") << QStringLiteral(": Befehl gesendet / Command sent: plys");
    QTest::newRow("chat line") << true << QByteArray("say 'plys ' \r\n\n") << QStringLiteral(": Text gesendet / Text send");
}

void TestServers::toAllServers()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, wire);
    QFETCH(QString, logged);
    const QByteArray quiet = "[KorvaneConn]\r\nTranscript=0\r\n";
    Servers s({{QStringLiteral("Beta"), quiet}, {QStringLiteral("Gamma"), quiet}}, quiet);
    FakeConsole first, beta;
    QVERIFY(s.connect(0, first.port()));
    QVERIFY(s.connect(1, beta.port()));
    QVERIFY(first.waitForClient() && beta.waitForClient());

    const auto type = [&](int page) {
        TForm1 *form = s->page(page);
        s->window()->setCurrentPage(form);
        QLineEdit *field = chat ? form->Chat : form->Command;
        field->setText(QStringLiteral("plys"));
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Off: the line is this page's alone.
    type(0);
    QVERIFY(first.waitForReceived(wire.size()));
    QCOMPARE(first.received, wire);
    QTest::qWait(100);
    QVERIFY(beta.received.isEmpty());

    // On, typed on the page whose server is not connected: each connected server gets it through
    // its own page, which logs it; the page that sent names the one that did not.
    first.received.clear();
    QTest::mouseClick(s->toAllServers(), Qt::LeftButton);
    QVERIFY(s->toAllServers()->isChecked());
    type(2);
    QVERIFY(first.waitForReceived(wire.size()) && beta.waitForReceived(wire.size()));
    QCOMPARE(first.received, wire);
    QCOMPARE(beta.received, wire);
    QCOMPARE(logLines(*s->page(1)).count(logged), 1);
    QVERIFY(!logHas(s->page(2), logged));
    QVERIFY(logHas(s->page(2), kNotSent + QStringLiteral("Gamma")));
    QVERIFY((chat ? s->page(2)->Chat : s->page(2)->Command)->text().isEmpty());

    // A console that asks for a password gets nothing meant for all, and is named with the reason;
    // the password typed into its bar answers that console only.
    if (!chat) {
        first.received.clear();
        beta.received.clear();
        beta.send("Admin password: ");
        QVERIFY(waitForPasswordBar(*s->page(1)));
        type(2);
        QVERIFY(first.waitForReceived(wire.size()));
        QVERIFY(logHas(s->page(2), kNotSent + QStringLiteral("Gamma")));
        QVERIFY(logHas(s->page(2), QStringLiteral(": An alle Server: nicht gesendet an / To all servers: not sent to "
                                                  "(Passwortabfrage offen / waiting for a password): Beta")));
        first.received.clear();
        s->window()->setCurrentPage(s->page(1));
        QCOMPARE(QApplication::focusWidget(), s->page(1)->passwordBar()->field());
        typePassword(s->page(1)->passwordBar(), QStringLiteral("secret"));
        QVERIFY(beta.waitForReceived(9));
        QCOMPARE(beta.received, QByteArray("secret\r\n\n"));
        QTest::qWait(100);
        QVERIFY(first.received.isEmpty());
    }
}

// A page that is not shown and whose console asks for a password again takes nothing from the page
// the operator types on: its tab says it waits, and the keys stay where they were typed.
void TestServers::hiddenPageAsksForAPassword()
{
    const QByteArray quiet = "[KorvaneConn]\r\nTranscript=0\r\n";
    Servers s({{QStringLiteral("Beta"), quiet}}, quiet);
    FakeConsole first, beta;
    QVERIFY(s.connect(0, first.port()));
    QVERIFY(s.connect(1, beta.port()));
    QVERIFY(first.waitForClient() && beta.waitForClient());
    // Beta logs in (its empty password answered), then asks again later on.
    beta.send("Enter password:");
    QVERIFY(beta.waitForReceived(2));
    beta.send("Welcome\r\nINFO: running\r\n");
    QVERIFY(runUntil([&] { return s->page(1)->session()->loginAccepted(); }, 5000));
    const QByteArray betaBefore = beta.received;
    TForm1 *shown = s->page(0);
    s->window()->setCurrentPage(shown);
    shown->Command->setFocus();
    QTest::keyClicks(shown->Command, QStringLiteral("kick "));
    beta.send("Enter password:");
    QVERIFY(waitForPasswordBar(*s->page(1)));
    QVERIFY(runUntil([&] { return tabState(s.run(), 1) == TServerWindow::PageState::PasswordPrompt; }, 5000));
    QVERIFY(s->window()->tabBar()->accessibleTabName(1).endsWith(QStringLiteral("Passwortabfrage offen / Waiting for a password")));
    QCOMPARE(QApplication::focusWidget(), shown->Command);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("someone please now"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(first.waitForReceived(25));
    QCOMPARE(first.received, QByteArray("kick someone please now\r\n\n"));
    QTest::qWait(100);
    QCOMPARE(beta.received, betaBefore);
    QVERIFY(s->page(1)->passwordBar()->field()->text().isEmpty());
}

void TestServers::saveAndExitEndsOneServer()
{
    const QByteArray reconnecting = "[KorvaneConn]\r\nTranscript=0\r\nReconnect=1\r\n";
    Servers s({{QStringLiteral("Beta"), reconnecting}}, reconnecting);
    FakeConsole first, beta;
    QVERIFY(s.connect(0, first.port()));
    QVERIFY(s.connect(1, beta.port()));
    QVERIFY(beta.waitForClient());
    QSignalSpy quit(&s.run(), &TServers::quitRequested);
    QTest::mouseClick(s->page(1)->CMD_Saveandexit, Qt::LeftButton);
    QVERIFY(beta.waitForReceived(14));
    QCOMPARE(beta.received, QByteArray("saveandexit\r\n\n"));
    // This server's connection ends from the tool's side and is not taken up again; the tool and the
    // other server go on.
    QVERIFY(runUntil([&] { return beta.client()->state() != QAbstractSocket::ConnectedState; }, 5000));
    QVERIFY(runUntil([&] { return s->page(1)->ConnState->property("state").toString() == QStringLiteral("disconnected"); }, 5000));
    QVERIFY(!beta.waitForClient(1500));
    QCOMPARE(quit.count(), 0);
    QVERIFY(s->page(0)->readyForLines());
    QCOMPARE(tabState(s.run(), 1), TServerWindow::PageState::Disconnected);

    // Its next connection is an ordinary one: lost, it is taken up again.
    QVERIFY(s.connect(1, beta.port()));
    QVERIFY(beta.waitForClient());
    beta.closeClient();
    QVERIFY(beta.waitForClient(15000));
}

void TestServers::addRenameRemove()
{
    Servers s;
    // A name that is taken, letter case aside, or that is no plain file name, makes nothing.
    for (const QString &bad : {QStringLiteral("korvanecon"), QStringLiteral("../x"), QString()})
        QVERIFY2(!s->addServer(bad).isEmpty(), qPrintable(bad));
    QVERIFY(!QDir(s.path(QStringLiteral("servers"))).exists() || QDir(s.path(QStringLiteral("servers"))).isEmpty());

    QCOMPARE(s->addServer(QStringLiteral("Delta")), QString());
    QCOMPARE(s->count(), 2);
    QVERIFY(s->window()->tabBar()->isVisible());
    QCOMPARE(s->window()->currentPage(), s->page(1));
    const QString deltaIni = s.path(QStringLiteral("servers/Delta.ini"));
    QVERIFY(QFile::exists(deltaIni));
    s.ownsKey(canonical(deltaIni));
    TForm1 *delta = s->page(1);
    QVERIFY(runUntil([&] { return delta->passwordLookupAnswered(); }, 15000));
    delta->Port->setText(QStringLiteral("30006"));
    delta->Pass->setText(QStringLiteral("pw-delta"));
    QTest::mouseClick(delta->BitBtn1, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !delta->passwordStoreRunning() && fileBytes(deltaIni).contains("Port=30006"); }, 15000));
    QVERIFY(runUntil([&] { return !logsIn(s.path(QStringLiteral("logs/Delta"))).isEmpty(); }, 10000));

    // Renamed: the file, its transcript folder and its password move; the page comes back.
    QString renamed = QStringLiteral("pending");
    s->renameServer(QStringLiteral("Delta"), QStringLiteral("Epsilon"), [&](const QString &problem) { renamed = problem; });
    QVERIFY(runUntil([&] { return renamed != QStringLiteral("pending"); }, 20000));
    QCOMPARE(renamed, QString());
    const QString epsilonIni = s.path(QStringLiteral("servers/Epsilon.ini"));
    s.ownsKey(canonical(epsilonIni));
    QVERIFY(!QFile::exists(deltaIni));
    QVERIFY(fileBytes(epsilonIni).contains("Port=30006"));
    QVERIFY(QDir(s.path(QStringLiteral("logs/Epsilon"))).exists());
    QCOMPARE(s->name(1), QStringLiteral("Epsilon"));
    QVERIFY(runUntil([&] { return s->page(1)->passwordLookupAnswered(); }, 15000));
    QCOMPARE(s->page(1)->Pass->text(), QStringLiteral("pw-delta"));
    QCOMPARE(TPasswordStore(s.account(), canonical(epsilonIni)).load(), std::optional<QString>(QStringLiteral("pw-delta")));
    QCOMPARE(TPasswordStore(s.account(), canonical(s.path(QStringLiteral("servers")) + QStringLiteral("/Delta.ini"))).load(),
             std::nullopt);
    QVERIFY(s.recorder.boxes.isEmpty());

    // Removed: the file and the password go, the transcript stays; one server is the plain window again.
    QString removed = QStringLiteral("pending");
    s->removeServer(QStringLiteral("Epsilon"), [&](const QString &problem) { removed = problem; });
    QVERIFY(runUntil([&] { return removed != QStringLiteral("pending"); }, 20000));
    QCOMPARE(removed, QString());
    QVERIFY(!QFile::exists(epsilonIni));
    QCOMPARE(TPasswordStore(s.account(), canonical(epsilonIni)).load(), std::nullopt);
    QVERIFY(logsIn(s.path(QStringLiteral("logs/Epsilon"))).contains("Korvane Server Tool beendet"));
    QCOMPARE(s->count(), 1);
    QVERIFY(!s->window()->tabBar()->isVisible());
}

// Renaming a connected server's page: the page runs on with its connection, its unsaved fields and
// its transcript; the file, the transcript folder and the password move; the run does not end.
void TestServers::renameWhileConnected()
{
    Servers s({{QStringLiteral("Zweiter"), "[KorvaneConn]\r\nTranscript=1\r\n"}});
    ConsoleSim sim({});
    QVERIFY(sim.started());
    TForm1 *page = s->page(1);
    const QString oldIni = s.path(QStringLiteral("servers/Zweiter.ini"));
    s.ownsKey(canonical(oldIni));
    page->Pass->setText(QStringLiteral("korvane"));
    QTest::mouseClick(page->BitBtn1, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !page->passwordStoreRunning(); }, 15000));
    QVERIFY(s.connect(1, sim.port()));
    // Not saved: the fields as typed are what must survive.
    page->TChat->setPlainText(QStringLiteral("unsaved line\n"));
    page->Command->setText(QStringLiteral("half typed"));
    const QString shownBefore = page->Server->text() + u':' + page->Port->text();

    QString renamed = QStringLiteral("pending");
    s->renameServer(QStringLiteral("Zweiter"), QStringLiteral("EU-West 2"), [&](const QString &problem) { renamed = problem; });
    QVERIFY(runUntil([&] { return renamed != QStringLiteral("pending"); }, 20000));
    QCOMPARE(renamed, QString());
    const QString newIni = s.path(QStringLiteral("servers/EU-West 2.ini"));
    s.ownsKey(canonical(newIni));

    // The same page, still connected, its fields as they were.
    QCOMPARE(s->page(1), page);
    QCOMPARE(s->page(QStringLiteral("EU-West 2")), page);
    QVERIFY(page->readyForLines());
    QCOMPARE(page->Server->text() + u':' + page->Port->text(), shownBefore);
    QCOMPARE(page->Pass->text(), QStringLiteral("korvane"));
    QCOMPARE(page->TChat->toPlainText(), QStringLiteral("unsaved line\n"));
    QCOMPARE(page->Command->text(), QStringLiteral("half typed"));
    QCOMPARE(s->window()->tabBar()->count(), 2);
    QVERIFY(s->window()->tabBar()->tabText(1).contains(QStringLiteral("EU-West 2")));

    // The files moved, and the page's settings and password follow them.
    QVERIFY(!QFile::exists(oldIni));
    QVERIFY(QFile::exists(newIni));
    QCOMPARE(page->ini->filePath(), newIni);
    QCOMPARE(TPasswordStore(s.account(), canonical(newIni)).load(), std::optional<QString>(QStringLiteral("korvane")));
    QCOMPARE(TPasswordStore(s.account(), canonical(oldIni)).load(), std::nullopt);

    // The transcript goes on in the moved folder, and the run has not ended there.
    QVERIFY(!QDir(s.path(QStringLiteral("logs/Zweiter"))).exists());
    QTest::mouseClick(page->CMD_plys, Qt::LeftButton);
    QVERIFY(runUntil([&] { return logsIn(s.path(QStringLiteral("logs/EU-West 2"))).contains("loading Player-Data"); }, 10000));
    const QByteArray during = logsIn(s.path(QStringLiteral("logs/EU-West 2")));
    QVERIFY(during.contains("Renamed: Zweiter -> EU-West 2"));
    QVERIFY(!during.contains("Korvane Server Tool beendet"));

    // A save after the rename lands in the new file; nothing makes the old one again.
    QTest::mouseClick(page->BitBtn1, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !page->passwordStoreRunning() && fileBytes(newIni).contains("Item0=unsaved line"); }, 15000));
    s.end();
    QVERIFY(!QFile::exists(oldIni));
    QVERIFY(fileBytes(newIni).contains("Server=127.0.0.1"));
    QVERIFY(s.recorder.boxes.isEmpty());
}

// A second rename or a removal while one is under way is refused; the tab bar stays one tab per page.
void TestServers::oneRenameAtATime()
{
    const QByteArray quiet = "[KorvaneConn]\r\nTranscript=0\r\n";
    Servers s({{QStringLiteral("Beta"), quiet}, {QStringLiteral("Delta"), quiet}}, quiet);
    s.ownsKey(canonical(s.path(QStringLiteral("servers/Gamma.ini"))));
    s.ownsKey(canonical(s.path(QStringLiteral("servers/Omega.ini"))));
    TForm1 *beta = s->page(1);
    QString first = QStringLiteral("pending"), second = QStringLiteral("pending"), removal = QStringLiteral("pending");
    s->renameServer(QStringLiteral("Beta"), QStringLiteral("Gamma"), [&](const QString &problem) { first = problem; });
    s->renameServer(QStringLiteral("Gamma"), QStringLiteral("Omega"), [&](const QString &problem) { second = problem; });
    s->removeServer(QStringLiteral("Delta"), [&](const QString &problem) { removal = problem; });
    QVERIFY(second.contains(QStringLiteral("still under way")));
    QVERIFY(removal.contains(QStringLiteral("still under way")));
    QVERIFY(runUntil([&] { return first != QStringLiteral("pending"); }, 20000));
    QCOMPARE(first, QString());
    // Each page keeps its tab, named as it is.
    const auto inStep = [&] {
        if (s->window()->tabBar()->count() != s->count())
            return false;
        for (int i = 0; i < s->count(); ++i)
            if (!s->window()->tabBar()->tabText(i).contains(s->name(i)))
                return false;
        return true;
    };
    QCOMPARE(s->count(), 3);
    QVERIFY(inStep());
    QCOMPARE(s->page(QStringLiteral("Gamma")), beta);
    QCOMPARE(s->window()->tabBar()->tabText(s->window()->tabBar()->currentIndex()).isEmpty(), false);
    // Once it is done, the next one goes through.
    second = QStringLiteral("pending");
    s->renameServer(QStringLiteral("Gamma"), QStringLiteral("Omega"), [&](const QString &problem) { second = problem; });
    QVERIFY(runUntil([&] { return second != QStringLiteral("pending"); }, 20000));
    QCOMPARE(second, QString());
    QCOMPARE(s->page(QStringLiteral("Omega")), beta);
    QVERIFY(inStep());
    QVERIFY(QFile::exists(s.path(QStringLiteral("servers/Omega.ini"))));
    QVERIFY(QFile::exists(s.path(QStringLiteral("servers/Delta.ini"))));
}

// A second copy of the tool on the same files: every page is read-only, says so once, writes no
// transcript, and what the first copy saves is what the files keep.
void TestServers::secondCopyOfTheServers()
{
    const QByteArray beta = "[KorvaneConn]\r\nTranscript=1\r\n\r\n[AutoChat]\r\nItem0=a\r\nItem1=b\r\nCount=2\r\n";
    Servers s({{QStringLiteral("Beta"), beta}});
    const QString betaIni = s.path(QStringLiteral("servers/Beta.ini"));
    s.ownsKey(canonical(betaIni));
    auto second = std::make_unique<TServers>(TServers::Options{s.firstIni(), s.account()});
    second->show();
    QCOMPARE(second->count(), 2);
    for (int i = 0; i < 2; ++i) {
        TForm1 *page = second->page(i);
        QVERIFY(page->ini->heldElsewhere());
        QVERIFY(!s->page(i)->ini->heldElsewhere());
        QVERIFY(runUntil([page] { return page->passwordLookupAnswered(); }, 15000));
    }
    // One box for the window, naming every file; each page's log has its line once.
    QCOMPARE(s.recorder.texts().size(), 1);
    const QString box = s.recorder.texts().constFirst();
    QVERIFY2(box.contains(QStringLiteral("already open in another copy")), qPrintable(box));
    QVERIFY2(box.contains(QDir::toNativeSeparators(s.firstIni())) && box.contains(QDir::toNativeSeparators(betaIni)),
             qPrintable(box));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(logLines(*second->page(i)).filter(QStringLiteral("already open in another copy")).size(), 1);

    // Both save; the second copy ends first, then the first: the first's saves are what stays.
    second->page(1)->TChat->setPlainText(QStringLiteral("from the second copy\n"));
    QTest::mouseClick(second->page(1)->BitBtn1, Qt::LeftButton);
    s->page(1)->TChat->setPlainText(QStringLiteral("a\nb\nc\n"));
    QTest::mouseClick(s->page(1)->BitBtn1, Qt::LeftButton);
    QVERIFY(runUntil([&] { return fileBytes(betaIni).contains("Count=3"); }, 15000));
    QVERIFY(runUntil([&] { return !s->page(1)->passwordStoreRunning(); }, 15000));
    second.reset();
    QVERIFY(fileBytes(betaIni).contains("Count=3"));
    s.end();
    QVERIFY(fileBytes(betaIni).contains("Item2=c\r\n"));
    QVERIFY(fileBytes(betaIni).contains("Count=3\r\n"));
    QVERIFY(!fileBytes(betaIni).contains("from the second copy"));
    // Only the first copy wrote the transcript: one end, and nothing of the second.
    const QByteArray logs = logsIn(s.path(QStringLiteral("logs/Beta")));
    QCOMPARE(logs.count("Korvane Server Tool beendet"), 1);
    QVERIFY(!logs.contains("already open in another copy"));
}

// A copy that only shows the files another copy holds removes no server, adds none and renames none:
// the file, its password entry and the servers folder stay the first copy's.
void TestServers::secondCopyChangesNoFile()
{
    Servers s({{QStringLiteral("Beta"), "[KorvaneConn]\r\nTranscript=0\r\n"}});
    const QString betaIni = s.path(QStringLiteral("servers/Beta.ini"));
    s.ownsKey(canonical(betaIni));
    TPasswordStore(s.account(), canonical(betaIni)).store(QStringLiteral("beta-secret"));
    auto second = std::make_unique<TServers>(TServers::Options{s.firstIni(), s.account()});
    second->show();
    QCOMPARE(second->count(), 2);
    QVERIFY(second->page(1)->ini->heldElsewhere());

    std::optional<QString> removed;
    second->removeServer(QStringLiteral("Beta"), [&](const QString &problem) { removed = problem; });
    QVERIFY(runUntil([&] { return removed.has_value(); }, 15000));
    QVERIFY2(removed->contains(QStringLiteral("already open in another copy")), qPrintable(*removed));
    QCOMPARE(second->count(), 2);
    QVERIFY(QFileInfo::exists(betaIni));

    std::optional<QString> renamed;
    second->renameServer(QStringLiteral("Beta"), QStringLiteral("Gamma"), [&](const QString &problem) { renamed = problem; });
    QVERIFY(runUntil([&] { return renamed.has_value(); }, 15000));
    QVERIFY(!renamed->isEmpty());
    QVERIFY(QFileInfo::exists(betaIni));

    QVERIFY(second->addServer(QStringLiteral("Delta")).contains(QStringLiteral("already open in another copy")));
    QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("servers/Delta.ini"))));
    second.reset();

    // The first copy runs on with its server, its file and its password.
    QVERIFY(QFileInfo::exists(betaIni));
    QCOMPARE(TPasswordStore(s.account(), canonical(betaIni)).load(), std::optional<QString>(QStringLiteral("beta-secret")));
}

// Files in "servers" that make no page are named in the first page's log.
void TestServers::skippedFilesAreLogged()
{
    const QByteArray quiet = "[KorvaneConn]\r\nTranscript=0\r\n";
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(writeFileBytes(outside.filePath("x.ini"), quiet));
    Servers s({{QStringLiteral("Case"), quiet}, {QStringLiteral("CASE"), quiet}}, quiet);
    s.end();
    QCOMPARE(::symlink(QFile::encodeName(outside.filePath("x.ini")).constData(),
                       QFile::encodeName(s.path(QStringLiteral("servers/link.ini"))).constData()), 0);
    s.start();
    QCOMPARE(s->count(), 2);
    const QStringList lines = logLines(*s->page(0)).filter(QStringLiteral("Server skipped"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.filter(QStringLiteral("Case.ini: ")).size() == 1 && lines.filter(QStringLiteral("link.ini: ")).size() == 1,
             qPrintable(lines.join(u'\n')));
}

void TestServers::reopenedAsLeft()
{
    const QByteArray quiet = "[KorvaneConn]\r\nTranscript=0\r\n";
    Servers s({{QStringLiteral("Beta"), quiet}, {QStringLiteral("Gamma"), quiet}}, quiet);
    QTest::keyClick(s->window(), Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(s->window(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(s->window()->currentPage(), s->page(2));
    s.end();
    // Only the page shown is remembered of an untouched window; each file keeps its own settings.
    QCOMPARE(fileBytes(s.firstIni()), quiet + "\r\n[Window]\r\nPage=Gamma\r\n\r\n");
    s.start();
    QCOMPARE(s->count(), 3);
    QCOMPARE(s->window()->currentPage(), s->page(2));
    QVERIFY(s.recorder.boxes.isEmpty());
}

QTEST_MAIN(TestServers)
#include "tst_servers.moc"
