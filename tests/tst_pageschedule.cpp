// A page's schedule at work: read from the page's settings, run on a clock the test sets, sent through
// the page to the console simulator and logged; skipped runs say why; the dialog shows and edits it.
#include "support/TestSupport.h"

#include "common/PageLink.h"
#include "schedules/PageSchedule.h"
#include "schedules/ScheduleDialog.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

constexpr qint64 kMinute = 60000;

const QTimeZone &berlin()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

// A clock the test moves by hand: both its wall clock and its boot clock.
struct TestClock
{
    Schedule::Clock now;
    void set(const QString &wall, qint64 bootMinutes)
    {
        now.wall = QDateTime::fromString(wall, Qt::ISODate).toTimeZone(berlin());
        now.bootMs = bootMinutes * kMinute;
    }
};

PageSchedule *scheduleOf(FormFixture &f)
{
    return f->link()->findChild<PageSchedule *>();
}

// The page's schedule read again on the test's clock, looking at it every few milliseconds.
void useClock(FormFixture &f, const std::shared_ptr<TestClock> &clock)
{
    PageSchedule *schedule = scheduleOf(f);
    schedule->setClock([clock] { return clock->now; });
    schedule->setTimeZone(berlin());
    schedule->setLongestWaitMs(5);
    schedule->load();
}

QAction *menuEntry(FormFixture &f)
{
    for (QAction *action : f->link()->extrasMenu()->actions())
        if (action->text() == QStringLiteral("Zeitpläne / Schedules …"))
            return action;
    return nullptr;
}

QStringList rows(const QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        out << item->text(0) + u'|' + item->text(1) + u'|' + item->text(2);
    }
    return out;
}

const QByteArray kSettings = "[Schedule]\r\nEnabled=1\r\n"
                             "Item0=04:55|chat:Restart in 5 minutes\r\n"
                             "Item1=every 30 min|plys\r\n"
                             "Item2=25:00|dedis\r\n"
                             "Count=3\r\n";
const QString kIgnored = QStringLiteral(": Zeitplan-Eintrag übergangen / Schedule item ignored (Item2, Zeit nicht lesbar "
                                        "(HH:MM oder every N min) / time not readable (HH:MM or every N min)): 25:00|dedis");

} // namespace

class TestPageSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runsOnTimeThroughThePage();
    void skipsWhenThePageCannotTakeIt_data();
    void skipsWhenThePageCannotTakeIt();
    void offUnlessEnabled_data();
    void offUnlessEnabled();
    void dialogShowsAndEdits();
    void aSendThatThrowsIsASkip();
    void aBrokenCountIsToldAndKept();
    void tooLateIsSkipped_data();
    void tooLateIsSkipped();
};

void TestPageSchedule::initTestCase()
{
    QVERIFY(berlin().isValid());
    QVERIFY(!consoleSimPath().isEmpty());
}

void TestPageSchedule::runsOnTimeThroughThePage()
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("wire"));
    ConsoleSim sim({QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--record"), record,
                    QStringLiteral("--info-every"), QStringLiteral("0"), QStringLiteral("--chat-every"), QStringLiteral("0")});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(kSettings));
    // The unreadable item is told once, with its key, when the page reads its settings.
    QCOMPARE(logLines(f).filter(QStringLiteral("Item2")), QStringList{kIgnored});

    f->Pass->setText(QStringLiteral("pw"));
    QVERIFY(f.clickConnect(sim.port()));
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 10000));

    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T04:50:00+01:00"), 1000);
    useClock(f, clock);
    const qsizetype logStart = logLines(f).size();
    const qsizetype wireStart = fileBytes(record).size();

    // Nothing before its time.
    clock->set(QStringLiteral("2026-12-18T04:54:59+01:00"), 1004);
    QTest::qWait(50);
    QCOMPARE(fileBytes(record).size(), wireStart);

    clock->set(QStringLiteral("2026-12-18T04:55:00+01:00"), 1005);
    QVERIFY(runUntil([&] { return fileBytes(record).mid(wireStart).contains("say 'Restart in 5 minutes ' \r\n"); }, 5000));
    // Thirty minutes after the schedule started, on the boot clock; the wall clock was set back
    // meanwhile, which moves the daily time's next run but not this.
    clock->set(QStringLiteral("2026-12-18T04:00:00+01:00"), 1030);
    QVERIFY(runUntil([&] { return fileBytes(record).mid(wireStart).contains("plys\r\n"); }, 5000));
    QTest::qWait(50);
    QCOMPARE(fileBytes(record).mid(wireStart), QByteArray("say 'Restart in 5 minutes ' \r\nplys\r\n"));
    const QStringList log = logLines(f).mid(logStart);
    QCOMPARE(log.filter(QStringLiteral("Zeitplan")), (QStringList{QStringLiteral(": Zeitplan / Schedule: chat:Restart in 5 minutes"),
                                                               QStringLiteral(": Zeitplan / Schedule: plys")}));
    // A console line goes out as the console line sends it: its own log line first.
    QCOMPARE(log.last(2).first(), QStringLiteral(": Befehl gesendet / Command sent: plys"));
    // The clock was set back before 04:55: today's run is not made again, tomorrow's is next.
    QCOMPARE(scheduleOf(f)->nextRun(0), QDateTime::fromString(QStringLiteral("2026-12-19T04:55:00+01:00"), Qt::ISODate));
    QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(f.recorder.texts().join(u'|')));
}

