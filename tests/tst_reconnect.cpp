#include "support/TestSupport.h"

#include "console/ReconnectPolicy.h"

#include <QTest>

#include <map>

namespace {
const QString kClosed = QStringLiteral(": Verbindung getrennt / Connection closed");
const QString kWaiting = QStringLiteral(": Neuer Verbindungsversuch in ");
const QString kConnecting = QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ...");
const QString kReconnected = QStringLiteral(": Wieder verbunden / Reconnected");
const QString kRetryFailed = QStringLiteral(": Wiederverbinden fehlgeschlagen");
const QString kRejected = QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting");
const QString kAskedAgain = QStringLiteral(": Passwort abgelehnt, bitte im Passwortfeld eingeben");
constexpr int kAcceptMs = 1500;

// A window whose settings file says whether to connect again by itself, with short waits.
void startWith(FormFixture &f, const QByteArray &connSection)
{
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\n" + connSection));
    f->Reconnect.setDelays({.firstMs = 200, .maxMs = 800, .acceptMs = kAcceptMs});
}

// The log's lines as appended, not as the memo wraps them.
QStringList logSince(FormFixture &f, qsizetype from)
{
    return logLines(f).mid(from);
}

qsizetype countIn(const QStringList &lines, const QString &start)
{
    return std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(start); });
}

// How often the right password reached `console`.
int logins(const ReturningSim &console)
{
    return int(console.received().count("korvane\r\n"));
}
} // namespace

class TestReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitsDouble();
    void policy_data();
    void policy();
    void backAfterTheServerRestarts();
    void offUnlessAsked_data();
    void offUnlessAsked();
    void scenario_data();
    void scenario();
};

void TestReconnect::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestReconnect::waitsDouble()
{
    ReconnectPolicy policy;
    QList<int> waits;
    for (int i = 0; i < 7; ++i)
        waits << policy.nextDelayMs();
    QCOMPARE(waits, (QList<int>{5000, 10000, 20000, 40000, 60000, 60000, 60000}));
}

void TestReconnect::policy_data()
{
    // Events: "click H:P" the operator's attempt, "retry" the wait is over, "open", "fail",
    // "close@T" the connection ended at T ms, "prompt@T" the password asked for and answered at T,
    // "line" a line from the server, "blank" a blank one, "stop" save and exit.
    // The outcome: phase, target, the last wait asked for, and "rejected" when the password is.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("outcome");
    const QString lost = QStringLiteral("click a:1, open, close@0");
    QTest::newRow("a failed first attempt leaves nothing to go back to") << "click a:1, fail" << "idle -";
    QTest::newRow("a lost connection is waited for") << lost << "waiting a:1 5000";
    QTest::newRow("an automatic attempt goes to it") << lost + ", retry" << "retrying a:1 5000";
    QTest::newRow("a failed one waits twice as long") << lost + ", retry, fail" << "waiting a:1 10000";
    QTest::newRow("an open one starts the waits over") << lost + ", retry, fail, retry, open, close@0" << "waiting a:1 5000";
    QTest::newRow("the operator's failed attempt goes back to waiting")
        << lost + ", click b:2, fail" << "waiting a:1 10000";
    QTest::newRow("the operator's open attempt is the new target") << lost + ", click b:2, open, close@0" << "waiting b:2 5000";
    QTest::newRow("no retry while connected") << "click a:1, open, retry" << "connected a:1";
    QTest::newRow("no retry during the operator's attempt") << lost + ", click b:2, retry" << "operator a:1 5000";
    QTest::newRow("save and exit") << "click a:1, open, stop, close@0" << "idle -";
    QTest::newRow("three prompts on one connection") << "click a:1, open, prompt@0, line, prompt@300, line, prompt@600, close@700"
                                                     << "idle - rejected";
    QTest::newRow("three prompts over three connections")
        << "click a:1, open, prompt@0, line, close@100, retry, open, prompt@6000, line, close@6100, retry, open, prompt@12000, close@12100"
        << "idle - 5000 rejected";
    QTest::newRow("blank lines are no verdict") << "click a:1, open, prompt@0, line, blank, blank, prompt@300, blank, prompt@600, close@700"
                                                << "idle - rejected";
    QTest::newRow("two prompts") << "click a:1, open, prompt@0, line, prompt@300, close@400" << "waiting a:1 5000";
    QTest::newRow("accepted by a greeting and more")
        << "click a:1, open, prompt@0, line, line, close@100, retry, open, prompt@6000, line, line, close@6100, retry, open, prompt@12000, line, line, close@12100"
        << "waiting a:1 5000";
    QTest::newRow("accepted by a connection that outlived its prompt")
        << "click a:1, open, prompt@0, line, close@5000, retry, open, prompt@16000, line, close@21000, retry, open, prompt@30000, line, close@35000"
        << "waiting a:1 5000";
    QTest::newRow("asked again long after, on the same connection")
        << "click a:1, open, prompt@0, line, prompt@5000, line, prompt@10000, line, close@10100" << "waiting a:1 5000";
    QTest::newRow("the third answer accepted")
        << "click a:1, open, prompt@0, line, prompt@300, line, prompt@600, line, line, close@700" << "waiting a:1 5000";
    QTest::newRow("the operator's attempt starts the count over")
        << "click a:1, open, prompt@0, prompt@300, prompt@600, close@700, click a:1, open, prompt@0, close@100" << "waiting a:1 5000";
}

