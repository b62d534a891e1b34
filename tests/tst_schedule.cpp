/*
 * Tests the reading of schedule items and the moments at which entries run, with clocks that the
 * test moves itself. Entries at a time of day follow the wall clock in Berlin's zone, while "every
 * N min" entries follow the time since boot, so a Schedule::Clock carries both and the cases can
 * set them apart. play drives one schedule through a script of walks, jumps and sleeps and writes
 * down each run with its moment and offset. The remaining tables check how a date and time become
 * a moment in weeks when the clocks change, and which run comes next.
 */
#include "schedules/Schedule.h"

#include <QTest>

namespace {

constexpr qint64 kMinute = 60000;

// Made once, on the first call. A fixed zone keeps the expected moments the same wherever the
// tests run.
const QTimeZone &berlin()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

// "2026-03-29T01:30+01:00": a moment written with the offset the clock showed, so that the repeated
// hour can be told apart.
QDateTime at(const QString &text)
{
    // The offset fixes the instant and the conversion changes just its presentation.
    // "2026-10-25T02:30+02:00" and "2026-10-25T02:30+01:00" both read 02:30 in Berlin but are an
    // hour apart.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    return moment.isValid() ? moment.toTimeZone(berlin()) : moment;
}

// Berlin's clock reading with its offset, as the table writes it.
QString shown(const QDateTime &moment)
{
    if (!moment.isValid())
        return QStringLiteral("never");
    const QDateTime local = moment.toTimeZone(berlin());
    // Whole hours with one digit are enough here: Berlin is 3600 s ahead in winter and 7200 s in
    // summer, giving +01:00 and +02:00.
    const int offset = local.offsetFromUtc() / 3600;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm")) + QStringLiteral("+0%1:00").arg(offset);
}

// Plays a clock along a script and writes down which entry ran at which moment ("1@...").
//   "walk <moment>": both clocks move on a minute at a time up to the moment, with a look each minute;
//   "jump <minutes>": the wall clock alone is set forward (or back, negative), then a look;
//   "sleep <minutes>": the machine is suspended that long (both clocks go on), then a look;
//   "grace <minutes>": how late a time of day may still run from now on.
// A time of day skipped as too late is written down as "1 too late@...".
QStringList play(const QStringList &items, const QString &start, const QStringList &script)
{
    // Runs are written down by their place in parsed.entries. That equals the place in items only
    // while each item can be read, so a row with an unreadable item would shift the numbers.
    const Schedule::Parsed parsed = Schedule::parse(items);
    // Boot time starts at 1000 minutes so that counting from boot would show up: "every 30 min"
    // would then first run at 1020, after 20 minutes, instead of 30 minutes after the start.
    Schedule::Clock clock{at(start), 1000 * kMinute};
    Schedule schedule(parsed.entries, berlin(), clock);
    QStringList ran;
    // One look at the current clock. Runs are listed before the entries skipped as too late,
    // whatever their indexes, and the rows depend on that order.
    const auto look = [&] {
        QList<int> late;
        for (const int index : schedule.takeDue(clock, &late))
            ran << QStringLiteral("%1@%2").arg(index).arg(shown(clock.wall));
        for (const int index : late)
            ran << QStringLiteral("%1 too late@%2").arg(index).arg(shown(clock.wall));
    };
    for (const QString &step : script) {
        const QString verb = step.section(u' ', 0, 0);
        const QString arg = step.section(u' ', 1);
        if (verb == u"walk") {
            const QDateTime until = at(arg);
            // The clock moves before the look, so the minute at which a walk begins is not looked
            // at again. Moments are compared as instants, so a walk passes a clock change
            // correctly: after 01:59+01:00 comes 03:00+02:00. A target already passed gives no
            // look.
            while (clock.wall < until) {
                clock.wall = clock.wall.addMSecs(kMinute);
                clock.bootMs += kMinute;
                look();
            }
        } else if (verb == u"jump") {
            // bootMs stays as it is, as when somebody sets the clock: times of day are affected,
            // "every N min" is not.
            clock.wall = clock.wall.addMSecs(arg.toLongLong() * kMinute);
            look();
        } else if (verb == u"sleep") {
            clock.wall = clock.wall.addMSecs(arg.toLongLong() * kMinute);
            // Time since boot goes on during a suspend, so "every N min" entries can fall due
            // while the machine sleeps. The single look afterwards is the wake.
            clock.bootMs += arg.toLongLong() * kMinute;
            look();
        } else if (verb == u"grace") {
            schedule.setGraceMinutes(arg.toInt());
        } else {
            // Ends the run, so that a misspelt step can't pass for a step in which nothing ran.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
    return ran;
}

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void problemsKeepTheirKeys();
    void occurrence_data();
    void occurrence();
    void runs_data();
    void runs();
    void nextRun_data();
    void nextRun();
};

void TestSchedule::initTestCase()
{
    // A failure here stops the class before its tests, which would otherwise fail one by one with
    // misleading moments.
    QVERIFY2(berlin().isValid(), "the time zone database has no Europe/Berlin");
}

void TestSchedule::parse_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("read");   // "daily HH:mm days|console|text", "every N|chat|text" or "error: ..."
    QTest::newRow("every day") << "04:55|say 'restart soon'" << "daily 04:55 1111111|console|say 'restart soon'";
    QTest::newRow("one digit hour") << "7:05|saveandexit" << "daily 07:05 1111111|console|saveandexit";
    QTest::newRow("midnight") << "00:00|plys" << "daily 00:00 1111111|console|plys";
    QTest::newRow("last minute") << "23:59|plys" << "daily 23:59 1111111|console|plys";
    // The seven digits start with Monday, so Friday and Saturday are the fifth and sixth. An item
    // without days gets all seven.
    QTest::newRow("German days") << "Fr,Sa 20:00|chat:Event!" << "daily 20:00 0000110|chat|Event!";
    QTest::newRow("English days, any case, blanks") << "mon, WED ,Sun  06:30|dedis" << "daily 06:30 1010001|console|dedis";
    QTest::newRow("German and English mixed") << "Di,Thu 12:00|plys" << "daily 12:00 0101000|console|plys";
    QTest::newRow("every 30 min") << "every 30 min|saveandexit" << "every 30|console|saveandexit";
    QTest::newRow("every, any case") << "Every 1 MIN|chat:hi" << "every 1|chat|hi";
    // 10080 is 7 * 24 * 60 and still allowed; the row with 10081 shows the first value beyond the
    // limit.
    QTest::newRow("every week in minutes") << "every 10080 min|plys" << "every 10080|console|plys";
    // The first bar separates time and text; later ones belong to the text.
    QTest::newRow("a bar in the text stays") << "10:00|chat:a|b" << "daily 10:00 1111111|chat|a|b";
    QTest::newRow("blanks around the parts") << "  10:00  |  chat:  hello  " << "daily 10:00 1111111|chat|hello";
    QTest::newRow("Chat prefix in capitals") << "10:00|Chat:Hello" << "daily 10:00 1111111|chat|Hello";
    QTest::newRow("no bar") << "10:00 plys" << "error: kein „|“ zwischen Zeit und Befehl / no '|' between time and command";
    QTest::newRow("hour 24") << "24:00|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    QTest::newRow("minute 60") << "10:60|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    QTest::newRow("one digit minute") << "10:5|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    QTest::newRow("seconds") << "10:00:00|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    // The bar is there, so the complaint is about the time, not about a missing separator.
    QTest::newRow("empty when") << "|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    QTest::newRow("unknown day") << "Mo,Xy 10:00|plys" << "error: unbekannter Tag / unknown day: Xy";
    // An empty name between commas is an error, not skipped, so the message ends right after the
    // colon and its blank.
    QTest::newRow("empty day") << "Mo,,Fr 10:00|plys" << "error: unbekannter Tag / unknown day: ";
    QTest::newRow("full day name") << "Monday 10:00|plys" << "error: unbekannter Tag / unknown day: Monday";
    QTest::newRow("every 0 min") << "every 0 min|plys" << "error: Minuten nur von 1 bis 10080 / minutes only from 1 to 10080";
    QTest::newRow("every 10081 min") << "every 10081 min|plys" << "error: Minuten nur von 1 bis 10080 / minutes only from 1 to 10080";
    // The number does not fit 32 bits, yet the message must be the one about the range, since the
    // form of the item is right.
    QTest::newRow("every huge") << "every 99999999999 min|plys" << "error: Minuten nur von 1 bis 10080 / minutes only from 1 to 10080";
    QTest::newRow("every without min") << "every 5|plys" << "error: Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)";
    QTest::newRow("nothing to send") << "10:00|   " << "error: nichts zu senden / nothing to send";
    // The text counts as empty once the prefix and the blanks are gone; a bare "chat:" must not
    // send an empty message.
    QTest::newRow("empty chat") << "10:00|chat: " << "error: nichts zu senden / nothing to send";
}

// Turns either result into one line of text, so that a single column can hold entries and errors
// alike.
void TestSchedule::parse()
{
    QFETCH(QString, item);
    QFETCH(QString, read);
    const std::variant<Schedule::Entry, QString> result = Schedule::parseItem(item);
    QString got;
    if (const auto *problem = std::get_if<QString>(&result)) {
        got = QStringLiteral("error: ") + *problem;
    } else {
        const Schedule::Entry &e = std::get<Schedule::Entry>(result);
        if (e.when == Schedule::Entry::When::Every) {
            got = QStringLiteral("every %1").arg(e.everyMinutes);
        } else {
            QString days;
            // Bit 0 is Monday and bit 6 Sunday: "Fr,Sa" sets 16 + 32 = 48, written as 0000110.
            for (int d = 0; d < 7; ++d)
                days += (e.days & (1 << d)) ? u'1' : u'0';
            got = QStringLiteral("daily %1 %2").arg(e.at.toString(QStringLiteral("HH:mm")), days);
        }
        got += (e.chat ? QStringLiteral("|chat|") : QStringLiteral("|console|")) + e.text;
        // The entry keeps its item exactly as written, blanks and case included, although the
        // parsed parts are trimmed.
        QCOMPARE(e.item, item);
    }
    QCOMPARE(got, read);
}

// Entries move up when an item can't be read, but a problem keeps the key of its place in the
// list. Here the third item becomes entry 1, while the unreadable second and fourth are reported
// as Item1 and Item3, counted from zero.
void TestSchedule::problemsKeepTheirKeys()
{
    const Schedule::Parsed parsed = Schedule::parse({"04:55|chat:bye", "25:00|plys", "every 30 min|saveandexit", "nonsense"});
    QCOMPARE(parsed.entries.size(), 2);
    QCOMPARE(parsed.entries.at(0).text, QStringLiteral("bye"));
    QCOMPARE(parsed.entries.at(1).text, QStringLiteral("saveandexit"));
    QCOMPARE(parsed.problems.size(), 2);
    QCOMPARE(parsed.problems.at(0).key, QStringLiteral("Item1"));
    QCOMPARE(parsed.problems.at(0).item, QStringLiteral("25:00|plys"));
    QCOMPARE(parsed.problems.at(1).key, QStringLiteral("Item3"));
    QCOMPARE(parsed.problems.at(1).item, QStringLiteral("nonsense"));
}

void TestSchedule::occurrence_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("moment");
    QTest::newRow("winter") << QDate(2026, 1, 15) << QTime(4, 55) << "2026-01-15T04:55+01:00";
    QTest::newRow("summer") << QDate(2026, 7, 15) << QTime(4, 55) << "2026-07-15T04:55+02:00";
    QTest::newRow("spring: before the gap") << QDate(2026, 3, 29) << QTime(1, 59) << "2026-03-29T01:59+01:00";
    // On this day the clock goes from 01:59 straight to 03:00. Each time from 02:00 to 02:59 is
    // moved to the end of the gap, not shifted by an hour, so 02:30 gives 03:00 and not 03:30.
    QTest::newRow("spring: the gap's first minute") << QDate(2026, 3, 29) << QTime(2, 0) << "2026-03-29T03:00+02:00";
    QTest::newRow("spring: inside the gap") << QDate(2026, 3, 29) << QTime(2, 30) << "2026-03-29T03:00+02:00";
    QTest::newRow("spring: the gap's last minute") << QDate(2026, 3, 29) << QTime(2, 59) << "2026-03-29T03:00+02:00";
    QTest::newRow("spring: after the gap") << QDate(2026, 3, 29) << QTime(3, 0) << "2026-03-29T03:00+02:00";
    QTest::newRow("spring: a minute later") << QDate(2026, 3, 29) << QTime(3, 1) << "2026-03-29T03:01+02:00";
    QTest::newRow("autumn: before the repeat") << QDate(2026, 10, 25) << QTime(1, 59) << "2026-10-25T01:59+02:00";
    // From 02:00 to 02:59 the clock passes twice on this day. The first passing, still at +02:00,
    // is the one that counts.
    QTest::newRow("autumn: repeated, first passing") << QDate(2026, 10, 25) << QTime(2, 0) << "2026-10-25T02:00+02:00";
    QTest::newRow("autumn: repeated half hour") << QDate(2026, 10, 25) << QTime(2, 30) << "2026-10-25T02:30+02:00";
    QTest::newRow("autumn: after the repeat") << QDate(2026, 10, 25) << QTime(3, 0) << "2026-10-25T03:00+01:00";
}

