// The history as the window keeps it: a page's chat, counts, connection events and every line the
// operator had it send, through the simulator on 127.0.0.1, into the file beside the settings.
#include "app/ServerWindow.h"
#include "app/Servers.h"
#include "history/History.h"
#include "history/HistoryDb.h"
#include "history/PageHistory.h"
#include "settings/PasswordStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace history;

namespace {

int g_runs = 0;

// One run of the tool on a folder of its own, as main makes it.
class Run
{
public:
    explicit Run(const QByteArray &settings)
        : m_account(QStringLiteral("korvane-history-%1-%2").arg(QCoreApplication::applicationPid()).arg(++g_runs))
    {
        writeFileBytes(ini(), settings);
        start();
    }
    ~Run()
    {
        end();
        TPasswordStore(m_account, ini()).clear();
    }
    void start()
    {
        servers = std::make_unique<TServers>(TServers::Options{ini(), m_account});
        servers->show();
        QVERIFY(QTest::qWaitForWindowExposed(servers->window()));
        QVERIFY(runUntil([this] { return page()->passwordLookupAnswered(); }, 15000));
    }
    void end() { servers.reset(); }
    TForm1 *page() const { return servers->page(0); }
    QString ini() const { return m_dir.filePath(QStringLiteral("KorvaneCon.ini")); }
    QString historyPath() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }
    QString folder() const { return m_dir.path(); }
    void connectTo(quint16 port, const QString &password)
    {
        page()->Server->setText(QStringLiteral("127.0.0.1"));
        page()->Port->setText(QString::number(port));
        page()->Pass->setText(password);
        QTest::mouseClick(page()->Connect, Qt::LeftButton);
    }
    // Rows of the history as a second reader sees them, once the writer has had its turn.
    std::vector<Row> rows(int kinds = Query::All)
    {
        servers->history()->flushSoon();
        Query all;
        all.kinds = kinds;
        try {
            return Db(historyPath(), Db::Mode::ReadOnly).search(all, 100000);
        } catch (const DbError &) {
            return {};
        }
    }
    std::unique_ptr<TServers> servers;
    BoxRecorder recorder;

private:
    QTemporaryDir m_dir;
    QString m_account;
};

bool hasAction(const std::vector<Row> &rows, const QString &what, const QString &how)
{
    for (const Row &row : rows)
        if (row.kind == u"action" && row.text == what && row.how == how && row.user == THistory::osUser())
            return true;
    return false;
}

// Every byte of the history's files, its write-ahead log included.
QByteArray historyBytes(const QString &folder)
{
    QByteArray all;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("history.sqlite*")}, QDir::Files))
        all += fileBytes(QDir(folder).filePath(name));
    return all;
}

} // namespace

class TestHistoryPage : public QObject
{
    Q_OBJECT
private slots:
    void operatorsLinesAndWhatTheServerSaid();
    void passwordsNeverKept_data();
    void passwordsNeverKept();
    void secondCopyKeepsNothing();
};

// What the operator sent, each with how it went and who they are; the players' chat with its speaker;
// the count of the status line; the connection's events; an alert raised.
void TestHistoryPage::operatorsLinesAndWhatTheServerSaid()
{
    ConsoleSim sim({QStringLiteral("--chat-every"), QStringLiteral("100"), QStringLiteral("--info-every"), QStringLiteral("100")});
    QVERIFY(sim.started());
    Run run("[KorvaneConn]\r\nTranscript=0\r\n[Alerts]\r\nItem0=any:players\r\nCount=1\r\nEvents=\r\n");
    QVERIFY(run.servers->history());
    QVERIFY(TPageHistory::of(run.page()->link()));
    run.connectTo(sim.port(), QStringLiteral("korvane"));
    QVERIFY(runUntil([&] { return run.page()->readyForLines(); }, 15000));

    run.page()->Command->setText(QStringLiteral("kick Alice"));
    QTest::mouseClick(run.page()->CMD_Command, Qt::LeftButton);
    run.page()->Chat->setText(QStringLiteral("hello all"));
    QTest::mouseClick(run.page()->CMD_say, Qt::LeftButton);
    QTest::mouseClick(run.page()->CMD_plys, Qt::LeftButton);
    run.page()->TChat->setPlainText(QStringLiteral("welcome, be nice\n"));
    run.page()->TChatInterval->setText(QStringLiteral("60"));
    QTest::mouseClick(run.page()->CMD_TChat, Qt::LeftButton);

    std::vector<Row> rows;
    const auto kept = [&] {
        rows = run.rows();
        return hasAction(rows, QStringLiteral("kick Alice"), PageLink::viaText(PageLink::Via::Console))
               && hasAction(rows, QStringLiteral("hello all"), PageLink::viaText(PageLink::Via::Chat))
               && hasAction(rows, QStringLiteral("plys"), PageLink::viaText(PageLink::Via::Button))
               && hasAction(rows, QStringLiteral("welcome, be nice"), PageLink::viaText(PageLink::Via::AutoChat))
               && std::any_of(rows.begin(), rows.end(), [](const Row &r) { return r.kind == u"chat" && !r.player.isEmpty(); })
               && std::any_of(rows.begin(), rows.end(), [](const Row &r) { return r.how == u"Alarm / Alert"; })
               && std::any_of(rows.begin(), rows.end(), [](const Row &r) {
                      return r.kind == u"event" && r.text == TPageHistory::eventText(PageLink::Event::LoggedIn);
                  });
    };
    QVERIFY2(runUntil(kept, 30000), qPrintable(QString::number(rows.size())));
    for (const Row &row : rows) {
        QCOMPARE(row.server, QStringLiteral("KorvaneCon"));
        if (row.kind == u"chat")
            QVERIFY2(!row.text.contains(QStringLiteral(" CHAT: ")), qPrintable(row.text));
    }
    QVERIFY(!Db(run.historyPath(), Db::Mode::ReadOnly).counts(QStringLiteral("KorvaneCon"), 0, QDateTime::currentMSecsSinceEpoch() + 60000).empty());
    // The transcript's general output stays out of it.
    QVERIFY(std::none_of(rows.begin(), rows.end(), [](const Row &r) { return r.text.startsWith(QStringLiteral("Unknown command")); }));

    // The operator ends the connection; what waits is written as the run ends.
    QTest::mouseClick(run.page()->Disconnect, Qt::LeftButton);
    run.end();
    const std::vector<Row> after = Db(run.historyPath(), Db::Mode::ReadOnly).search({}, 100000);
    QVERIFY(std::any_of(after.begin(), after.end(), [](const Row &r) {
        return r.kind == u"event" && r.text == TPageHistory::eventText(PageLink::Event::Ended);
    }));
}

