// What the window reports is what happened: one error box at a time with every error in the log,
// AutoChat lines logged only when they reached the server, jobs that could not run say so, and the
// end of a connection or of the tool leaves nothing unsaid.
#include "app/Style.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {
const QString kNotConnected = QStringLiteral(" (keine Verbindung / not connected)");
const QString kSent = QStringLiteral(" - Autochat gesendet!");
const QString kNoInteger = QStringLiteral("'x' ist kein gültiger Integerwert.");

QString numberedList(int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("line %1").arg(i);
    return items.join(u'\n');
}
} // namespace

class TestTrueReports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void oneErrorBoxAtATime();
    void jobDueWithoutConnectionIsSkipped_data();
    void jobDueWithoutConnectionIsSkipped();
    void tickCutShortSaysHowManyWent();
    void serverThatNeverReads();
    void startClickIsSpreadAndLogsNoLines();
    void characterCutByTheConnectionsEnd();
    void transcriptStampsOnceAndMarksTheEnd();

private:
    void connect(FormFixture &f, FakeConsole &console);
    // Whole log lines, however the memo wraps them.
    static QStringList logLines(FormFixture &f) { return f->Info->toPlainText().split(u'\n', Qt::SkipEmptyParts); }
    QStringList newLog(FormFixture &f) { return unstamped(logLines(f).mid(m_logStart)); }
    int m_logStart = 0;
};

void TestTrueReports::connect(FormFixture &f, FakeConsole &console)
{
    // A console without a password: its login counts as accepted once it has said nothing for the
    // accept time, shortened here. Jobs' ticks wait for it.
    ReconnectPolicy::Delays delays;
    delays.acceptMs = 200;
    f->Reconnect.setDelays(delays);
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 5000));
    m_logStart = logLines(f).size();
}

// While a box is open, further errors go to the log only; once it is closed, the next one has a box
// of its own. Every error is logged, also those whose box shows.
void TestTrueReports::oneErrorBoxAtATime()
{
    FormFixture f;
    m_logStart = logLines(f).size();
    QStringList shown;
    errorbox::setHook([&](errorbox::Kind, const QString &, const QString &text) {
        shown << text;
        if (shown.size() == 1) {
            // The operator has not closed the first box yet: two more errors come meanwhile.
            QVERIFY(errorbox::errorBoxOpen());
            for (const char *port : {"y", "z"}) {
                f->Port->setText(QString::fromLatin1(port));
                QTest::mouseClick(f->Connect, Qt::LeftButton);
            }
        }
    });
    f->Server->setText(QStringLiteral("127.0.0.1"));
    f->Port->setText(QStringLiteral("x"));
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return f->passwordLookupAnswered() && !shown.isEmpty(); }, 10000));
    QCOMPARE(shown, QStringList{kNoInteger});
    QVERIFY(!errorbox::errorBoxOpen());

    // Closed: the next error shows again.
    f->Port->setText(QStringLiteral("y"));
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QCOMPARE(shown, (QStringList{kNoInteger, QStringLiteral("'y' ist kein gültiger Integerwert.")}));
    errorbox::setHook({});

    const QStringList errors = newLog(f).filter(QStringLiteral(": Fehler / Error: "));
    QCOMPARE(errors, (QStringList{": Fehler / Error: " + kNoInteger, QStringLiteral(": Fehler / Error: 'y' ist kein gültiger Integerwert."),
                                  QStringLiteral(": Fehler / Error: 'z' ist kein gültiger Integerwert."),
                                  QStringLiteral(": Fehler / Error: 'y' ist kein gültiger Integerwert.")}));
}

// A tick, a warning or a restart that falls due after the server went away sends nothing and says so
// once; the jobs keep running.
void TestTrueReports::jobDueWithoutConnectionIsSkipped_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("logged");
    QTest::newRow("AutoChat tick") << "chat" << QStringLiteral(": AutoChat übersprungen / AutoChat skipped") + kNotConnected;
    QTest::newRow("restart") << "restart" << QStringLiteral(": Neustart übersprungen / Restart skipped") + kNotConnected;
    QTest::newRow("restart warning")
        << "warning" << QStringLiteral(": Neustart-Warnung übersprungen / Restart warning skipped") + kNotConnected;
}

