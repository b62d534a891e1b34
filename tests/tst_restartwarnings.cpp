/*
 * Runs the restart job through the real form and checks what reaches a console, what the activity
 * log says and what the button's tooltip shows. The first test uses a console simulator that
 * records its input to a file, with the job's minutes shortened to a second. The second uses a
 * fake console and a clock moved by hand, to show that a warning missed during a lost connection
 * is not sent afterwards. In both, the connection must stand before the click that starts the job,
 * and a second click on the same button stops it.
 */
#include "jobs/RestartWarnings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A minute of the job's schedule lasts this long in the tests.
constexpr int kMinuteMs = 1000;
// 60000 / 1000 gives a factor of 60. The division is in integers, so kMinuteMs must divide 60000
// evenly or the job's minute and kMinuteMs would differ.
constexpr uint32_t kSpeedup = 60000 / kMinuteMs;

const QString kRestarting = QStringLiteral(": Starte die Playfields neu ... / Restarting Playfields ...");
const QString kEnabled = QStringLiteral(": AutoRestart aktiviert / AutoRestart enabled");
const QByteArray kRestart("restartplayfields\r\n");

// Builds the expected bytes of a broadcast: Latin-1, a blank before the closing quote, and CR LF.
// Quotes inside the text are not escaped, which the row with "it's" relies on.
QByteArray say(const QString &text)
{
    return "say '" + text.toLatin1() + " ' \r\n";
}

QString warned(int minutes)
{
    return QStringLiteral(": Neustart-Warnung gesendet / Restart warning sent (%1 min)").arg(minutes);
}

// The times a job started within [from, to] may show for a restart one interval later.
QStringList restartTimes(const QDateTime &from, const QDateTime &to, int intervalMinutes)
{
    const qint64 ms = qint64(intervalMinutes) * kMinuteMs;
    // The job reads the clock somewhere between the two moments, so a minute may turn in between.
    // Both ends are then acceptable; usually they read alike and one remains.
    QStringList times{restartTimeText(from.addMSecs(ms), from), restartTimeText(to.addMSecs(ms), to)};
    times.removeDuplicates();
    return times;
}

const QRegularExpression kNextRestart(QStringLiteral("^: Nächster Neustart um (.+) / Next restart at (.+)$"));

} // namespace

class TestRestartWarnings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void onTheWire_data();
    void onTheWire();
    void notSentLaterAfterALostConnection();
};

void TestRestartWarnings::initTestCase()
{
    // A skip in initTestCase skips the whole class, including the test that does not use the
    // simulator.
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestRestartWarnings::onTheWire_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QByteArray>("wire");     // what the console receives from the start to the restart
    QTest::addColumn<QStringList>("log");     // the activity log meanwhile; "@" stands for the next restart line

    const QString standard = QStringLiteral("Neustart der Playfields in %1 Minute(n) / Playfields restart in %1 minute(s)");
    QTest::newRow("no warnings: the restart alone, as ever") << QByteArray() << "1" << kRestart << QStringList{kEnabled, kRestarting};
    QTest::newRow("empty key") << QByteArray("Warnings=\r\n") << "1" << kRestart << QStringList{kEnabled, kRestarting};
    // With an interval of 3, the 3 is too long, %2 is no number and 0 is too small. The %2 also
    // shows that the log message is not filled in a second time with a user's text.
    QTest::newRow("warnings, some ignored")
        << QByteArray("Warnings=2, 1,3,%2,0\r\n") << "3" << say(standard.arg(2)) + say(standard.arg(1)) + kRestart
        << QStringList{kEnabled,
                       ": Neustart-Warnungen ignoriert / Restart warnings ignored: 3, %2, 0 "
                       "(ganze Minuten über 0 und unter 3 / whole minutes above 0 and below 3)",
                       "@", warned(2), warned(1), kRestarting, "@"};
    QTest::newRow("own text")
        << QByteArray("WarningText=Restart in %1 min, it's time to log off\r\nWarnings=1\r\n") << "2"
        << say("Restart in 1 min, it's time to log off") + kRestart << QStringList{kEnabled, "@", warned(1), kRestarting, "@"};
}