void TestHistoryPage::passwordsNeverKept_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("answered from the field") << false;
    QTest::newRow("typed into the password bar") << true;
}

// Neither the password the page answers with nor one the operator types into the bar reaches the
// history, though the connection logs in and the operator's own line does.
void TestHistoryPage::passwordsNeverKept()
{
    QFETCH(bool, typed);
    const QString password = QStringLiteral("pw-Xq7-%1").arg(typed ? QStringLiteral("typed") : QStringLiteral("field"));
    QStringList args{QStringLiteral("--password"), password};
    if (typed)
        args << QStringLiteral("--prompt") << QStringLiteral("Password: ");
    ConsoleSim sim(args);
    QVERIFY(sim.started());
    Run run("[KorvaneConn]\r\nTranscript=0\r\n");
    run.connectTo(sim.port(), typed ? QString() : password);
    if (typed) {
        TPasswordBar *bar = waitForPasswordBar(*run.page());
        QVERIFY(bar);
        typePassword(bar, password);
    }
    QVERIFY(runUntil([&] { return run.page()->readyForLines(); }, 15000));
    run.page()->Command->setText(QStringLiteral("plys"));
    QTest::mouseClick(run.page()->CMD_Command, Qt::LeftButton);
    QVERIFY(runUntil([&] { return hasAction(run.rows(), QStringLiteral("plys"), PageLink::viaText(PageLink::Via::Console)); }, 30000));
    for (const Row &row : run.rows())
        QVERIFY2(!row.text.contains(password), qPrintable(row.text));
    run.end();
    QVERIFY(!historyBytes(run.folder()).isEmpty());
    QVERIFY(!historyBytes(run.folder()).contains(password.toUtf8()));
}

// A second copy on the same settings folder reads the history and keeps nothing of its own.
void TestHistoryPage::secondCopyKeepsNothing()
{
    ConsoleSim sim({});
    QVERIFY(sim.started());
    Run first("[KorvaneConn]\r\nTranscript=0\r\n");
    auto second = std::make_unique<TServers>(TServers::Options{first.ini(), QStringLiteral("korvane-history-second")});
    QVERIFY(second->history()->readOnly());
    QVERIFY(logLines(*second->page(0)).contains(QStringLiteral(": Verlauf wird nicht gespeichert, die Einstellungen sind nur lesbar / "
                                                            "History not kept: the settings are read-only")));
    second->show();
    TForm1 *page = second->page(0);
    QVERIFY(runUntil([page] { return page->passwordLookupAnswered(); }, 15000));
    page->Server->setText(QStringLiteral("127.0.0.1"));
    page->Port->setText(QString::number(sim.port()));
    page->Pass->setText(QStringLiteral("korvane"));
    QTest::mouseClick(page->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return page->readyForLines(); }, 15000));
    page->Command->setText(QStringLiteral("from the second copy"));
    QTest::mouseClick(page->CMD_Command, Qt::LeftButton);
    QTest::qWait(1000);
    second.reset();
    const std::vector<Row> rows = first.rows();
    QVERIFY(std::none_of(rows.begin(), rows.end(), [](const Row &r) { return r.text == u"from the second copy"; }));
}

QTEST_MAIN(TestHistoryPage)
#include "tst_historypage.moc"