void TestTrueReports::jobDueWithoutConnectionIsSkipped()
{
    QFETCH(QString, job);
    QFETCH(QString, logged);
    FormFixture f;
    QVERIFY(f.restartWith("[AutoRestart]\r\nWarnings=5\r\n"));
    FakeConsole console;
    connect(f, console);
    f->TChat->setPlainText(QStringLiteral("Welcome!"));
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    QVERIFY(f->Timer1->enabled() && f->Timer2->enabled());
    console.closeClient();
    QVERIFY(runUntil([&] { return f->Info->lines().last().endsWith(QStringLiteral(": Verbindung getrennt / Connection closed")); }, 5000));
    console.received.clear();
    m_logStart = logLines(f).size();

    if (job == QStringLiteral("chat"))
        emit f->Timer1->tick();
    else if (job == QStringLiteral("restart"))
        emit f->Timer2->tick();
    else
        emit f->Timer2->lead(5 * 60000);
    QVERIFY2(newLog(f) == QStringList{logged}, qPrintable(newLog(f).join(u'|')));
    QVERIFY(f->Timer1->enabled() && f->Timer2->enabled());
    QTest::qWait(50);
    QCOMPARE(console.received, QByteArray());
}

// A tick that loses its connection part way logs exactly the lines that went out, then how many.
void TestTrueReports::tickCutShortSaysHowManyWent()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    const int count = 3500;
    f->TChat->setPlainText(numberedList(count));
    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f->findChild<QObject *>(QStringLiteral("autochat-tick")); }, 30000));
    m_logStart = logLines(f).size();

    emit f->Timer1->tick();
    const qsizetype first = newLog(f).filter(kSent).size();
    QVERIFY2(first > 0 && first < count, qPrintable(QString::number(first)));
    console.resetClient();
    const auto stopped = [&] { return newLog(f).filter(QStringLiteral(": AutoChat abgebrochen")).size(); };
    QVERIFY(runUntil([&] { return stopped() > 0; }, 10000));
    const QStringList log = newLog(f);
    const qsizetype sent = log.filter(kSent).size();
    QVERIFY(sent >= first && sent < count);
    QCOMPARE(log.filter(QStringLiteral(": AutoChat abgebrochen")),
             QStringList{QStringLiteral(": AutoChat abgebrochen, %1 von %2 Zeilen gesendet / AutoChat stopped, %1 of %2 lines sent")
                             .arg(sent)
                             .arg(count)});
}

// A server that stops reading: once more is waiting than the connection takes, the tick stops and
// says how many lines went out, and of all that fails meanwhile only one box shows.
void TestTrueReports::serverThatNeverReads()
{
    FormFixture f;
    RawListener stalled(RawListener::NeverReads);
    f->Telnet->setTimeouts({.lookupMs = 10000, .connectMs = 10000, .sendMs = 60000});
    ReconnectPolicy::Delays delays;
    delays.acceptMs = 200;
    f->Reconnect.setDelays(delays);
    QVERIFY(f.clickConnect(stalled.port()));
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 5000));   // ticks wait for the login
    m_logStart = logLines(f).size();
    // More than the 4 MiB that may wait for the server: more lines than the log keeps, so that here
    // it keeps them all, to count every line sent.
    f->Info->setBound({});
    const int count = 160'000;
    f->TChat->setPlainText(numberedList(count).replace(QStringLiteral("line"), QStringLiteral("a chat line of some length")));
    // Only the ticks the test gives: the timer's own one-second default would add its own.
    f->Timer1->setInterval(3'600'000);
    f->Timer1->setEnabled(true);
    QStringList shown;
    errorbox::setHook([&](errorbox::Kind, const QString &, const QString &text) {
        shown << text;
        // The box stays open while the rest of the tick and another tick meet the failed connection.
        QVERIFY(runUntil([&] { return !f->findChild<QObject *>(QStringLiteral("autochat-tick")); }, 30000));
        emit f->Timer1->tick();
    });
    emit f->Timer1->tick();
    QVERIFY(runUntil([&] { return !shown.isEmpty() && !f->findChild<QObject *>(QStringLiteral("autochat-tick")); }, 60000));
    errorbox::setHook({});
    QCOMPARE(shown.size(), 1);

    const QStringList log = newLog(f);
    const qsizetype sent = log.filter(kSent).size();
    QVERIFY2(sent > 0 && sent < count, qPrintable(QString::number(sent)));
    QCOMPARE(log.filter(QStringLiteral(": AutoChat abgebrochen")),
             QStringList{QStringLiteral(": AutoChat abgebrochen, %1 von %2 Zeilen gesendet / AutoChat stopped, %1 of %2 lines sent")
                             .arg(sent)
                             .arg(count)});
    QCOMPARE(log.filter(QStringLiteral(": AutoChat übersprungen")),
             QStringList{QStringLiteral(": AutoChat übersprungen / AutoChat skipped") + kNotConnected});
    QCOMPARE(log.filter(QStringLiteral(": Fehler / Error: ")).size(), 1);
}

