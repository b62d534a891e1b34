// The question before what cannot be undone: asked with "Confirm=1", never without it.
#include "app/ServerWindow.h"
#include "app/Servers.h"
#include "support/TestSupport.h"
#include "common/TTimer.h"
#include "templates/TemplateMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <memory>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

namespace {

// How a test has the open question dealt with. Escape and Enter are keys sent to the box itself,
// so the box picks the button they stand for; Act and Other click the buttons named QuestionAct
// and QuestionOther. In a row that expects no question the value goes unused.
enum class Answer { Escape, Enter, Act, Other };

// Answers the next question, once one is open; remembers what it said.
struct Answerer
{
    // Stays false when no box named "Question" was up at the turn of the event loop that looked
    // for one, which is how a test proves that nothing was asked.
    bool asked = false;
    bool cancelIsDefault = false;
    QString text;
    QStringList buttons;
    // Runs inside the event loop of the open box, so it may spin that loop itself, for example to
    // wait for more chat. Left empty, it is skipped.
    std::function<void()> whileOpen;   // runs while the box is up, before the answer

    // Call this before the action that opens the question: that action does not return until the
    // box is answered, so the answer has to be queued already. The queued call then runs in the
    // box's own event loop. It looks once and answers one box at most, so a second question needs
    // another call. The lambda holds `this`, so the Answerer must live until that turn or the
    // context must be gone before it.
    void arm(QObject *context, Answer answer)
    {
        QTimer::singleShot(0, context, [this, answer] {
            // With no modal widget open this is null, and the cast passes the null on to the check
            // below.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QStringLiteral("Question"))
                return;
            asked = true;
            text = box->text();
            // Appended and never cleared, so a test takes a fresh Answerer for a further question;
            // otherwise the counts of buttons would add up.
            for (const QAbstractButton *b : box->buttons())
                buttons << b->text();
            auto *cancel = box->findChild<QPushButton *>(QStringLiteral("QuestionCancel"));
            // Both roles are required: Enter goes to the default button and Escape to the escape
            // button, and either key must leave things as they were.
            cancelIsDefault = cancel && box->defaultButton() == cancel && box->escapeButton() == cancel;
            // Before the answer, as the answer closes the box.
            if (whileOpen)
                whileOpen();
            switch (answer) {
            case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
            case Answer::Enter: QTest::keyClick(box, Qt::Key_Return); break;
            case Answer::Act: QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("QuestionAct")), Qt::LeftButton); break;
            case Answer::Other: QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("QuestionOther")), Qt::LeftButton); break;
            }
        });
    }
};

// For showing that nothing came: it sits out the whole time instead of stopping at the first byte,
// then returns what was recorded since the last read. An empty result means silence for `ms`
// milliseconds.
QByteArray readFor(QFile &record, int ms)
{
    QByteArray seen;
    QTest::qWait(ms);   // what should not come has had its chance
    seen += record.readAll();
    return seen;
}

// The simulator, recording what the tool sends, and a run of the tool on `settings` logged in to it
// (its players' chat has come) with the players' table in Output; `record` is read up to there.
struct PlayersRun
{
    // Declared first because `sim` and `record` build their paths from it; it is also destroyed
    // last, after the file in it is closed.
    QTemporaryDir dir;
    // The steady chat serves as the sign of a finished login in start(), and in beforeTheCommand()
    // as the sign that the connection lives on behind an open question.
    ConsoleSim sim{{QStringLiteral("--record"), dir.filePath(QStringLiteral("wire")), QStringLiteral("--chat-every"),
                    QStringLiteral("20")}};
    FormFixture f;
    // Named here but opened in start(), once the simulator has had time to create the file;
    // opening a missing file for reading fails.
    QFile record{dir.filePath(QStringLiteral("wire"))};