void TestPageSchedule::skipsWhenThePageCannotTakeIt_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no connection") << "none" << "keine Verbindung / not connected";
    QTest::newRow("connected, not logged in yet") << "connected" << "Anmeldung / logging in";
    QTest::newRow("password prompt open") << "prompt" << "Passwortabfrage offen / waiting for a password";
}

void TestPageSchedule::skipsWhenThePageCannotTakeIt()
{
    QFETCH(QString, state);
    QFETCH(QString, reason);
    FormFixture f;
    QVERIFY(f.restartWith("[Schedule]\r\nEnabled=1\r\nItem0=every 5 min|chat:hello\r\nItem1=Fr 10:00|saveandexit\r\nCount=2\r\n"));
    FakeConsole console;
    if (state != u"none") {
        QVERIFY(f.clickConnect(console.port()));
        QVERIFY(console.waitForClient());
        if (state == u"prompt") {
            console.send("login: ");
            console.send("Password: ");
            QVERIFY(runUntil([&] { return f->session() && f->session()->promptOpen(); }, 5000));
        }
    }
    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T09:58:00+01:00"), 0);   // a Friday
    useClock(f, clock);
    QTest::qWait(20);
    const qsizetype logStart = logLines(f).size();
    const QByteArray wire = console.received;

    clock->set(QStringLiteral("2026-12-18T10:03:00+01:00"), 5);
    QVERIFY(runUntil([&] { return logLines(f).mid(logStart).size() >= 2; }, 5000));
    QTest::qWait(50);
    QCOMPARE(logLines(f).mid(logStart),
             (QStringList{QStringLiteral(": Zeitplan übersprungen / Schedule skipped (%1): chat:hello").arg(reason),
                          QStringLiteral(": Zeitplan übersprungen / Schedule skipped (%1): saveandexit").arg(reason)}));
    QCOMPARE(console.received, wire);
    QVERIFY(f->isVisible());   // saveandexit never went out, so the tool did not end
    // A skipped run is a run: the next comes at its own time, not at once again.
    QCOMPARE(scheduleOf(f)->nextRun(0), QDateTime::fromString(QStringLiteral("2026-12-18T10:08:00+01:00"), Qt::ISODate));
    QCOMPARE(scheduleOf(f)->nextRun(1), QDateTime::fromString(QStringLiteral("2026-12-25T10:00:00+01:00"), Qt::ISODate));
}

void TestPageSchedule::offUnlessEnabled_data()
{
    QTest::addColumn<QByteArray>("enabled");
    QTest::addColumn<bool>("runs");
    QTest::newRow("absent") << QByteArray() << false;
    QTest::newRow("0") << QByteArray("Enabled=0\r\n") << false;
    QTest::newRow("1") << QByteArray("Enabled=1\r\n") << true;
    QTest::newRow("yes is not 1") << QByteArray("Enabled=yes\r\n") << false;
}