void TestRestartWarnings::onTheWire()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, interval);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, log);

    QTemporaryDir dir;
    const QString recordPath = dir.filePath(QStringLiteral("wire"));
    ConsoleSim sim({QStringLiteral("--record"), recordPath});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nServer=127.0.0.1\r\n\r\n[AutoRestart]\r\n" + section));
    // Set before the job is started, so that its first period is already shortened; an interval of
    // 3 then takes about three seconds.
    f->Timer2->setSpeedup(kSpeedup);
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    QVERIFY(runUntil([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 10000));

    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    // Moves the read position past the login, so later reads return just what the job sends. This
    // needs the wait above, which ends once the panel shows that the console has answered.
    record.readAll();   // the login
    const qsizetype logFrom = logLines(f.form()).size();
    f->RestartInterval->setText(interval);
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    const QDateTime after = QDateTime::currentDateTime();
    const QString tipAtStart = f->CMD_RestartInterval->toolTip();

    QByteArray sent;
    QVERIFY(runUntil([&] {
        // The simulator writes while the test reads, so a command may arrive in pieces; they are
        // joined before the search.
        sent += record.readAll();
        return sent.contains(kRestart);
    }, 30000));
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    // Cut after the first restart, since the job may have sent more before the second click
    // stopped it.
    QCOMPARE(sent.left(sent.indexOf(kRestart) + kRestart.size()), wire);

    QStringList seen = logLines(f.form()).mid(logFrom);
    QStringList times;
    for (QString &line : seen) {
        const QRegularExpressionMatch m = kNextRestart.match(line);
        // The line names the time twice, in German and in English. Only if both agree does it
        // become "@"; otherwise it stays as it is and the comparison below fails.
        if (m.hasMatch() && m.captured(1) == m.captured(2)) {
            times << m.captured(1);
            line = QStringLiteral("@");
        }
    }
    QCOMPARE(seen, log + QStringList{": AutoRestart deaktiviert / AutoRestart disabled"});
    QVERIFY(f.recorder.boxes.isEmpty());
    // Without warnings neither the log nor the tooltip announces a restart time, so nothing is
    // left to compare.
    if (times.isEmpty()) {
        QCOMPARE(tipAtStart, QString());
        return;
    }
    // Logged at the start for the first restart, shown on the button, and logged again for the next.
    const int minutes = interval.toInt();
    QVERIFY2(restartTimes(before, after, minutes).contains(times.first()), qPrintable(times.first()));
    QCOMPARE(tipAtStart, QStringLiteral("Nächster Neustart um %1 / Next restart at %1").arg(times.first()));
    // The last line announces the second restart, about two intervals after the click. For an
    // interval of 3 the candidates lie 3 s after before and 6 s after after, close enough that at
    // most one minute turns between them.
    QVERIFY2(restartTimes(before, after.addMSecs(qint64(minutes) * kMinuteMs), minutes).contains(times.last()),
             qPrintable(times.last()));
    QCOMPARE(f->CMD_RestartInterval->toolTip(), QString());   // stopped
}

void TestRestartWarnings::notSentLaterAfterALostConnection()
{
    FormFixture f;
    QVERIFY(f.restartWith("[AutoRestart]\r\nWarnings=2,1\r\n"));
    // A console that says nothing counts as logged in soon, so that the job's lines may go to it.
    ReconnectPolicy::Delays delays;
    delays.acceptMs = 200;
    f->Reconnect.setDelays(delays);
    // The job's clock is the test's: a minute passes when the test says so, however busy the machine.
    constexpr qint64 minute = 60'000;
    qint64 now = 0;
    // The lambda holds now by reference, so each assignment below moves the job's time at once.
    f->Timer2->setClock([&] { return now; });
    // Real time says nothing about this clock, so the timer has to look again every few
    // milliseconds to notice that now has moved.
    f->Timer2->setLongestWaitMs(5);
    QSignalSpy leads(f->Timer2.get(), &TTimer::lead);
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    f->RestartInterval->setText(QStringLiteral("3"));
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    console.closeClient();
    QVERIFY(runUntil([&] { return !f->IsConnected(); }, 5000));

    // The two-minute warning falls due while there is no connection; the one-minute one is still ahead.
    now = minute + minute / 2;
    // At 90 s the warning due at 60 s is past and the one due at 120 s is not. Waiting for the
    // signal makes sure the job has dealt with the first before the connection returns.
    QVERIFY(runUntil([&] { return leads.count() == 1; }, 5000));
    // The same server again: the job goes on for it.
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 10000));
    // Marks where the login ends in the received bytes; a two-minute warning sent late would
    // appear after this point.
    const qsizetype before = console.received.size();
    now = 2 * minute + minute / 2;
    // The warning must be handled before the clock moves on to 180 s, or it would be overdue
    // together with the restart.
    QVERIFY(runUntil([&] { return leads.count() == 2; }, 5000));
    now = 3 * minute;
    QVERIFY(runUntil([&] { return console.received.contains("restartplayfields"); }, 5000));
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    QCOMPARE(console.received.mid(before), say(restartWarningText({}, 1)) + "\n" + kRestart + "\n");
    const QStringList warnings = logLines(f.form()).filter(QStringLiteral("Neustart-Warnung"));
    QCOMPARE(warnings, (QStringList{QStringLiteral(": Neustart-Warnung übersprungen / Restart warning skipped (keine Verbindung / not connected)"),
                                    warned(1)}));
}

QTEST_MAIN(TestRestartWarnings)
#include "tst_restartwarnings.moc"