    // A QVERIFY that fails in here returns from this method alone, so callers check
    // QTest::currentTestFailed() before they go on.
    void start(const QByteArray &settings)
    {
        QVERIFY(sim.started());
        QVERIFY(f.restartWith(settings));
        f->Pass->setText(QStringLiteral("korvane"));
        QVERIFY(f.clickConnect(sim.port()));
        QVERIFY(runUntil([&] { return f->UserChat->toPlainText().contains(QStringLiteral("CHAT")); }, 20000));
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The table gives the template rows a player's id to select, 10057 in the test's commands.
        QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
        QVERIFY(runUntil([&] { return f->Output->toPlainText().contains(QStringLiteral("ThunderGoat")); }, 10000));
        // Drops the login and the "plys" command from what is still to be read. The next read
        // begins with what the click under test sends, so tests can compare for equality and need
        // not search.
        record.readAll();
    }
};

} // namespace

// Lets Answer be a column type for addColumn and QFETCH. The macro has to stand at global scope,
// hence after the namespace is closed.
Q_DECLARE_METATYPE(Answer)

class TestConfirm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void beforeTheCommand_data();
    void beforeTheCommand();
    void saveAndExitAsksOnceAndActsOnce();
    void closingTheWindow_data();
    void closingTheWindow();
    void extrasEntryTurnsItOnAndIsKept();
    void oneSettingForTheWindow();
    void unsavedFieldsAskOnClosing_data();
    void unsavedFieldsAskOnClosing();
    void removeQuestionKeepsByDefault();
};

void TestConfirm::initTestCase()
{
    // A skip in initTestCase() skips all tests of the class, including those that start no
    // simulator.
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

// The action "save" or "restart" is a button; "!kick" and "kick" are the two templates of the
// settings, the first marked to ask by itself. An empty `wire` means the command was held back.
// With "Confirm=1" and Escape, for instance, "save" is asked about and sends nothing, while
// without the key the same click sends "saveandexit" at once.
void TestConfirm::beforeTheCommand_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("conn");    // the [KorvaneConn] key, if any
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("wire");    // what reaches the console after the click

    // These end in a single CR LF, without the further LF that tst_commands.cpp expects until the
    // server has spoken telnet.
    const QByteArray save("saveandexit\r\n"), restart("restartplayfields\r\n"), kick("kick 10057\r\n");
    QTest::newRow("save and exit, no key: one click") << "save" << QByteArray() << Answer::Escape << false << save;
    QTest::newRow("save and exit, 0: one click") << "save" << QByteArray("Confirm=0\r\n") << Answer::Escape << false << save;
    QTest::newRow("save and exit, Escape") << "save" << QByteArray("Confirm=1\r\n") << Answer::Escape << true << QByteArray();
    QTest::newRow("save and exit, Enter takes the safe default") << "save" << QByteArray("Confirm=1\r\n") << Answer::Enter << true << QByteArray();
    QTest::newRow("save and exit, accepted") << "save" << QByteArray("Confirm=1\r\n") << Answer::Act << true << save;
    QTest::newRow("restart, no key") << "restart" << QByteArray() << Answer::Escape << false << restart;
    QTest::newRow("restart, Escape") << "restart" << QByteArray("Confirm=1\r\n") << Answer::Escape << true << QByteArray();
    QTest::newRow("restart, accepted") << "restart" << QByteArray("Confirm=1\r\n") << Answer::Act << true << restart;
    QTest::newRow("asking template, no key: asks all the same") << "!kick" << QByteArray() << Answer::Escape << true << QByteArray();
    QTest::newRow("asking template, accepted") << "!kick" << QByteArray("Confirm=1\r\n") << Answer::Act << true << kick;
    QTest::newRow("plain template with the key: one click") << "kick" << QByteArray("Confirm=1\r\n") << Answer::Escape << false << kick;
}

