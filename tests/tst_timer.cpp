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
    TTimer timer;
    timer.setInterval(10000);
    timer.setEnabled(true);
    QTest::qWait(300);
    timer.setInterval(10000);
    timer.setEnabled(true);
    timer.setLeads({5000});   // nor does a lead before each tick
    // Had the same values restarted the wait, the full period would be left again.
    QVERIFY2(timer.remainingMs() <= 9800, qPrintable(QString::number(timer.remainingMs())));
}

void TestTimer::changedPeriodRestartsTheWait()
{
    TTimer timer;
    timer.setInterval(10000);
    timer.setEnabled(true);
    QTest::qWait(300);
    timer.setInterval(10001);
    QVERIFY2(timer.remainingMs() > 9900, qPrintable(QString::number(timer.remainingMs())));

    timer.setEnabled(false);
    QTest::qWait(300);
    timer.setEnabled(true);
    QVERIFY2(timer.remainingMs() > 9900, qPrintable(QString::number(timer.remainingMs())));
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