void TestReconnect::policy()
{
    QFETCH(QString, events);
    QFETCH(QString, outcome);
    ReconnectPolicy p;
    p.setEnabled(true);
    std::optional<int> wait;
    const auto at = [](const QString &e) { return e.section(u'@', 1).toLongLong(); };
    for (const QString &e : events.split(QStringLiteral(", "))) {
        if (e.startsWith(QStringLiteral("click ")))
            p.operatorAttempt({e.mid(6).section(u':', 0, 0), quint16(e.section(u':', 1).toUInt()), {}});
        else if (e == QStringLiteral("retry"))
            p.retry();
        else if (e == QStringLiteral("open"))
            p.opened();
        else if (e == QStringLiteral("fail"))
            wait = p.attemptFailed().value_or(wait.value_or(0));
        else if (e.startsWith(QStringLiteral("close@")))
            wait = p.closed(at(e)).value_or(wait.value_or(0));
        else if (e.startsWith(QStringLiteral("prompt@")))
            p.passwordPrompt(at(e));
        else if (e == QStringLiteral("line"))
            p.line(u"Wrong password");
        else if (e == QStringLiteral("blank"))
            p.line(u" \r");
        else if (e == QStringLiteral("stop"))
            p.stop();
        else
            QFAIL(qPrintable(e));
    }
    static const std::map<ReconnectPolicy::Phase, QString> names{
        {ReconnectPolicy::Phase::Idle, "idle"}, {ReconnectPolicy::Phase::Connected, "connected"},
        {ReconnectPolicy::Phase::Waiting, "waiting"}, {ReconnectPolicy::Phase::Retrying, "retrying"},
        {ReconnectPolicy::Phase::OperatorAttempt, "operator"}};
    QStringList got{names.at(p.phase())};
    got << (p.target() ? QStringLiteral("%1:%2").arg(p.target()->host).arg(p.target()->port) : QStringLiteral("-"));
    if (wait.value_or(0) > 0)
        got << QString::number(*wait);
    if (p.rejected())
        got << QStringLiteral("rejected");
    QCOMPARE(got.join(u' '), outcome);
}