void TestConfirm::beforeTheCommand()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, conn);
    QFETCH(Answer, answer);
    QFETCH(bool, asked);
    QFETCH(QByteArray, wire);

    PlayersRun run;
    // The key from the row lands in [KorvaneConn], or nothing does if `conn` is empty. The order
    // of the items matters: index 0 is the asking template and index 1 the plain one, and the test
    // picks them by index further down.
    run.start("[KorvaneConn]\r\n" + conn + "\r\n[Templates]\r\nItem0=!kick|kick {sel}\r\nItem1=kick|kick {sel}\r\nCount=2\r\n");
    // start() may have given up halfway, for example before `record` was open; going on would add
    // failures that hide the first one.
    if (QTest::currentTestFailed())
        return;
    FormFixture &f = run.f;
    ConsoleSim &sim = run.sim;
    QFile &record = run.record;
    QSignalSpy quits(&f.form(), &TForm1::quitRequested);

    Answerer answerer;
    qsizetype chatBefore = 0;
    // While the question is open the connection goes on: the players' chat still arrives.
    bool chatWhileAsking = false;
    // The number of text blocks grows when a chat line is added. The count is taken while the box
    // is up, so a rise can't come from chat that arrived before the question.
    answerer.whileOpen = [&] {
        chatBefore = f->UserChat->document()->blockCount();
        chatWhileAsking = runUntil([&] { return f->UserChat->document()->blockCount() > chatBefore; }, 10000);
    };
    if (action == QStringLiteral("save") || action == QStringLiteral("restart")) {
        answerer.arm(&f.form(), answer);
        QTest::mouseClick(action == QStringLiteral("save") ? f->CMD_Saveandexit : f->CMD_Restart, Qt::LeftButton);
    } else {
        f->Output->setHoldView(true);
        // find() returns a cursor with the match selected, so the player's id becomes the
        // selection that {sel} refers to. run() below is still handed the finished line, "kick
        // 10057".
        f->Output->setTextCursor(f->Output->document()->find(QStringLiteral("10057")));
        auto *menu = f->findChild<TTemplateMenu *>();
        QVERIFY(menu);
        const templates::Template chosen = menu->list().at(action.startsWith(u'!') ? 0 : 1);
        // Makes sure the leading "!" was read as the mark for asking, before the outcome of the
        // run is judged by it.
        QCOMPARE(chosen.ask, action.startsWith(u'!'));
        answerer.arm(&f.form(), answer);
        menu->run(chosen, QStringLiteral("kick 10057"));
    }
    // No wait is needed: the click or run() above returned after the question, if there was one,
    // had been answered.
    QCOMPARE(answerer.asked, asked);
    if (asked) {
        QVERIFY(answerer.cancelIsDefault);
        QVERIFY(chatWhileAsking);
        // Named: the page and where it is connected.
        QVERIFY2(answerer.text.contains(QStringLiteral("127.0.0.1:%1").arg(sim.port())), qPrintable(answerer.text));
    }
    // Silence and a command need different checks. If nothing is expected, the full 300 ms pass
    // before the record is read; if a command is expected, the record is polled until it is there,
    // for at most 10 seconds.
    const QByteArray seen = wire.isEmpty() ? readFor(record, 300) : QByteArray();
    if (!wire.isEmpty()) {
        QByteArray got;
        QVERIFY(runUntil([&] {
            got += record.readAll();
            return got.contains(wire);
        }, 10000));
        // Equal, not just contained: a second command or stray bytes read along with the expected
        // one fail the test.
        QCOMPARE(got, wire);
    } else {
        QCOMPARE(seen, QByteArray());
    }
    // The window asks to quit for a save and exit that went out, and not for a refused one, a
    // restart or a kick.
    QCOMPARE(quits.count(), action == QStringLiteral("save") && !wire.isEmpty() ? 1 : 0);
    QVERIFY(f.recorder.boxes.isEmpty());
}