// The start click sends the first slice and leaves the rest to the turns of the event loop, as a tick
// does, but logs no line per chat line.
void TestTrueReports::startClickIsSpreadAndLogsNoLines()
{
    FormFixture f;
    FakeConsole console;
    connect(f, console);
    const int count = 3500;
    f->TChat->setPlainText(numberedList(count));
    QByteArray wire;
    for (int i = 0; i < count; ++i)
        wire += "say 'line " + QByteArray::number(i) + " ' \r\n\n";

    QTest::mouseClick(f->CMD_TChat, Qt::LeftButton);
    // Back from the click with most of the list still to go.
    QVERIFY(f->findChild<QObject *>(QStringLiteral("autochat-tick")));
    // The event loop turns, and other events are handled, while the rest still goes out.
    bool turnedWhilePending = false;
    QTimer::singleShot(0, f.operator->(), [&] { turnedWhilePending = f->findChild<QObject *>(QStringLiteral("autochat-tick")); });
    QVERIFY(runUntil([&] { return console.received.size() >= wire.size(); }, 30000));
    QCOMPARE(console.received, wire);
    QVERIFY(turnedWhilePending);
    QCOMPARE(newLog(f), QStringList{QStringLiteral(": AutoChat aktiviert / Autochat enabled")});
}

// With UTF-8, a character the connection's end cut off shows as U+FFFD instead of vanishing.
void TestTrueReports::characterCutByTheConnectionsEnd()
{
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nEncoding=UTF-8\r\n"));
    FakeConsole console;
    connect(f, console);
    console.send("Anna says gr\xC3\xBC\xC3");
    console.closeClient();
    QVERIFY(runUntil([&] { return f->Info->lines().last().endsWith(QStringLiteral(": Verbindung getrennt / Connection closed")); }, 5000));
    f->Output->flushPending();
    QCOMPARE(f->Output->lines().last(), QStringLiteral("Anna says grü\uFFFD"));
}

// The transcript's own stamp is the only one on a log line, and the tool's end has a line.
void TestTrueReports::transcriptStampsOnceAndMarksTheEnd()
{
    FormFixture f;
    const QString logs = QFileInfo(f.iniPath()).absolutePath() + QStringLiteral("/logs");
    f.destroy();
    QDir(logs).removeRecursively();
    f.recreate();
    f->AppendLog(QStringLiteral(": something happened"));
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    f.destroy();
    const QByteArray file = fileBytes(logs + QStringLiteral("/KorvaneCon-") + date + QStringLiteral(".log"));
    QStringList entries = QString::fromUtf8(file).split(u'\n', Qt::SkipEmptyParts);
    for (QString &entry : entries)
        entry = entry.mid(20);   // "yyyy-MM-dd hh:mm:ss "
    QVERIFY2(entries.size() > 2, file.constData());
    QCOMPARE(entries.at(entries.size() - 2), QStringLiteral("LOG : something happened"));
    QCOMPARE(entries.last(), QStringLiteral("LOG : Korvane Server Tool beendet / Korvane Server Tool ended"));
}

QTEST_MAIN(TestTrueReports)
#include "tst_truereports.moc"
