// A server that hangs keeps its connection open and says nothing: after "SilentMinutes=" without a
// byte the state field says so, the status line dims, the log and the alerts hear of it once, and the
// first byte after it ends it.
#include "console/Silence.h"
#include "app/Style.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// In milliseconds. It is qint64 so that a product such as 525600 * kMinute (31,536,000,000)
// doesn't overflow 32 bits, and so that the rows match their qint64 columns; a bare 0 needs the
// qint64(0) spelling for the same reason.
constexpr qint64 kMinute = 60000;
}

// The table tests hand times to Silence directly and need no waiting; the last two run the form
// against a FakeConsole in real time.
class TestSilence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void limitFromSetting_data();
    void limitFromSetting();
    void silence_data();
    void silence();
    void hungServerIsShownAndEnds();
    void silenceOffStaysConnected();
};

void TestSilence::limitFromSetting_data()
{
    QTest::addColumn<QString>("value");   // "<absent>": no key
    QTest::addColumn<qint64>("limitMs");
    QTest::newRow("absent: ten minutes") << "<absent>" << 10 * kMinute;
    QTest::newRow("whole minutes") << "12" << 12 * kMinute;
    QTest::newRow("blanks around") << " 3 " << 3 * kMinute;
    // Half a minute: 0.5 * 60000 = 30000 ms.
    QTest::newRow("a fraction") << "0.5" << qint64(30000);
    QTest::newRow("0: off") << "0" << qint64(0);
    QTest::newRow("negative: off") << "-4" << qint64(0);
    QTest::newRow("not a number: the default") << "ten" << 10 * kMinute;
    QTest::newRow("empty: the default") << "" << 10 * kMinute;
    QTest::newRow("comma is no decimal point") << "0,5" << 10 * kMinute;
    // A finite value is capped, here at 365 * 24 * 60 = 525600 minutes, whereas infinity below
    // counts as unusable and gives the default.
    QTest::newRow("beyond a year: a year") << "1e12" << 525600 * kMinute;
    QTest::newRow("infinity: the default") << "inf" << 10 * kMinute;
}

void TestSilence::limitFromSetting()
{
    QFETCH(QString, value);
    QFETCH(qint64, limitMs);
    // A missing key and an empty value are different inputs, so the marker becomes nullopt while
    // "" stays a present, empty setting.
    const std::optional<QString> setting = value == QLatin1String("<absent>") ? std::nullopt : std::optional(value);
    QCOMPARE(Silence::limitFromSetting(setting), limitMs);
}

void TestSilence::silence_data()
{
    QTest::addColumn<qint64>("limitMs");
    QTest::addColumn<qint64>("heardMs");   // the last byte
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<qint64>("minutes");
    // A point on the same clock as heardMs and nowMs, not a delay from now.
    QTest::addColumn<qint64>("nextMs");    // -1: none
    QTest::newRow("just heard") << 10 * kMinute << qint64(0) << qint64(0) << false << qint64(0) << 10 * kMinute;
    // 599999 ms are nine whole minutes, and the next change is the limit itself.
    QTest::newRow("a moment before the limit") << 10 * kMinute << qint64(0) << 10 * kMinute - 1 << false << qint64(9)
                                               << 10 * kMinute;
    // The limit is inclusive. From here on the next change is the next full minute, when the count
    // shown goes up.
    QTest::newRow("at the limit") << 10 * kMinute << qint64(0) << 10 * kMinute << true << qint64(10) << 11 * kMinute;
    // Minutes count from the last byte: 725000 - 5000 = 720000 ms, so 12, and the 13th is full at
    // 785000.
    QTest::newRow("twelve minutes") << 10 * kMinute << qint64(5000) << 12 * kMinute + 5000 << true << qint64(12)
                                    << 13 * kMinute + 5000;
    QTest::newRow("heard again later") << 10 * kMinute << 20 * kMinute << 21 * kMinute << false << qint64(1)
                                       << 30 * kMinute;
    // The minutes still count when the limit is off, but no change is due.
    QTest::newRow("off never falls silent") << qint64(0) << qint64(0) << 1000 * kMinute << false << qint64(1000)
                                            << qint64(-1);
    // Silent after 1200 ms with zero full minutes; the next change is the first full minute, at
    // 60000.
    QTest::newRow("a limit below a minute") << qint64(1200) << qint64(0) << qint64(1500) << true << qint64(0)
                                            << kMinute;
}