void TestReconnect::backAfterTheServerRestarts()
{
    FormFixture f;
    startWith(f, "Reconnect=1\r\n");
    QVERIFY(f->reconnectEnabled());
    f->Pass->setText(QStringLiteral("korvane"));
    auto sim = std::make_unique<ConsoleSim>(QStringList{});
    QVERIFY(sim->started());
    const quint16 port = sim->port();
    QVERIFY(f.clickConnect(port));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);   // a job keeps its state over the gap
    QVERIFY(f->Timer2->enabled());
    const qsizetype from = logLines(f).size();

    // The server goes away; the attempts meanwhile fail quietly, each with one line saying why.
    sim.reset();
    QVERIFY(runUntil([&] { return logSince(f, from).filter(QStringLiteral("10061")).size() >= 2; }, 5000));
    QVERIFY(f.recorder.boxes.isEmpty());
    const QStringList gap = logSince(f, from);
    QCOMPARE(gap.mid(0, 2), (QStringList{kClosed, ": Neuer Verbindungsversuch in 1 s / Reconnecting in 1 s"}));
    QCOMPARE(gap[2], QStringLiteral(": Wiederverbinden fehlgeschlagen, neuer Versuch in 1 s / Reconnect failed, next attempt "
                                    "in 1 s: Socket-Fehler # 10061Verbindung abgelehnt."));

    // Back on the same port: connected and logged in again, with the host and port of before.
    f->Server->setText(QStringLiteral("elsewhere.invalid"));
    sim = std::make_unique<ConsoleSim>(QStringList{QStringLiteral("--port"), QString::number(port)});
    QVERIFY(sim->started());
    f->Status->setPanelText(QString());
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    QVERIFY(logSince(f, from).contains(kReconnected));
    QVERIFY(f->IsConnected());
    QVERIFY(f->Timer2->enabled());
    const qsizetype outputBefore = f->Output->lines().size();
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);   // logged in: the console answers commands
    QVERIFY(runUntil([&] { return f->Output->lines().size() > outputBefore; }, 5000));
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestReconnect::offUnlessAsked_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("saveAndExit");
    QTest::newRow("no key") << QByteArray() << false;
    QTest::newRow("Reconnect=0") << QByteArray("Reconnect=0\r\n") << false;
    QTest::newRow("after save and exit") << QByteArray("Reconnect=1\r\n") << true;
}

void TestReconnect::offUnlessAsked()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, saveAndExit);
    FormFixture f;
    startWith(f, section);
    f->Pass->setText(QStringLiteral("korvane"));
    ConsoleSim sim({});
    QVERIFY(sim.started());
    QVERIFY(f.clickConnect(sim.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 5000));
    const qsizetype from = logLines(f).size();
    if (saveAndExit)
        QTest::mouseClick(f->CMD_Saveandexit, Qt::LeftButton);   // the simulator closes on it
    else
        sim.process().kill();
    QVERIFY(runUntil([&] { return logSince(f, from).contains(kClosed); }, 5000));
    QTest::qWait(700);   // more than two of the test's waits
    const QStringList after = logSince(f, from).filter(QStringLiteral("erbindungsversuch"))
                              + logSince(f, from).filter(QStringLiteral("Wiederverbinden"));
    QCOMPARE(after, QStringList());
    QVERIFY(!f->IsConnected());
}

void TestReconnect::scenario_data()
{
    // Consoles A and B (simulators that can go down and come back), C a port nobody listens on,
    // "abc" a Port that is no number with another Server typed. Steps:
    //   connect X   a click that connects and logs in        click X    a click, whatever comes of it
    //   box TEXT    the one box since the last box           kill X     down; the tool notices
    //   drop X      down; the tool does not look before the next click
    //   said KEYS   what the last click logged itself (closed, waiting, connecting)
    //   restart X   up again on its port                     back       connected again by itself
    //   linger      longer than a rejected login lasts       quiet      no further attempt comes
    //   stall X     X stops reading, the send fails; its box stays open until the tool is back
    //   password P  typed into Pass                          closed     the tool noticed a close
    //   rejected    the password counts as rejected: said once, no attempt follows
    //   asked       the console asked again on the connection the tool answered
    //   logins X=N  how often the password reached X
    QTest::addColumn<bool>("terse");   // the consoles greet with one line and say nothing more
    QTest::addColumn<QString>("steps");
    QTest::newRow("a refused click keeps the target")
        << false << "connect A, click B, box Verbindung besteht bereits., kill A, restart A, back, logins A=2 B=0";
    QTest::newRow("a bad port while connected keeps the target")
        << false << "connect A, click abc, box 'abc' ist kein gültiger Integerwert., kill A, restart A, back, logins A=2";
    QTest::newRow("a failed click while waiting")
        << false << "connect A, kill A, click C, box Socket-Fehler # 10061, restart A, back, logins A=2";
    QTest::newRow("a bad port while waiting")
        << false << "connect A, kill A, click abc, box 'abc' ist kein gültiger Integerwert., restart A, back, logins A=2";
    QTest::newRow("a click while waiting that connects makes the new target")
        << false << "connect A, kill A, connect B, restart A, kill B, restart B, back, logins A=1 B=2";
    QTest::newRow("a close noticed inside a failed click")
        << false << "connect A, drop A, click C, said closed waiting connecting, box Socket-Fehler # 10061, restart A, back, logins A=2";
    QTest::newRow("a close noticed inside a click that connects")
        << false << "connect A, drop A, connect B, said closed waiting connecting, quiet, logins A=1 B=1";
    QTest::newRow("accepted logins are never counted as rejected")
        << true << "connect A, linger, kill A, restart A, back, linger, kill A, restart A, back, linger, kill A, restart A, back, logins A=4";
    QTest::newRow("a rejected password ends reconnecting until a click connects")
        << false << "password wrong, click A, asked, kill A, rejected, restart A, password korvane, connect A, kill A, restart A, back, logins A=2";
    QTest::newRow("a box that outlasts the connection it was about")
        << false << "connect A, stall A, back, quiet, logins A=2";
}