// Tries to trigger the same command again, and a different one, while the first question is still
// open. The counts at the end have to be one of each: one question, one command on the wire, one
// quit request and one log line.
void TestConfirm::saveAndExitAsksOnceAndActsOnce()
{
    PlayersRun run;
    run.start("[KorvaneConn]\r\nConfirm=1\r\n");
    if (QTest::currentTestFailed())
        return;
    FormFixture &f = run.f;
    QFile &record = run.record;
    QSignalSpy quits(&f.form(), &TForm1::quitRequested);

    Answerer answerer;
    int questions = 0;
    answerer.whileOpen = [&] {
        // Asked again while the question is up (a second click, a key): no second question, nothing sent.
        f->CMD_SaveandexitClick();
        // The handlers are called directly, which reaches them whether or not the open box blocks
        // input to the window. Restart is tried as well, since a question about one command must
        // hold back the other too.
        f->CMD_RestartClick();
        // Adds one for each visible window named "Question". The box being answered counts itself,
        // so the expected total is 1, not 0.
        for (QWidget *w : QApplication::topLevelWidgets())
            questions += w->isVisible() && w->objectName() == QStringLiteral("Question");
    };
    answerer.arm(&f.form(), Answer::Act);
    QTest::mouseClick(f->CMD_Saveandexit, Qt::LeftButton);
    QVERIFY(answerer.asked);
    QCOMPARE(questions, 1);
    QByteArray got;
    QVERIFY(runUntil([&] {
        got += record.readAll();
        return got.contains("saveandexit\r\n");
    }, 10000));
    // Reads on for another 300 ms, so that a second "saveandexit" sent a little later would show
    // in the comparison.
    got += readFor(record, 300);
    QCOMPARE(got, QByteArray("saveandexit\r\n"));
    QCOMPARE(quits.count(), 1);
    const QStringList said = logLines(f).filter(QStringLiteral("Das Spiel wird gespeichert"));
    QCOMPARE(said.size(), 1);
}

// A connection and a running job are each reason enough to ask, so there are rows with just one of
// them. The "signal" row has both and "Confirm=1", and still must close without a question because
// the run is already ending.
void TestConfirm::closingTheWindow_data()
{
    QTest::addColumn<QByteArray>("conn");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("job");   // AutoRestart started, then the connection ended: the job runs on
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");

    QTest::addColumn<QString>("ending");   // the run was already ending: "signal" or "saveandexit"
    QTest::newRow("no key: closes") << QByteArray() << true << false << Answer::Escape << false << true << "";
    QTest::newRow("nothing running: closes") << QByteArray("Confirm=1\r\n") << false << false << Answer::Escape << false << true << "";
    QTest::newRow("connected, Escape: stays") << QByteArray("Confirm=1\r\n") << true << false << Answer::Escape << true << false << "";
    QTest::newRow("a job, Enter: stays") << QByteArray("Confirm=1\r\n") << false << true << Answer::Enter << true << false << "";
    QTest::newRow("connected, accepted: closes") << QByteArray("Confirm=1\r\n") << true << false << Answer::Act << true << true << "";
    QTest::newRow("ended by a signal: closes without asking")
        << QByteArray("Confirm=1\r\n") << true << true << Answer::Escape << false << true << "signal";
    QTest::newRow("after save and exit, asked there: closes without asking again")
        << QByteArray("Confirm=1\r\n") << true << false << Answer::Escape << false << true << "saveandexit";
}