void TestPageSchedule::offUnlessEnabled()
{
    QFETCH(QByteArray, enabled);
    QFETCH(bool, runs);
    FormFixture f;
    QVERIFY(f.restartWith("[Schedule]\r\n" + enabled + "Item0=every 1 min|plys\r\nCount=1\r\n"));
    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T10:00:00+01:00"), 0);
    useClock(f, clock);
    QCOMPARE(scheduleOf(f)->enabled(), runs);
    const qsizetype logStart = logLines(f).size();
    clock->set(QStringLiteral("2026-12-18T10:01:00+01:00"), 1);
    if (runs)
        QVERIFY(runUntil([&] { return !logLines(f).mid(logStart).isEmpty(); }, 5000));
    else
        QTest::qWait(50);
    QCOMPARE(logLines(f).mid(logStart).filter(QStringLiteral("Zeitplan")).size(), runs ? 1 : 0);
    QCOMPARE(scheduleOf(f)->nextRun(0).isValid(), runs);
}

void TestPageSchedule::dialogShowsAndEdits()
{
    FormFixture f;
    QVERIFY(f.restartWith(kSettings));
    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T10:00:00+01:00"), 0);
    useClock(f, clock);

    QAction *entry = menuEntry(f);
    QVERIFY(entry);
    QCOMPARE(entry->toolTip(), QStringLiteral("Nächster Lauf / Next run: 18.12.2026 10:30 plys"));
    QVERIFY(runUntil([&] { return f->Extras->isVisible(); }, 2000));
    entry->trigger();
    auto *dialog = f->findChild<ScheduleDialog *>();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Zeitpläne / Schedules"));
    QCOMPARE(rows(dialog->list),
             (QStringList{"04:55|chat:Restart in 5 minutes|19.12.2026 04:55", "every 30 min|plys|18.12.2026 10:30",
                          "25:00|dedis|nicht lesbar / unreadable: Zeit nicht lesbar (HH:MM oder every N min) / time not "
                          "readable (HH:MM or every N min)"}));
    QCOMPARE(dialog->nextLine->text(), entry->toolTip());
    QVERIFY(dialog->enabled->isChecked());

    // Fixing the unreadable item: OK only once it reads.
    dialog->list->setCurrentItem(dialog->list->topLevelItem(2));
    QVERIFY(!dialog->runNow->isEnabled());
    QTest::mouseClick(dialog->edit, Qt::LeftButton);
    ScheduleItemDialog *item = dialog->itemDialog();
    QVERIFY(item);
    QCOMPARE(item->when->text(), QStringLiteral("25:00"));
    QVERIFY(!item->ok->isEnabled());
    item->when->clear();
    QTest::keyClicks(item->when, QStringLiteral("Sa,So 09:15"));
    QVERIFY(item->ok->isEnabled());
    QCOMPARE(item->problem->text(), QString());
    QTest::mouseClick(item->ok, Qt::LeftButton);
    QCOMPARE(rows(dialog->list).at(2), QStringLiteral("Sa,So 09:15|dedis|19.12.2026 09:15"));

    // Adding one; an empty text is refused.
    QTest::mouseClick(dialog->add, Qt::LeftButton);
    item = dialog->itemDialog();
    QVERIFY(item);
    QTest::keyClicks(item->when, QStringLiteral("10:05"));
    QTest::keyClicks(item->what, QStringLiteral("chat:"));
    QVERIFY(!item->ok->isEnabled());
    QCOMPARE(item->problem->text(), QStringLiteral("nichts zu senden / nothing to send"));
    QTest::keyClicks(item->what, QStringLiteral("Event at 20:00"));
    QTest::mouseClick(item->ok, Qt::LeftButton);
    QCOMPARE(rows(dialog->list).size(), 4);
    QCOMPARE(dialog->nextLine->text(), QStringLiteral("Nächster Lauf / Next run: 18.12.2026 10:05 chat:Event at 20:00"));
    QCOMPARE(entry->toolTip(), dialog->nextLine->text());

    // Removing the first; each change is in the file at once.
    dialog->list->setCurrentItem(dialog->list->topLevelItem(0));
    QTest::mouseClick(dialog->remove, Qt::LeftButton);
    const QByteArray saved = "[Schedule]\r\nEnabled=1\r\nItem0=every 30 min|plys\r\nItem1=Sa,So 09:15|dedis\r\n"
                             "Item2=10:05|chat:Event at 20:00\r\nCount=3\r\n";
    QVERIFY(runUntil([&] { return fileBytes(f.iniPath()).contains(saved); }, 5000));

    // All off: nothing is next, and that too is kept.
    QTest::mouseClick(dialog->enabled, Qt::LeftButton, {}, QPoint(8, dialog->enabled->height() / 2));
    QVERIFY(!scheduleOf(f)->enabled());
    QCOMPARE(dialog->nextLine->text(), QStringLiteral("Zeitpläne aus / Schedules off"));
    QCOMPARE(rows(dialog->list).at(0), QStringLiteral("every 30 min|plys|aus / off"));
    QVERIFY(runUntil([&] { return fileBytes(f.iniPath()).contains("Enabled=0\r\n"); }, 5000));

    // Run now sends one entry as its time would, on or off; here with no connection, so it says why.
    const qsizetype logStart = logLines(f).size();
    dialog->list->setCurrentItem(dialog->list->topLevelItem(2));
    QTest::mouseClick(dialog->runNow, Qt::LeftButton);
    QCOMPARE(logLines(f).mid(logStart),
             QStringList{QStringLiteral(": Zeitplan übersprungen / Schedule skipped (keine Verbindung / not connected): chat:Event at 20:00")});
    FakeConsole console;
    f->Pass->setText(QStringLiteral("pw"));
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send("Enter password:");
    QVERIFY(runUntil([&] { return console.received.contains("pw\r\n"); }, 5000));
    console.send("\r\nWelcome\r\nready\r\n");
    QVERIFY(runUntil([&] { return f->session() && f->session()->loginAccepted(); }, 5000));
    QTest::mouseClick(dialog->runNow, Qt::LeftButton);
    QVERIFY(console.waitForReceived(console.received.size() + 1));
    QVERIFY(runUntil([&] { return console.received.contains("say 'Event at 20:00 ' \r\n"); }, 5000));
    QCOMPARE(logLines(f).last(), QStringLiteral(": Zeitplan / Schedule: chat:Event at 20:00"));

    // The next run of the tool finds the schedule as it was left.
    f.recreate();
    QCOMPARE(scheduleOf(f)->items(), (QStringList{"every 30 min|plys", "Sa,So 09:15|dedis", "10:05|chat:Event at 20:00"}));
    QVERIFY(!scheduleOf(f)->enabled());
    QVERIFY(f.recorder.boxes.isEmpty());
}

