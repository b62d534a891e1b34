/*
 * Checks, with made-up moments and no running timer, which warnings are read from a
 * comma-separated text, when warnings and restarts fall due, and what a late wake still sends.
 * Each table is filled by a _data method and read row by row by the method of the same name. Times
 * go in through scheduleFor, which parses the warnings and hands their leads to a TimerSchedule,
 * and come back through describe as short texts that the rows can list. Two smaller tables cover
 * the text of a broadcast and the way a restart's time is shown.
 */
#include "common/LogStamp.h"
#include "common/TimerSchedule.h"
#include "jobs/RestartWarnings.h"

#include <QTest>

namespace {

constexpr qint64 kMinute = 60000;

// "45:15" is a warning 15 minutes ahead, due 45 minutes after the start; "60:R" a restart.
QString describe(const TimerSchedule::Event &e, qint64 startMs)
{
    // Dividing as double keeps a moment off the minute grid visible: 90000 ms would print as 1.5,
    // where integer division would hide the error as 1.
    const QString at = QString::number(double(e.dueMs - startMs) / kMinute);
    return at + u':' + (e.leadMs == 0 ? QStringLiteral("R") : QString::number(e.leadMs / kMinute));
}

TimerSchedule scheduleFor(int interval, const QString &warnings, qint64 startMs)
{
    // The product is 64 bits wide before it is narrowed, so an interval must be neither negative
    // nor above 71582 minutes to survive the cast. The parser gets the same interval, because it
    // decides which warnings fit.
    return TimerSchedule(startMs, uint32_t(interval * kMinute), RestartWarnings::parse(warnings, interval).leadsMs());
}

} // namespace

class TestRestartSchedule : public QObject
{
    Q_OBJECT
private slots:
    void warnings_data();
    void warnings();
    void dueTimes_data();
    void dueTimes();
    void lateWakes_data();
    void lateWakes();
    void texts_data();
    void texts();
    void restartTime_data();
    void restartTime();
};

void TestRestartSchedule::warnings_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("minutes");
    QTest::addColumn<QStringList>("ignored");
    QTest::newRow("absent") << 180 << "" << QList<int>{} << QStringList{};
    QTest::newRow("usual") << 180 << "15,5,1" << QList<int>{15, 5, 1} << QStringList{};
    // Order and repeats in the text don't matter: the result is sorted from the longest lead to
    // the shortest, with 15 kept once. Empty items are dropped without being reported as ignored.
    QTest::newRow("any order, blanks, repeats, empty items") << 180 << " 1, 15 ,,5,15," << QList<int>{15, 5, 1} << QStringList{};
    // The limit is strict: 60 of 60 minutes would coincide with the previous restart, so it is
    // ignored like 90. The ignored list keeps the order of the text.
    QTest::newRow("equal to and above the interval") << 60 << "60,90,30" << QList<int>{30} << QStringList{"60", "90"};
    QTest::newRow("not whole numbers") << 60 << "1.5,abc,5 min,2" << QList<int>{2} << QStringList{"1.5", "abc", "5 min"};
    QTest::newRow("zero and negative") << 60 << "0,-5,5" << QList<int>{5} << QStringList{"0", "-5"};
    QTest::newRow("beyond 32 bits") << 60 << "99999999999" << QList<int>{} << QStringList{"99999999999"};
    QTest::newRow("interval of one minute has no room") << 1 << "1" << QList<int>{} << QStringList{"1"};
    QTest::newRow("interval 0 never restarts") << 0 << "5" << QList<int>{} << QStringList{"5"};
}

void TestRestartSchedule::warnings()
{
    QFETCH(int, interval);
    QFETCH(QString, text);
    QFETCH(QList<int>, minutes);
    QFETCH(QStringList, ignored);
    const RestartWarnings parsed = RestartWarnings::parse(text, interval);
    QCOMPARE(QList<int>(parsed.minutes.begin(), parsed.minutes.end()), minutes);
    QCOMPARE(parsed.ignored, ignored);
}

void TestRestartSchedule::dueTimes_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("warnings");
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<QStringList>("due");   // the first events, minutes after the start
    QTest::newRow("no warnings: a restart every interval") << 180 << "" << qint64(0) << QStringList{"180:R", "360:R", "540:R"};
    QTest::newRow("three warnings") << 60 << "15,5,1" << qint64(0)
                                    << QStringList{"45:15", "55:5", "59:1", "60:R", "105:15", "115:5", "119:1", "120:R", "165:15"};
    QTest::newRow("from an odd start") << 10 << "1" << qint64(123456789) << QStringList{"9:1", "10:R", "19:1", "20:R"};
    // 10 equals the interval, 12 exceeds it and x is no number, so the 9 alone sets events: 10 - 9
    // = 1 minute after the start, then 11 in the next period.
    QTest::newRow("ignored values leave no trace") << 10 << "10,12,x,9" << qint64(5) << QStringList{"1:9", "10:R", "11:9"};
    QTest::newRow("a warning one minute after the last restart") << 2 << "1" << qint64(0) << QStringList{"1:1", "2:R", "3:1", "4:R"};
    // 35791 minutes are 2147460000 ms, just below the signed 32-bit limit of 2147483647; one
    // minute more would pass it.
    QTest::newRow("largest interval") << 35791 << "35790" << qint64(0) << QStringList{"1:35790", "35791:R", "35792:35790"};
}