void TestSchedule::occurrence()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, moment);
    QCOMPARE(shown(Schedule::occurrence(date, time, berlin())), moment);
}

void TestSchedule::runs_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("ran");

    // 2026-12-18 is a Friday.
    QTest::newRow("a day: on time, once")
        << QStringList{"04:55|chat:reboot in 5", "05:00|saveandexit"} << "2026-12-18T04:00+01:00"
        << QStringList{"walk 2026-12-19T06:00+01:00"}
        << QStringList{"0@2026-12-18T04:55+01:00", "1@2026-12-18T05:00+01:00", "0@2026-12-19T04:55+01:00",
                       "1@2026-12-19T05:00+01:00"};
    // The schedule starts exactly at 04:55 and treats that moment as past, so a program started in
    // that minute doesn't send the command; the first run is a day later.
    QTest::newRow("the start's own minute is not made up")
        << QStringList{"04:55|plys"} << "2026-12-18T04:55+01:00" << QStringList{"walk 2026-12-19T05:00+01:00"}
        << QStringList{"0@2026-12-19T04:55+01:00"};
    QTest::newRow("across midnight")
        << QStringList{"23:59|plys", "00:00|dedis", "00:01|chat:new day"} << "2026-12-31T23:00+01:00"
        << QStringList{"walk 2027-01-01T01:00+01:00"}
        << QStringList{"0@2026-12-31T23:59+01:00", "1@2027-01-01T00:00+01:00", "2@2027-01-01T00:01+01:00"};
    QTest::newRow("week end: Friday and Saturday only")
        << QStringList{"Fr,Sa 20:00|chat:Event!"} << "2026-12-17T12:00+01:00"   // Thursday
        << QStringList{"walk 2026-12-22T00:00+01:00"}
        << QStringList{"0@2026-12-18T20:00+01:00", "0@2026-12-19T20:00+01:00"};
    QTest::newRow("week end: Sunday to Monday")
        << QStringList{"So 23:30|chat:Sunday", "Mon 00:30|chat:Monday"} << "2026-12-20T23:00+01:00"
        << QStringList{"walk 2026-12-28T01:00+01:00"}
        << QStringList{"0@2026-12-20T23:30+01:00", "1@2026-12-21T00:30+01:00", "0@2026-12-27T23:30+01:00",
                       "1@2026-12-28T00:30+01:00"};
    // 02:30 doesn't exist that day and falls on 03:00, the moment of entry 1 too. Both run in the
    // same look, in the order of their indexes.
    QTest::newRow("spring: skipped time runs at the end of the gap, once")
        << QStringList{"02:30|chat:in the gap", "03:00|plys", "01:59|dedis"} << "2026-03-29T01:00+01:00"
        << QStringList{"walk 2026-03-29T05:00+02:00"}
        << QStringList{"2@2026-03-29T01:59+01:00", "0@2026-03-29T03:00+02:00", "1@2026-03-29T03:00+02:00"};
    QTest::newRow("spring: the day after is as usual")
        << QStringList{"02:30|chat:in the gap"} << "2026-03-29T01:00+01:00" << QStringList{"walk 2026-03-30T03:00+02:00"}
        << QStringList{"0@2026-03-29T03:00+02:00", "0@2026-03-30T02:30+02:00"};
    // The hourly entry counts elapsed time and so runs at both 02:00 readings, an hour apart. The
    // 02:30 entry has run at +02:00 and must not run again when the clock shows 02:30 at +01:00.
    QTest::newRow("autumn: repeated time runs once")
        << QStringList{"02:30|chat:once", "every 60 min|plys"} << "2026-10-25T01:00+02:00"
        << QStringList{"walk 2026-10-25T04:00+01:00"}
        << QStringList{"1@2026-10-25T02:00+02:00", "0@2026-10-25T02:30+02:00", "1@2026-10-25T02:00+01:00",
                       "1@2026-10-25T03:00+01:00", "1@2026-10-25T04:00+01:00"};
    QTest::newRow("every N: counted from the start, not the clock")
        << QStringList{"every 30 min|saveandexit"} << "2026-12-18T10:07+01:00" << QStringList{"walk 2026-12-18T11:40+01:00"}
        << QStringList{"0@2026-12-18T10:37+01:00", "0@2026-12-18T11:07+01:00", "0@2026-12-18T11:37+01:00"};
    // The jump lands on 10:35, five minutes after the first entry's time, which is still within
    // the grace. The Saturday entry stays silent, as the day is a Friday.
    QTest::newRow("clock forward over a time: it runs once")
        << QStringList{"10:30|plys", "10:45|dedis", "Sa 10:30|chat:Saturday"} << "2026-12-18T10:00+01:00"
        << QStringList{"walk 2026-12-18T10:20+01:00", "jump 15", "walk 2026-12-18T11:30+01:00"}
        << QStringList{"0@2026-12-18T10:35+01:00", "1@2026-12-18T10:45+01:00"};
    // At 11:20 the entries are 50 and 35 minutes late. They are reported once and count as done,
    // so the walk that follows brings neither back.
    QTest::newRow("clock forward far over a time: skipped as too late")
        << QStringList{"10:30|plys", "10:45|dedis", "Sa 10:30|chat:Saturday"} << "2026-12-18T10:00+01:00"
        << QStringList{"walk 2026-12-18T10:20+01:00", "jump 60", "walk 2026-12-18T11:30+01:00"}
        << QStringList{"0 too late@2026-12-18T11:20+01:00", "1 too late@2026-12-18T11:20+01:00"};
    // 4320 minutes are three days. The 10:30 times of the 18th, 19th and 20th were passed over and
    // give one report together, and the 21st runs on time.
    QTest::newRow("clock forward over days: each time runs once")
        << QStringList{"10:30|plys"} << "2026-12-18T10:00+01:00"
        << QStringList{"jump 4320", "walk 2026-12-21T12:00+01:00"}
        << QStringList{"0 too late@2026-12-21T10:00+01:00", "0@2026-12-21T10:30+01:00"};
    // The clock goes from 10:40 back to 10:10 and passes 10:30 a second time. The entry has had
    // its run for that day; 10:50 has not come yet and runs normally.
    QTest::newRow("clock back over a time that ran: not again")
        << QStringList{"10:30|plys", "10:50|dedis"} << "2026-12-18T10:00+01:00"
        << QStringList{"walk 2026-12-18T10:40+01:00", "jump -30", "walk 2026-12-18T11:00+01:00"}
        << QStringList{"0@2026-12-18T10:30+01:00", "1@2026-12-18T10:50+01:00"};
    // 1500 minutes are 25 hours, so the clock lands on the 17th at 09:40. That day's 10:30 has not
    // run, unlike the one of the 18th, and therefore does.
    QTest::newRow("clock back more than a day: the earlier day's time runs")
        << QStringList{"10:30|plys"} << "2026-12-18T10:00+01:00"
        << QStringList{"walk 2026-12-18T10:40+01:00", "jump -1500", "walk 2026-12-17T10:40+01:00"}
        << QStringList{"0@2026-12-18T10:30+01:00", "0@2026-12-17T10:30+01:00"};
    // Ten minutes of boot time lie between runs, whatever the wall clock reads. Five pass before
    // the first jump and five after it, which gives 12:10; after the jump back from 12:20 to 09:20
    // the next ten end at 09:30.
    QTest::newRow("clock changes leave every N alone")
        << QStringList{"every 10 min|plys"} << "2026-12-18T10:00+01:00"
        << QStringList{"walk 2026-12-18T10:05+01:00", "jump 120", "walk 2026-12-18T12:20+01:00", "jump -180",
                       "walk 2026-12-18T09:30+01:00"}
        << QStringList{"0@2026-12-18T12:10+01:00", "0@2026-12-18T12:20+01:00", "0@2026-12-18T09:30+01:00"};
    // Waking at 05:02, the two times of day are 7 and 2 minutes late and still run. The 30-minute
    // entry missed 04:20 and 04:50, runs once for both, and then keeps to its grid from 03:50, so
    // 05:20 follows and not 05:32.
    QTest::newRow("suspend over a time, waking within the grace: it comes once on waking")
        << QStringList{"04:55|chat:reboot in 5", "05:00|saveandexit", "every 30 min|plys"} << "2026-12-18T03:50+01:00"
        << QStringList{"walk 2026-12-18T04:00+01:00", "sleep 62", "walk 2026-12-18T05:30+01:00"}
        << QStringList{"0@2026-12-18T05:02+01:00", "1@2026-12-18T05:02+01:00", "2@2026-12-18T05:02+01:00",
                       "2@2026-12-18T05:20+01:00"};
    // The grace applies to times of day alone: a shutdown meant for 05:00 must not hit at 14:00,
    // whereas the repeating entry catches up once and goes on at 14:20.
    QTest::newRow("waking at 14:00: the 05:00 shutdown is skipped, every N runs")
        << QStringList{"04:55|chat:reboot in 5", "05:00|saveandexit", "every 30 min|plys"} << "2026-12-18T03:50+01:00"
        << QStringList{"walk 2026-12-18T04:00+01:00", "sleep 600", "walk 2026-12-18T14:30+01:00"}
        << QStringList{"2@2026-12-18T14:00+01:00", "0 too late@2026-12-18T14:00+01:00", "1 too late@2026-12-18T14:00+01:00",
                       "2@2026-12-18T14:20+01:00"};
    QTest::newRow("suspend over two days: skipped once, then on time")
        << QStringList{"04:55|plys"} << "2026-12-18T04:00+01:00"
        << QStringList{"sleep 2880", "walk 2026-12-21T05:00+01:00"}
        << QStringList{"0 too late@2026-12-20T04:00+01:00", "0@2026-12-20T04:55+01:00", "0@2026-12-21T04:55+01:00"};
    // Without a grace step the limit is ten minutes, and it is inclusive: 04:50 plus 20 is 05:10,
    // exactly ten late. The next row, at eleven, is skipped.
    QTest::newRow("ten minutes late, within its minute: runs")
        << QStringList{"05:00|saveandexit"} << "2026-12-18T04:50+01:00" << QStringList{"sleep 20"}
        << QStringList{"0@2026-12-18T05:10+01:00"};
    QTest::newRow("eleven minutes late: skipped")
        << QStringList{"05:00|saveandexit"} << "2026-12-18T04:50+01:00" << QStringList{"sleep 21"}
        << QStringList{"0 too late@2026-12-18T05:11+01:00"};
    // 130 minutes after 04:50 it is 07:00, exactly the 120 minutes allowed; the row below sleeps
    // one minute longer and is skipped.
    QTest::newRow("a longer grace lets it run")
        << QStringList{"05:00|saveandexit", "Fr 05:00|dedis"} << "2026-12-18T04:50+01:00"
        << QStringList{"grace 120", "sleep 130"}
        << QStringList{"0@2026-12-18T07:00+01:00", "1@2026-12-18T07:00+01:00"};
    QTest::newRow("weekday entry, too late")
        << QStringList{"Fr 05:00|dedis"} << "2026-12-18T04:50+01:00" << QStringList{"grace 120", "sleep 131"}
        << QStringList{"0 too late@2026-12-18T07:01+01:00"};
    // With no grace an entry still runs in a look at its own minute, as at 05:00. The one for
    // 05:01 is first seen at 05:02 and is too late.
    QTest::newRow("grace 0: on time only")
        << QStringList{"05:00|saveandexit", "05:01|dedis"} << "2026-12-18T04:58+01:00"
        << QStringList{"grace 0", "walk 2026-12-18T05:00+01:00", "sleep 2"}
        << QStringList{"0@2026-12-18T05:00+01:00", "1 too late@2026-12-18T05:02+01:00"};
    QTest::newRow("suspend shorter than the wait: nothing early")
        << QStringList{"12:00|plys", "every 120 min|dedis"} << "2026-12-18T10:00+01:00"
        << QStringList{"sleep 60", "walk 2026-12-18T12:00+01:00"}
        << QStringList{"0@2026-12-18T12:00+01:00", "1@2026-12-18T12:00+01:00"};
}