// A connection found broken in the middle of a send: the run is a skip with the reason, and the
// schedule goes on to its next run.
void TestPageSchedule::aSendThatThrowsIsASkip()
{
    QTemporaryDir dir;
    TSettingsStore store(dir.filePath(QStringLiteral("server.ini")));
    store.writeString(PageSchedule::kSection, QStringLiteral("Enabled"), QStringLiteral("1"));
    store.writeCountedList(PageSchedule::kSection, {QStringLiteral("every 1 min|plys")});
    QStringList log;
    int sends = 0;
    PageLink::Hooks hooks;
    hooks.send = [&](PageLink::Kind, const QString &) -> PageLink::Refusal {
        if (++sends == 1)
            throw KError(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."));
        return PageLink::Refusal::None;
    };
    hooks.log = [&](const QString &line) { log << line; };
    hooks.settings = &store;
    PageLink link(hooks);
    PageSchedule schedule(&link);
    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T10:00:00+01:00"), 0);
    schedule.setClock([clock] { return clock->now; });
    schedule.setLongestWaitMs(5);
    schedule.load();
    clock->set(QStringLiteral("2026-12-18T10:01:00+01:00"), 1);
    QVERIFY(runUntil([&] { return log.size() == 1; }, 5000));
    clock->set(QStringLiteral("2026-12-18T10:02:00+01:00"), 2);
    QVERIFY(runUntil([&] { return log.size() == 2; }, 5000));
    QCOMPARE(log, (QStringList{QStringLiteral(": Zeitplan übersprungen / Schedule skipped (Senden fehlgeschlagen / send failed: "
                                              "Die Verbindung wurde erfolgreich geschlossen.): plys"),
                               QStringLiteral(": Zeitplan / Schedule: plys")}));
}

// "Count" that is no number: said once when read, nothing runs, and the list saved from the dialog
// replaces it.
void TestPageSchedule::aBrokenCountIsToldAndKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QVERIFY(writeFileBytes(path, "[Schedule]\r\nEnabled=1\r\nItem0=10:00|plys\r\nCount=x\r\n"));
    TSettingsStore store(path);
    QStringList log;
    PageLink::Hooks hooks;
    hooks.log = [&](const QString &line) { log << line; };
    hooks.settings = &store;
    PageLink link(hooks);
    PageSchedule schedule(&link);
    schedule.load();
    QCOMPARE(log, QStringList{QStringLiteral(": Zeitplan nicht lesbar / Schedule not readable: [Schedule] Count: 'x' ist kein gültiger Integerwert")});
    QCOMPARE(schedule.items(), QStringList());
    QCOMPARE(schedule.nextRun().second, -1);

    // As every list: the section stays as it is until the count is mended by hand.
    log.clear();
    schedule.save({QStringLiteral("every 5 min|plys")}, false);
    QCOMPARE(log, QStringList{QStringLiteral(": Zeitpläne nicht gespeichert / Schedules not saved: [Schedule] Count: 'x' ist kein gültiger Integerwert")});
    QCOMPARE(store.contents(), QByteArray("[Schedule]\r\nEnabled=1\r\nItem0=10:00|plys\r\nCount=x\r\n\r\n"));
}