void TestRestartSchedule::dueTimes()
{
    QFETCH(int, interval);
    QFETCH(QString, warnings);
    QFETCH(qint64, startMs);
    QFETCH(QStringList, due);
    const TimerSchedule schedule = scheduleFor(interval, warnings, startMs);
    QStringList seen;
    for (qint64 i = 0; i < due.size(); ++i)
        seen << describe(schedule.event(i), startMs);
    QCOMPARE(seen, due);
    // Far on, the moments are still whole periods from the start: nothing drifts.
    const qint64 far = 1000 * (qint64(schedule.leadsMs().size()) + 1) + qint64(schedule.leadsMs().size());
    // A period holds one event per warning plus the restart, which comes last. With three warnings
    // far is 4003, the restart ending period 1001; without warnings it is 1000, which is again the
    // 1001st restart.
    QCOMPARE(schedule.event(far).dueMs, startMs + 1001 * qint64(interval) * kMinute);
}

void TestRestartSchedule::lateWakes_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("warnings");
    QTest::addColumn<QList<double>>("wakes");     // minutes after the start
    QTest::addColumn<QStringList>("fired");       // per wake, what it sends, "-" for nothing
    const QList<double> onTime{4.99, 5, 9, 10, 15};
    QTest::newRow("on time") << 10 << "5,1" << onTime << QStringList{"-", "5:5", "9:1", "10:R", "15:5"};
    QTest::newRow("woken twice at once sends once") << 10 << "5,1" << QList<double>{5, 5, 5.5} << QStringList{"5:5", "-", "-"};
    // At 9.5 the warnings due at 5 and 9 are both past. Sending both would announce two different
    // remaining times at once, so the later one replaces the earlier.
    QTest::newRow("busy past two warnings: the later one, once") << 10 << "5,1" << QList<double>{9.5, 9.9} << QStringList{"9:1", "-"};
    QTest::newRow("busy past warnings and restart: the restart") << 10 << "5,1" << QList<double>{10.5, 14} << QStringList{"10:R", "-"};
    // A restart is not replaced by a warning that follows it: at 16 the restart of 10 and the next
    // period's warning of 15 both go out, in order of time.
    QTest::newRow("busy into the next period") << 10 << "5,1" << QList<double>{16} << QStringList{"10:R 15:5"};
    QTest::newRow("asleep for days: one restart, then on the grid")
        << 10 << "5,1" << QList<double>{4321.5, 4325, 4330} << QStringList{"4320:R", "4325:5", "4330:R"};
    // At 540.5 the restarts of 360 and 540 are both outstanding, and one restart stands for the
    // two.
    QTest::newRow("never late without warnings") << 180 << "" << QList<double>{179.99, 180, 540.5, 541} << QStringList{"-", "180:R", "540:R", "-"};
    QTest::newRow("interval 0") << 0 << "5" << QList<double>{0, 1, 100000} << QStringList{"-", "-", "-"};
}

void TestRestartSchedule::lateWakes()
{
    QFETCH(int, interval);
    QFETCH(QString, warnings);
    QFETCH(QList<double>, wakes);
    QFETCH(QStringList, fired);
    const qint64 start = 777;
    // One schedule serves all wakes of a row, since takeDue remembers what it has handed out; a
    // fresh one per wake could not show that nothing is sent twice.
    TimerSchedule schedule = scheduleFor(interval, warnings, start);
    QStringList seen;
    for (double wake : wakes) {
        QStringList now;
        for (const TimerSchedule::Event &e : schedule.takeDue(start + qint64(wake * kMinute)))
            now << describe(e, start);
        seen << (now.isEmpty() ? QStringLiteral("-") : now.join(u' '));
    }
    QCOMPARE(seen, fired);
}

void TestRestartSchedule::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("broadcast");
    QTest::newRow("default") << "" << 5 << "Neustart der Playfields in 5 Minute(n) / Playfields restart in 5 minute(s)";
    QTest::newRow("own, twice") << "Restart in %1 min, log off within %1!" << 15 << "Restart in 15 min, log off within 15!";
    QTest::newRow("without %1") << "Restart soon" << 1 << "Restart soon";
    // Just %1 is a placeholder; other percent signs in a user's text must come through unchanged.
    QTest::newRow("other % signs stay") << "%2 %% 100% in %1" << 1 << "%2 %% 100% in 1";
}

void TestRestartSchedule::texts()
{
    QFETCH(QString, text);
    QFETCH(int, minutes);
    QFETCH(QString, broadcast);
    QCOMPARE(restartWarningText(text, minutes), broadcast);
}

void TestRestartSchedule::restartTime_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("shown");   // with ":" for the locale's time separator
    const QDate day(2026, 3, 16);
    // Seconds are cut off, not rounded: 15:00:59 still shows 15:00.
    QTest::newRow("same day") << QDateTime(day, QTime(15, 0, 59)) << "15:00";
    // The calendar day decides whether the date is shown, not the time left: this restart is about
    // twelve hours after noon, yet on the next day.
    QTest::newRow("just after midnight") << QDateTime(day.addDays(1), QTime(0, 5)) << "17.03.2026 00:05";
    QTest::newRow("days ahead") << QDateTime(day.addDays(24), QTime(9, 7)) << "09.04.2026 09:07";
}

void TestRestartSchedule::restartTime()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, shown);
    const QDateTime now(QDate(2026, 3, 16), QTime(12, 0));
    // The rows are written with ":", so the expectation is adapted to the separator in use before
    // comparing; otherwise the result would depend on the machine's locale.
    QCOMPARE(restartTimeText(when, now), shown.replace(u':', timeSeparator()));
}

QTEST_GUILESS_MAIN(TestRestartSchedule)
#include "tst_restartschedule.moc"