void TestSilence::silence()
{
    QFETCH(qint64, limitMs);
    QFETCH(qint64, heardMs);
    QFETCH(qint64, nowMs);
    QFETCH(bool, silent);
    QFETCH(qint64, minutes);
    QFETCH(qint64, nextMs);
    Silence s(limitMs, 0);
    s.heard(heardMs);
    QCOMPARE(s.silent(nowMs), silent);
    QCOMPARE(s.minutes(nowMs), minutes);
    QCOMPARE(s.nextChangeMs(nowMs).value_or(-1), nextMs);
}

void TestSilence::hungServerIsShownAndEnds()
{
    FormFixture f;
    // 1.2 s: a test does not wait minutes.
    QVERIFY(f.restartWith("[KorvaneConn]\r\nSilentMinutes=0.02\r\n"));
    // Set up before connecting, so it records the events of the whole connection.
    QSignalSpy events(f->link(), &PageLink::connectionEvent);
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send("INFO: Playfields 4, players 12\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f->Status->panelText(), QStringLiteral("INFO: Playfields 4, players 12"), 15000);

    // Then nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(f->ConnState->property("state").toString(), QStringLiteral("silent"), 15000);
    // 1.2 s is less than one full minute, hence 0.
    QCOMPARE(f->ConnState->text(), QStringLiteral("Still seit 0 min / Silent for 0 min"));
    QCOMPARE(f->ConnState->accessibleName(), f->ConnState->text());
    QVERIFY(f->Status->dimmed());
    QCOMPARE(f->Status->panelText(), QStringLiteral("INFO: Playfields 4, players 12"));   // kept, dimmed
    // Silence alone doesn't drop the connection.
    QVERIFY(f->IsConnected());
    const QString where = QStringLiteral("127.0.0.1:%1").arg(console.port());
    QTRY_VERIFY_WITH_TIMEOUT(logLines(f).contains(
                                 QStringLiteral(": Server still seit 0 min / Server silent for 0 min: ") + where),
                             15000);
    // Counts afresh on each call, since the spy goes on recording; other kinds of event are passed
    // over.
    const auto silentEvents = [&] {
        return std::count_if(events.begin(), events.end(), [](const QList<QVariant> &args) {
            return args.at(0).value<PageLink::Event>() == PageLink::Event::Silent;
        });
    };
    QCOMPARE(silentEvents(), 1);

    // A byte ends it: the field and the status line are as before, and the log says so.
    console.send("INFO: Playfields 4, players 13\r\n");
    // Keep waits out between this line and the dimmed() check: silence returns 1.2 s after the
    // byte.
    QTRY_VERIFY_WITH_TIMEOUT(f->ConnState->property("state").toString() != QStringLiteral("silent"), 15000);
    QVERIFY(!f->Status->dimmed());
    QVERIFY(logLines(f).contains(QStringLiteral(": Server sendet wieder / Server sends again: ") + where));
    // And it falls silent again, with one more event.
    QTRY_COMPARE_WITH_TIMEOUT(f->ConnState->property("state").toString(), QStringLiteral("silent"), 15000);
    QCOMPARE(silentEvents(), 2);
}

void TestSilence::silenceOffStaysConnected()
{
    FormFixture f;
    QVERIFY(f.restartWith("[KorvaneConn]\r\nSilentMinutes=0\r\n"));
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    console.send("INFO: up\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f->Status->panelText(), QStringLiteral("INFO: up"), 15000);
    // Longer than the silence of the test above took to show.
    QTest::qWait(3000);
    // qWait keeps the event loop running, so a timer for the silence could have fired during those
    // 3 s.
    QVERIFY(f->ConnState->property("state").toString() != QStringLiteral("silent"));
    QVERIFY(!f->Status->dimmed());
}

// The form tests need a GUI application object, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestSilence)
#include "tst_silence.moc"