void TestReconnect::scenario()
{
    QFETCH(bool, terse);
    QFETCH(QString, steps);

    std::map<QString, std::unique_ptr<ReturningSim>> consoles;
    for (const QString &name : QStringList{QStringLiteral("A"), QStringLiteral("B")}) {
        consoles[name] = std::make_unique<ReturningSim>(terse ? QStringList{QStringLiteral("--terse")} : QStringList{});
        QVERIFY(consoles[name]->port());
    }
    const ClosedPort refusing;
    const quint16 nobody = refusing.port();
    bool holdBoxes = false;   // a box keeps its event loop running until the tool is connected again
    ReturningSim *stalled = nullptr;

    qsizetype mark = 0;         // where the quiet step starts looking
    qsizetype reconnects = 0;   // connected again by itself so far

    FormFixture f;
    startWith(f, "Reconnect=1\r\n");
    f->Pass->setText(QStringLiteral("korvane"));
    f->Telnet->setTimeouts({.lookupMs = 10000, .connectMs = 10000, .sendMs = 1000});
    errorbox::setHook([&](errorbox::Kind kind, const QString &title, const QString &text) {
        f.recorder.boxes.append({kind, title, text});
        if (!holdBoxes)
            return;
        const qsizetype before = countIn(logLines(f), kReconnected);
        QVERIFY2(runUntil([&] { return countIn(logLines(f), kReconnected) > before; }, 20000), "not connected again");
        mark = logLines(f).size();
        stalled->pause(false);
    });

    QStringList said;
    const auto welcomes = [&] { return f->Output->lines().filter(QStringLiteral("Welcome")).size(); };
    const auto loggedIn = [&](qsizetype before) {
        return runUntil([&] { return welcomes() > before && (terse || f->Status->panelText().contains(QStringLiteral("INFO:"))); }, 15000);
    };
    const auto click = [&](const QString &who) {
        if (who == QStringLiteral("abc")) {
            f->Server->setText(QStringLiteral("elsewhere.invalid"));
            f->Port->setText(QStringLiteral("abc"));
        } else {
            f->Server->setText(QStringLiteral("127.0.0.1"));
            f->Port->setText(QString::number(who == QStringLiteral("C") ? nobody : consoles.at(who)->port()));
        }
        runUntil([&] { return !f->Telnet->connecting(); }, 15000);   // an attempt of its own would take the click
        const qsizetype before = logLines(f).size();
        QTest::mouseClick(f->Connect, Qt::LeftButton);
        said = logSince(f, before);
        runUntil([&] { return !f->Telnet->connecting(); }, 15000);
    };

    for (const QString &step : steps.split(QStringLiteral(", "))) {
        const QString verb = step.section(u' ', 0, 0);
        const QString arg = step.section(u' ', 1);
        const qsizetype welcomed = welcomes();
        f->Status->setPanelText(QString());
        if (verb == QStringLiteral("connect")) {
            click(arg);
            QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(step + ": " + f.recorder.texts().join(u'|')));
            QVERIFY2(loggedIn(welcomed), qPrintable(step));
            mark = logLines(f).size();
        } else if (verb == QStringLiteral("click")) {
            click(arg);
        } else if (verb == QStringLiteral("box")) {
            QCOMPARE(f.recorder.boxes.size(), 1);
            QVERIFY2(f.recorder.texts().first().startsWith(arg), qPrintable(f.recorder.texts().first()));
            f.recorder.boxes.clear();
        } else if (verb == QStringLiteral("kill") || verb == QStringLiteral("closed")) {
            const qsizetype closes = countIn(logLines(f), kClosed);
            if (verb == QStringLiteral("kill"))
                consoles.at(arg)->kill();
            QVERIFY2(runUntil([&] { return countIn(logLines(f), kClosed) > closes; }, 15000), qPrintable(step));
        } else if (verb == QStringLiteral("drop")) {
            consoles.at(arg)->kill();
        } else if (verb == QStringLiteral("said")) {
            QStringList keys;
            for (const QString &line : said)
                keys << (line == kClosed ? "closed" : line.startsWith(kWaiting) ? "waiting" : line == kConnecting ? "connecting" : line);
            QCOMPARE(keys.join(u' '), arg);
        } else if (verb == QStringLiteral("restart")) {
            QVERIFY(consoles.at(arg)->start());
        } else if (verb == QStringLiteral("back")) {
            QVERIFY2(runUntil([&] { return countIn(logLines(f), kReconnected) > reconnects; }, 15000),
                     qPrintable(logLines(f).join(u'\n')));
            reconnects = countIn(logLines(f), kReconnected);
            QVERIFY2(loggedIn(welcomed), qPrintable(step));
            QVERIFY(f->IsConnected());
        } else if (verb == QStringLiteral("linger")) {
            QTest::qWait(kAcceptMs + 500);
        } else if (verb == QStringLiteral("quiet")) {
            QTest::qWait(1500);   // more than the longest of the test's waits
            const QStringList since = logSince(f, mark);
            QCOMPARE(countIn(since, kClosed) + countIn(since, kReconnected) + countIn(since, kRetryFailed), 0);
            QVERIFY(f->IsConnected());
        } else if (verb == QStringLiteral("stall")) {
            // The console stops reading while the tool sends: the send fails, and the tool gives the
            // connection up and shows why. While that box is open the tool connects again, to the
            // same console, which the kernel takes for it.
            stalled = consoles.at(arg).get();
            stalled->pause(true);
            holdBoxes = true;
            const QString chunk(1 << 20, u'x');
            for (int i = 0; i < 16 && f.recorder.boxes.isEmpty(); ++i) {
                f->Telnet->sendText(chunk);
                runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 100);
            }
            QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 15000));
            holdBoxes = false;
            QVERIFY2(f.recorder.texts().first().startsWith(QStringLiteral("Socket-Fehler # 10060")), qPrintable(f.recorder.texts().first()));
            f.recorder.boxes.clear();
            // The connection made while the box was open is the one that logs in.
            QVERIFY(f->IsConnected());
        } else if (verb == QStringLiteral("password")) {
            f->Pass->setText(arg);
        } else if (verb == QStringLiteral("asked")) {
            QVERIFY(runUntil([&] { return countIn(logLines(f), kAskedAgain) == 1; }, 10000));
        } else if (verb == QStringLiteral("rejected")) {
            QTest::qWait(1000);   // more than the test's first waits
            QCOMPARE(countIn(logLines(f), kRejected), 1);
            QCOMPARE(countIn(logLines(f), kWaiting), 0);
            QCOMPARE(f->ConnState->text(), QStringLiteral("Aufgegeben: Passwort abgelehnt / Gave up: password rejected"));
            QVERIFY(!f->IsConnected());
            QVERIFY(!f->Telnet->connecting());
        } else if (verb == QStringLiteral("logins")) {
            QStringList got;
            for (const QString &expected : arg.split(u' '))
                got << QStringLiteral("%1=%2").arg(expected.left(1)).arg(logins(*consoles.at(expected.left(1))));
            QCOMPARE(got.join(u' '), arg);
        } else {
            QFAIL(qPrintable(step));
        }
    }
    QCOMPARE(f.recorder.texts(), QStringList());
    errorbox::setHook({});
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
