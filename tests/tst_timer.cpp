#include "common/KError.h"
#include "common/TTimer.h"

#include <QSignalSpy>
#include <QTest>
#include <thread>

class TestTimer : public QObject
{
    Q_OBJECT
private slots:
    void ticksOnlyWhenEnabledWithPeriod();
    void periodZeroNeverTicks();
    void unchangedValueKeepsTheWait();
    void changedPeriodRestartsTheWait();
    void busyThreadGetsOneLateTick();
    void suspendBringsTheLatestTickOnce();
    void refusedTimerRaises();
};

void TestTimer::ticksOnlyWhenEnabledWithPeriod()
{
    TTimer timer;
    QSignalSpy ticks(&timer, &TTimer::tick);
    timer.setInterval(20);
    QTest::qWait(80);
    QCOMPARE(ticks.count(), 0);   // not enabled

    timer.setEnabled(true);
    QVERIFY(ticks.wait(2000));
    timer.setEnabled(false);
    const int seen = ticks.count();
    QTest::qWait(80);
    QCOMPARE(ticks.count(), seen);
}

void TestTimer::periodZeroNeverTicks()
{
    TTimer timer;
    QSignalSpy ticks(&timer, &TTimer::tick);
    timer.setInterval(0);
    timer.setEnabled(true);
    QVERIFY(timer.enabled());
    QVERIFY(!timer.isTicking());
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 0);
}

void TestTimer::unchangedValueKeepsTheWait()
{
    qint64 now = 5000;   // the timer's clock, stepped by hand
    TTimer timer;
    timer.setClock([&] { return now; });
    timer.setInterval(10000);
    timer.setEnabled(true);
    now += 300;
    timer.setInterval(10000);
    timer.setEnabled(true);
    timer.setLeads({5000});   // nor does a lead before each tick
    // Had the same values restarted the wait, the full period would be left again.
    QCOMPARE(timer.remainingMs(), 9700);
}

void TestTimer::changedPeriodRestartsTheWait()
{
    qint64 now = 5000;
    TTimer timer;
    timer.setClock([&] { return now; });
    timer.setInterval(10000);
    timer.setEnabled(true);
    now += 300;
    timer.setInterval(10001);
    QCOMPARE(timer.remainingMs(), 10001);

    now += 300;
    timer.setEnabled(false);
    QCOMPARE(timer.remainingMs(), -1);
    now += 300;
    timer.setEnabled(true);
    QCOMPARE(timer.remainingMs(), 10001);
}

void TestTimer::busyThreadGetsOneLateTick()
{
    TTimer timer;
    QSignalSpy ticks(&timer, &TTimer::tick);
    timer.setInterval(10);
    timer.setEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // twenty periods missed
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 1);
}

// The machine sleeps through two periods of three hours: on waking, the latest tick comes once, not
// its warnings nor the ticks before it, and the schedule keeps to whole periods from the start.
void TestTimer::suspendBringsTheLatestTickOnce()
{
    // As documented: what fell due in a suspend comes within a minute of waking.
    QCOMPARE(TTimer().longestWaitMs(), 60'000);

    constexpr qint64 minute = 60'000;
    constexpr qint64 hour = 60 * minute;
    const qint64 start = 1'000'000;
    qint64 now = start;
    TTimer timer;
    timer.setClock([&] { return now; });
    timer.setLongestWaitMs(5);   // the test's minute
    QSignalSpy ticks(&timer, &TTimer::tick);
    QSignalSpy leads(&timer, &TTimer::lead);
    timer.setInterval(uint32_t(3 * hour));
    timer.setLeads({uint32_t(15 * minute), uint32_t(minute)});
    timer.setEnabled(true);
    QCOMPARE(timer.remainingMs(), 3 * hour);

    now = start + 7 * hour;   // asleep: the ticks at 3 and 6 hours and their leads fell due
    QVERIFY(ticks.wait(5000));
    QTest::qWait(50);   // many more wakes: nothing else is due
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(leads.count(), 0);
    QCOMPARE(timer.remainingMs(), 2 * hour);

    now = start + 9 * hour - 15 * minute;
    QVERIFY(leads.wait(5000));
    QCOMPARE(leads.takeFirst(), QVariantList{QVariant::fromValue(uint32_t(15 * minute))});
    now = start + 9 * hour;
    QVERIFY(ticks.wait(5000));
    // Of the one-minute lead and the tick, due together, only the tick.
    QCOMPARE(ticks.count(), 2);
    QCOMPARE(leads.count(), 0);
    QCOMPARE(timer.remainingMs(), 3 * hour);
}

void TestTimer::refusedTimerRaises()
{
    // A thread without an event loop cannot have timers: the system refuses them.
    QString message;
    bool flagKept = false;
    std::thread worker([&] {
        TTimer timer;
        timer.setInterval(100);
        try {
            timer.setEnabled(true);
        } catch (const KError &e) {
            message = e.message();
        }
        flagKept = timer.enabled();
    });
    worker.join();
    QCOMPARE(message, QStringLiteral("Nicht genügend Timer verfügbar"));
    QVERIFY(flagKept);
}

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