void TestSchedule::runs()
{
    QFETCH(QStringList, items);
    QFETCH(QString, start);
    QFETCH(QStringList, script);
    QFETCH(QStringList, ran);
    QCOMPARE(play(items, start, script), ran);
}

// Asks for coming runs without taking any, so these rows show that the answer depends on what has
// been handed out and not on the clock alone.
void TestSchedule::nextRun_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("minutesLater");   // both clocks, without a look
    QTest::addColumn<QStringList>("next");   // each entry's next run, then the earliest's index
    QTest::newRow("today and tomorrow")
        << QStringList{"04:55|plys", "12:00|dedis"} << "2026-12-18T10:00+01:00" << 0
        << QStringList{"2026-12-19T04:55+01:00", "2026-12-18T12:00+01:00", "1"};
    // The start is a Friday at 10:00, past 08:00, so the Friday entry waits a full week until the
    // 25th and Monday the 21st comes first.
    QTest::newRow("next week day")
        << QStringList{"Mo 08:00|plys", "Fr 08:00|dedis"} << "2026-12-18T10:00+01:00" << 0
        << QStringList{"2026-12-21T08:00+01:00", "2026-12-25T08:00+01:00", "0"};
    QTest::newRow("same week day, later today")
        << QStringList{"Fr 10:01|plys"} << "2026-12-18T10:00+01:00" << 0 << QStringList{"2026-12-18T10:01+01:00", "0"};
    QTest::newRow("same week day, passed: a week on")
        << QStringList{"Fr 09:59|plys"} << "2026-12-18T10:00+01:00" << 0 << QStringList{"2026-12-25T09:59+01:00", "0"};
    QTest::newRow("every N from the start")
        << QStringList{"every 45 min|plys", "11:00|dedis"} << "2026-12-18T10:00+01:00" << 10
        << QStringList{"2026-12-18T10:45+01:00", "2026-12-18T11:00+01:00", "0"};
    QTest::newRow("into the gap")
        << QStringList{"02:30|plys"} << "2026-03-28T22:00+01:00" << 0 << QStringList{"2026-03-29T03:00+02:00", "0"};
    // The clock has moved on to 10:45 but nobody has called takeDue, so the 10:30 run is still
    // outstanding and is given although it lies in the past. A caller that waits for this moment
    // must cope with a negative wait.
    QTest::newRow("a time passed unseen is still to come")
        << QStringList{"10:30|plys"} << "2026-12-18T10:00+01:00" << 45 << QStringList{"2026-12-18T10:30+01:00", "0"};
    // With no entries the earliest index is -1, which must not be used to look up an entry.
    QTest::newRow("nothing") << QStringList{} << "2026-12-18T10:00+01:00" << 0 << QStringList{"-1"};
}

void TestSchedule::nextRun()
{
    QFETCH(QStringList, items);
    QFETCH(QString, start);
    QFETCH(int, minutesLater);
    QFETCH(QStringList, next);
    Schedule::Clock clock{at(start), 5 * kMinute};
    // Built before the clock is moved below, because the counting of "every N min" begins at the
    // clock given here: with N = 45 and ten minutes gone, the run is still at 10:45.
    const Schedule schedule(Schedule::parse(items).entries, berlin(), clock);
    clock.wall = clock.wall.addMSecs(minutesLater * kMinute);
    clock.bootMs += minutesLater * kMinute;
    QStringList got;
    // Loops over the items but asks by entry index, which holds because each item in these rows
    // can be read.
    for (int i = 0; i < int(items.size()); ++i)
        got << shown(schedule.nextRun(i, clock));
    // Just the index of the overall earliest run is compared; its moment is already covered by the
    // entry's own line.
    got << QString::number(schedule.nextRun(clock).second);
    QCOMPARE(got, next);
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