// A time of day missed by more than the grace time ("[Schedule] Grace=", 10 minutes by default) is
// skipped and said so, not sent hours late; within it, it runs late.
void TestPageSchedule::tooLateIsSkipped_data()
{
    QTest::addColumn<QByteArray>("grace");
    QTest::addColumn<QString>("wakes");
    QTest::addColumn<QStringList>("log");
    const QString late = QStringLiteral(": Zeitplan übersprungen / Schedule skipped (zu spät / too late): saveandexit");
    const QString notConnected = QStringLiteral(": Zeitplan übersprungen / Schedule skipped (keine Verbindung / not connected): saveandexit");
    QTest::newRow("default, at 14:00") << QByteArray() << "2026-12-18T14:00:00+01:00" << QStringList{late};
    QTest::newRow("default, 10 min late") << QByteArray() << "2026-12-18T05:10:30+01:00" << QStringList{notConnected};
    QTest::newRow("default, 11 min late") << QByteArray() << "2026-12-18T05:11:00+01:00" << QStringList{late};
    QTest::newRow("Grace=600, at 14:00") << QByteArray("Grace=600\r\n") << "2026-12-18T14:00:00+01:00" << QStringList{notConnected};
    QTest::newRow("Grace=0, a minute late") << QByteArray("Grace=0\r\n") << "2026-12-18T05:01:00+01:00" << QStringList{late};
    QTest::newRow("Grace=ten: told, the default holds")
        << QByteArray("Grace=ten\r\n") << "2026-12-18T14:00:00+01:00"
        << QStringList{QStringLiteral(": Zeitplan: Grace=ten ist keine Minutenzahl von 0 bis 10080 / is no number of minutes "
                                      "from 0 to 10080; 10 gilt / applies"), late};
}

void TestPageSchedule::tooLateIsSkipped()
{
    QFETCH(QByteArray, grace);
    QFETCH(QString, wakes);
    QFETCH(QStringList, log);
    FormFixture f;
    QVERIFY(f.restartWith("[Schedule]\r\nEnabled=1\r\n" + grace + "Item0=05:00|saveandexit\r\nCount=1\r\n"));
    auto clock = std::make_shared<TestClock>();
    clock->set(QStringLiteral("2026-12-18T04:00:00+01:00"), 0);   // goes to sleep
    const qsizetype logStart = logLines(f).size();
    useClock(f, clock);
    QTest::qWait(20);
    clock->set(wakes, 600);
    QVERIFY(runUntil([&] { return logLines(f).mid(logStart).size() >= log.size(); }, 5000));
    QTest::qWait(50);
    QCOMPARE(unstamped(logLines(f).mid(logStart)), log);
    // Skipped or not, that day's run is over: the next is tomorrow's.
    QCOMPARE(scheduleOf(f)->nextRun(0), QDateTime::fromString(QStringLiteral("2026-12-19T05:00:00+01:00"), Qt::ISODate));
}

QTEST_MAIN(TestPageSchedule)
#include "tst_pageschedule.moc"