// Works with a whole TServers, since it is the window that is closed and asks, not a single page.
void TestConfirm::closingTheWindow()
{
    QFETCH(QByteArray, conn);
    QFETCH(bool, connected);
    QFETCH(bool, job);
    QFETCH(Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(QString, ending);

    ConsoleSim sim({QStringLiteral("--chat-every"), QStringLiteral("20")});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    // Written before the servers are created, so that they start with this setting.
    QVERIFY(writeFileBytes(ini, "[KorvaneConn]\r\n" + conn));
    BoxRecorder recorder;
    TServers servers(TServers::Options{ini, QStringLiteral("korvane-confirm-%1").arg(QCoreApplication::applicationPid())});
    servers.show();
    QVERIFY(QTest::qWaitForWindowExposed(servers.window()));
    TForm1 *page = servers.page(0);
    QVERIFY(runUntil([page] { return page->passwordLookupAnswered(); }, 15000));
    // A job needs the connection as well, as its button does nothing while disconnected. For a row
    // with a job but no connection the test therefore logs in, starts the job and then
    // disconnects.
    if (connected || job) {
        page->Server->setText(QStringLiteral("127.0.0.1"));
        page->Port->setText(QString::number(sim.port()));
        page->Pass->setText(QStringLiteral("korvane"));
        QTest::mouseClick(page->Connect, Qt::LeftButton);
        // Logged in once the players' chat comes.
        QVERIFY(runUntil([page] { return page->UserChat->toPlainText().contains(QStringLiteral("CHAT")); }, 20000));
    }
    if (job) {
        QTest::mouseClick(page->CMD_RestartInterval, Qt::LeftButton);
        QVERIFY(page->Timer2->enabled());
        if (!connected) {
            QTest::mouseClick(page->Disconnect, Qt::LeftButton);
            // Waits until the session is gone too, so that the job is the one thing left to ask
            // about.
            QVERIFY(runUntil([page] { return !page->IsConnected() && !page->session(); }, 10000));
            QVERIFY(page->Timer2->enabled());
        }
    }
    QSignalSpy quits(&servers, &TServers::quitRequested);
    if (ending == QStringLiteral("signal")) {
        servers.endWithoutAsking();
    } else if (ending == QStringLiteral("saveandexit")) {
        // This `asked` hides the column of the same name inside the block; the comparison after
        // close() uses the column again.
        Answerer asked;
        asked.arm(page, Answer::Act);
        QTest::mouseClick(page->CMD_Saveandexit, Qt::LeftButton);
        QVERIFY(asked.asked);   // the one question, there
        QCOMPARE(quits.count(), 1);
        QVERIFY(page->session());   // the end of the run closes the window before the server has gone
    }
    Answerer answerer;
    // A new Answerer, so a question already answered for save and exit is not mistaken for one
    // asked on closing.
    answerer.arm(servers.window(), answer);
    servers.window()->close();
    QCOMPARE(answerer.asked, asked);
    // Refusing leaves the window visible; otherwise close() has hidden it by the time it returns.
    QCOMPARE(!servers.window()->isVisible(), closed);
    if (asked) {
        QVERIFY(answerer.cancelIsDefault);
        QVERIFY2(answerer.text.contains(QStringLiteral("KorvaneCon")), qPrintable(answerer.text));
    }
    QVERIFY(recorder.boxes.isEmpty());
}

// Follows the setting through two lives of the form on the same settings file: switched on and
// written, read back as on, then switched off and written again.
void TestConfirm::extrasEntryTurnsItOnAndIsKept()
{
    FormFixture f;
    auto *entry = f->findChild<QAction *>(QStringLiteral("ConfirmFirst"));
    QVERIFY(entry);
    QVERIFY(entry->isCheckable());
    QVERIFY(!entry->isChecked());
    entry->trigger();
    QVERIFY(entry->isChecked());
    f.destroy();
    QVERIFY2(fileBytes(f.iniPath()).contains("Confirm=1\r\n"), fileBytes(f.iniPath()).constData());
    f.recreate();
    // Looked up anew, because the earlier action went with the form that was destroyed.
    entry = f->findChild<QAction *>(QStringLiteral("ConfirmFirst"));
    QVERIFY(entry && entry->isChecked());
    entry->trigger();
    f.destroy();
    // Switching off writes "Confirm=0" and does not just drop the key.
    QVERIFY(fileBytes(f.iniPath()).contains("Confirm=0\r\n"));
}

namespace {

// The first server's file and one further server's, in a folder of the test's.
struct TwoServers
{
    // Declared before `servers` and so destroyed after it: the settings are written when the
    // servers go, and the folder must still be there for that.
    QTemporaryDir dir;
    QString first() const { return dir.filePath(QStringLiteral("KorvaneCon.ini")); }
    // The file's name gives the server its name, "Beta", which the questions show. It becomes page
    // 1, after the first server on page 0.
    QString beta() const { return dir.filePath(QStringLiteral("servers/Beta.ini")); }
    std::unique_ptr<TServers> servers;

    // Returns false on any failure, for the caller to wrap in QVERIFY. The parameters hide the
    // path methods of the same names, hence `this->` below.
    bool start(const QByteArray &first, const QByteArray &beta)
    {
        if (!writeFileBytes(this->first(), first) || !QDir(dir.path()).mkdir(QStringLiteral("servers"))
            || !writeFileBytes(this->beta(), beta))
            return false;
        servers = std::make_unique<TServers>(
            TServers::Options{this->first(), QStringLiteral("korvane-confirm-%1").arg(QCoreApplication::applicationPid())});
        servers->show();
        // A count of 2 shows that the file in the servers folder was picked up; page(1) is relied
        // on from here on.
        if (!QTest::qWaitForWindowExposed(servers->window()) || servers->count() != 2)
            return false;
        // Both pages must be through with their password lookup before a test touches their
        // fields.
        return runUntil([this] { return servers->page(0)->passwordLookupAnswered() && servers->page(1)->passwordLookupAnswered(); }, 15000);
    }
};

} // namespace

// The question is the window's: switched on in one file, every server asks; switched off on any
// page, off on all, and each file keeps it.
void TestConfirm::oneSettingForTheWindow()
{
    BoxRecorder recorder;
    TwoServers two;
    // "Confirm=1" stands in the second file alone, so the first page can have it from the other
    // server only.
    QVERIFY(two.start("[KorvaneConn]\r\nTranscript=0\r\n", "[KorvaneConn]\r\nTranscript=0\r\nConfirm=1\r\n"));
    TForm1 *first = two.servers->page(0);
    TForm1 *beta = two.servers->page(1);
    QVERIFY(first->confirmFirst() && beta->confirmFirst());
    QVERIFY(first->confirmEntry()->isChecked() && beta->confirmEntry()->isChecked());

    // Goes from on to off through the first page, then back on through the second, so the change
    // is seen to travel both ways.
    first->confirmEntry()->trigger();
    QVERIFY(!first->confirmFirst() && !beta->confirmFirst());
    QVERIFY(!beta->confirmEntry()->isChecked());
    beta->confirmEntry()->trigger();
    QVERIFY(first->confirmFirst() && beta->confirmFirst());
    // Ends the servers so that the files are written. The first file began without the key and
    // must now hold "Confirm=1" as well.
    two.servers.reset();
    QVERIFY2(fileBytes(two.first()).contains("Confirm=1\r\n"), fileBytes(two.first()).constData());
    QVERIFY2(fileBytes(two.beta()).contains("Confirm=1\r\n"), fileBytes(two.beta()).constData());
    QVERIFY(recorder.boxes.isEmpty());
}

// `stored` is judged after the servers have ended, so it also covers what the end of the run
// writes. In the rows where the window stays, a second close with Discard follows, which is why
// `stored` is false there.
void TestConfirm::unsavedFieldsAskOnClosing_data()
{
    QTest::addColumn<QByteArray>("conn");
    QTest::addColumn<bool>("typed");      // a host typed into the second server's field
    QTest::addColumn<bool>("savedFirst"); // the save button clicked after typing
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("stored");     // the typed host is in the file at the end

    QTest::newRow("no key: closes, what was typed is gone") << QByteArray() << true << false << Answer::Escape << false << true << false;
    QTest::newRow("nothing typed: closes") << QByteArray("Confirm=1\r\n") << false << false << Answer::Escape << false << true << false;
    QTest::newRow("saved: closes") << QByteArray("Confirm=1\r\n") << true << true << Answer::Escape << false << true << true;
    QTest::newRow("Escape: stays") << QByteArray("Confirm=1\r\n") << true << false << Answer::Escape << true << false << false;
    QTest::newRow("Enter takes Cancel: stays") << QByteArray("Confirm=1\r\n") << true << false << Answer::Enter << true << false << false;
    QTest::newRow("Save: stored, closes") << QByteArray("Confirm=1\r\n") << true << false << Answer::Act << true << true << true;
    QTest::newRow("Discard: closes, not stored") << QByteArray("Confirm=1\r\n") << true << false << Answer::Other << true << true << false;
}

void TestConfirm::unsavedFieldsAskOnClosing()
{
    QFETCH(QByteArray, conn);
    QFETCH(bool, typed);
    QFETCH(bool, savedFirst);
    QFETCH(Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(bool, stored);

    BoxRecorder recorder;
    TwoServers two;
    // The setting in the first file only: it holds for the second server's fields too.
    QVERIFY(two.start("[KorvaneConn]\r\nTranscript=0\r\n" + conn, "[KorvaneConn]\r\nTranscript=0\r\nServer=old.example\r\n"));
    TForm1 *beta = two.servers->page(1);
    if (typed) {
        // Selected first so that typing replaces "old.example" and doesn't add to it.
        beta->Server->selectAll();
        QTest::keyClicks(beta->Server, QStringLiteral("new.example"));
        QCOMPARE(beta->Server->text(), QStringLiteral("new.example"));
    }
    if (savedFirst)
        QTest::mouseClick(beta->BitBtn1, Qt::LeftButton);
    Answerer answerer;
    answerer.arm(two.servers->window(), answer);
    two.servers->window()->close();
    QCOMPARE(answerer.asked, asked);
    QCOMPARE(!two.servers->window()->isVisible(), closed);
    if (asked) {
        QVERIFY(answerer.cancelIsDefault);
        QVERIFY2(answerer.text.contains(QStringLiteral("Beta")), qPrintable(answerer.text));
        // Save, Discard and Cancel: one more than for removing a server, since here there are two
        // ways to go on.
        QCOMPARE(answerer.buttons.size(), 3);
        for (const char *button : {"Speichern / Save", "Verwerfen / Discard", "Abbrechen / Cancel"})
            QVERIFY2(answerer.buttons.contains(QLatin1String(button)), qPrintable(answerer.buttons.join(u',')));
    }
    if (!closed) {
        // Still there, still unsaved: the next close asks again, and Discard lets it go.
        Answerer again;
        // Other is the Discard button here. Being asked again shows that the refused close did not
        // forget the unsaved host.
        again.arm(two.servers->window(), Answer::Other);
        two.servers->window()->close();
        QVERIFY(again.asked);
        QVERIFY(!two.servers->window()->isVisible());
    }
    // Has to come before the file is read: a discarded host must stay out of it even when the
    // settings are written at the end.
    two.servers.reset();
    QCOMPARE(fileBytes(two.beta()).contains("Server=new.example\r\n"), stored);
    QVERIFY(recorder.boxes.isEmpty());
}

// Removing a server asks with both languages on its buttons; Enter keeps the server.
void TestConfirm::removeQuestionKeepsByDefault()
{
    BoxRecorder recorder;
    TwoServers two;
    QVERIFY(two.start("[KorvaneConn]\r\nTranscript=0\r\n", "[KorvaneConn]\r\nTranscript=0\r\n"));
    Answerer keep;
    keep.arm(two.servers->window(), Answer::Enter);
    // Emitted by hand in place of the user's request for the removal. It returns once the question
    // is answered, so `keep` can be checked right away.
    emit two.servers->window()->removeRequested(two.servers->page(1));
    QVERIFY(keep.asked);
    QVERIFY(keep.cancelIsDefault);
    QCOMPARE(keep.buttons.size(), 2);
    for (const char *button : {"Entfernen / Remove", "Abbrechen / Cancel"})
        QVERIFY2(keep.buttons.contains(QLatin1String(button)), qPrintable(keep.buttons.join(u',')));
    QVERIFY2(keep.text.contains(QStringLiteral("Remove server \"Beta\"")), qPrintable(keep.text));
    // Gives a removal that runs later a chance to show itself before the server and its file are
    // found still in place.
    QTest::qWait(50);
    QCOMPARE(two.servers->count(), 2);
    QVERIFY(QFile::exists(two.beta()));

    Answerer remove;
    remove.arm(two.servers->window(), Answer::Act);
    emit two.servers->window()->removeRequested(two.servers->page(1));
    QVERIFY(remove.asked);
    // Waited for, as the server need not be gone yet when the question has been answered.
    QVERIFY(runUntil([&] { return two.servers->count() == 1; }, 20000));
}

QTEST_MAIN(TestConfirm)
#include "tst_confirm.moc"
