#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

// Servers that misbehave: the tool must not crash, must not hold what they send outside its memos,
// must keep handling events, and must connect anew afterwards.
class TestHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileServer_data();
    void hostileServer();
    void attemptAtTheDefaultLimits_data();
    void attemptAtTheDefaultLimits();
    void passwordStaysSecret_data();
    void passwordStaysSecret();
    void simulatorOutlivesAClientLeavingAFlood();
};

void TestHostile::initTestCase()
{
    if (consoleSimPath().isEmpty())
        QSKIP("the console simulator is not built");
}

void TestHostile::hostileServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("streams");   // sends more than one receive can take
    QTest::addColumn<QString>("box");    // the tool gives the connection up and says so
    const QString timedOut = QStringLiteral("Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n");
    QTest::newRow("endless subnegotiation, 100 MB") << "endless-sb" << true << QString();
    QTest::newRow("IAC storm") << "iac-storm" << true << QString();
    QTest::newRow("NUL bytes") << "nul" << true << QString();
    QTest::newRow("10 MB line without a break") << "long-line" << true << QString();
    QTest::newRow("reset in the middle of a command") << "reset-mid-command" << false << QString();
    QTest::newRow("close in the middle of negotiation") << "close-mid-negotiation" << false << QString();
    QTest::newRow("accepts and never speaks") << "silent" << false << QString();
    QTest::newRow("asks for options, reads the answers slowly") << "slow-reader" << true << timedOut;
}

namespace {

// The simulator's endless line: these words over and over, 10 MiB in all.
QString endlessLine()
{
    const QString words = QStringLiteral("playfield structure entity sync ok warp drive cobalt iron ore "
                                         "autosave physics step trade station restock drone base ");
    QString pattern;
    while (pattern.size() < 64 * 1024)
        pattern += words;
    pattern.truncate(64 * 1024);
    return pattern.repeated(10 * 16);
}

// What Output shows of the NUL stream: its one sentence, the marks of NUL characters and of lone line
// ends, in any mix; never another character.
bool onlyNulStreamText(const QString &line)
{
    static const QString allowed = QStringLiteral("Playfield 'Tessar' status ok") + QChar(0x2400) + QChar(0x240D) + QChar(0x240A);
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return allowed.contains(c); });
}

// The transcript's entries of one place, without stamp and place; control characters as the file
// writes them.
QStringList transcriptEntries(const QString &folder, const QByteArray &place)
{
    QStringList out;
    const QByteArray head = ' ' + place + ' ';
    for (const QByteArray &line : transcriptBytes(folder).split('\n'))
        if (line.mid(19, head.size()) == head)
            out << QString::fromUtf8(line.mid(19 + head.size()));
    return out;
}

// Where two lists of lines part, for a failure message that does not print megabytes.
QByteArray whereTheyPart(const QStringList &actual, const QStringList &expected)
{
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    const auto at = [i](const QStringList &lines) {
        return i < lines.size() ? lines[i].left(80).toUtf8().toHex(' ') + " (" + QByteArray::number(lines[i].size()) + " chars)"
                                : QByteArray("<none>");
    };
    return "line " + QByteArray::number(i) + " of " + QByteArray::number(actual.size()) + " vs "
           + QByteArray::number(expected.size()) + ": " + at(actual) + " | expected " + at(expected);
}

QString asWritten(QString line)
{
    for (QChar &c : line)
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
    return line;
}

} // namespace

void TestHostile::hostileServer()
{
    QFETCH(QString, mode);
    QFETCH(bool, streams);
    QFETCH(QString, box);

    FormFixture f;
    ConsoleSim sim({QStringLiteral("--hostile"), mode, QStringLiteral("--hold-ms"), QStringLiteral("300"),
                    QStringLiteral("--once")});
    QVERIFY(sim.started());

    QVERIFY2(f.clickConnect(sim.port()), qPrintable(f.recorder.texts().join(u'|')));
    // Pending: the server's stream has arrived and waits to be taken. A loop that took the whole stream
    // in one go would never beat while any of it waits.
    Heartbeat heartbeat([&] { return f->Telnet->dataWaiting(); });

    QVERIFY(runUntil([&] { return !f->IsConnected(); }, 120000));
    QCOMPARE(f.recorder.texts(), box.isEmpty() ? QStringList() : QStringList{box});
    f.recorder.boxes.clear();

    qInfo("%s: longest gap %lld ms", qPrintable(mode), heartbeat.longestGapMs());
    if (streams)
        QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("event loop blocked for %1 ms").arg(heartbeat.longestGapMs())));
    QVERIFY(runUntil([&] { return !f->Output->dropping(); }, 30000));
    // Lines the transcript already has may still wait for the memo's next edit, a frame away.
    f->Output->flushPending();
    QStringList output = blockTexts(f->Output);
    if (mode == u"long-line") {
        // The whole line, in order, in pieces of at most 65,536 characters; a piece is shorter only
        // where the stream paused long enough for the tool to show what it held. A blank where a piece
        // is cut does not show, so the words are compared. The last piece, held until the connection
        // ended, reaches the memo with its next batch.
        const auto words = [](QString text) { return text.remove(u' '); };
        const QString expected = words(endlessLine());
        runUntil([&] {
            output = blockTexts(f->Output);
            return words(output.join(QString())).size() >= expected.size();
        }, 5000);
        const QString whole = words(output.join(QString()));
        QVERIFY2(whole == expected, whereTheyPart({whole}, {expected}).constData());
        qsizetype longest = 0;
        for (const QString &piece : output)
            longest = std::max(longest, piece.size());
        QCOMPARE(longest, qsizetype(65'536));
    } else if (mode == u"nul") {
        QVERIFY(!output.isEmpty());
        for (const QString &line : output)
            QVERIFY2(onlyNulStreamText(line), qPrintable(line.toUtf8().toHex(' ')));
        QVERIFY(output.join(QString()).contains(QStringLiteral("Playfield 'Tessar' status ok")));
    } else {
        QCOMPARE(output, QStringList());
    }
    QCOMPARE(f->UserChat->lines(), QStringList());

    FakeConsole next;
    QVERIFY(f.clickConnect(next.port()));
    QVERIFY(next.waitForClient());

    // The transcript holds what Output showed, line for line.
    const QString folder = QFileInfo(f.iniPath()).path();
    f.destroy();
    QStringList written;
    for (const QString &line : output)
        written << asWritten(line);
    const QStringList recorded = transcriptEntries(folder, "OUT");
    QVERIFY2(recorded == written, whereTheyPart(recorded, written).constData());
    QCOMPARE(transcriptEntries(folder, "CHAT"), QStringList());
}

void TestHostile::attemptAtTheDefaultLimits_data()
{
    QTest::addColumn<bool>("lookup");
    QTest::addColumn<QString>("box");
    QTest::newRow("host that never answers") << false << "Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n";
    QTest::newRow("name lookup that never ends") << true << "Socket-Fehler # 11001Host nicht gefunden.\r\n";
}

// The tool's own limits, not a test's: the attempt is still under way halfway through the documented
// 10 s (a mark the event loop reaches first however busy the machine), and then it is given up.
void TestHostile::attemptAtTheDefaultLimits()
{
    QFETCH(bool, lookup);
    QFETCH(QString, box);
    FormFixture f;
    RawListener silent(RawListener::NeverAnswers);
    auto answer = std::make_shared<std::atomic<bool>>(false);
    if (lookup) {
        f->Telnet->setResolver([answer](const QByteArray &, in_addr &) {
            while (!*answer)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        });
    }
    f->Server->setText(lookup ? QStringLiteral("console.example") : QStringLiteral("127.0.0.1"));
    f->Port->setText(QString::number(silent.port()));
    std::optional<bool> pendingHalfway;
    QTimer halfway;
    halfway.setSingleShot(true);
    QObject::connect(&halfway, &QTimer::timeout, [&] { pendingHalfway = f->Telnet->connecting() && f.recorder.boxes.isEmpty(); });
    halfway.start(5000);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f.recorder.boxes.isEmpty(); }, 60000));
    *answer = true;
    QCOMPARE(pendingHalfway, std::optional<bool>(true));
    QCOMPARE(f.recorder.texts(), QStringList{box});
    QVERIFY(!f->Telnet->connecting());
}

void TestHostile::passwordStaysSecret_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("echo");   // the console sends back every line it receives, the password too
    QTest::newRow("quiet console") << "Geheimnis-4711" << false;
    QTest::newRow("echoing console") << "Zephyr-42" << true;
}

// Logged in, used and saved against the simulator: the password is in none of the window's places,
// the settings file or the transcript, also where the console echoes it.
void TestHostile::passwordStaysSecret()
{
    QFETCH(QString, password);
    QFETCH(bool, echo);
    FormFixture f;
    QStringList args{QStringLiteral("--password"), password, QStringLiteral("--info-every"), QStringLiteral("50")};
    if (echo)
        args << QStringLiteral("--echo");
    ConsoleSim sim(args);
    QVERIFY(sim.started());
    f->Server->setText(QStringLiteral("127.0.0.1"));
    f->Port->setText(QString::number(sim.port()));
    f->Pass->setText(password);
    QTest::mouseClick(f->Connect, Qt::LeftButton);
    // The status line only comes after a good login.
    QVERIFY(QTest::qWaitFor([&] { return f->Status->panelText().contains(QStringLiteral("INFO:")); }, 10000));
    if (echo) {
        // The echo stands in Output masked, and so the transcript records it.
        QVERIFY(runUntil([&] { return !f->Output->lines().isEmpty(); }, 5000));
        QCOMPARE(f->Output->lines().first(), QStringLiteral("********"));
    }
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QTest::mouseClick(f->BitBtn1, Qt::LeftButton);
    QVERIFY(runUntil([&] { return !f->passwordStoreRunning(); }, 15000));
    QVERIFY2(f.recorder.boxes.isEmpty(), qPrintable(f.recorder.texts().join(u'|')));
    const QString folder = QFileInfo(f.iniPath()).absolutePath();
    QCOMPARE(passwordTraces(f, {password}), QStringList());
    // The places looked in hold the run: the file was saved, the transcript written.
    QVERIFY(fileBytes(f.iniPath()).contains("Port="));
    QVERIFY(transcriptBytes(folder).contains(" LOG "));
    QCOMPARE(transcriptBytes(folder).contains(" OUT ********\n"), echo);
}

void TestHostile::simulatorOutlivesAClientLeavingAFlood()
{
    ConsoleSim sim({QStringLiteral("--flood-mb"), QStringLiteral("256"), QStringLiteral("--flood-immediately")});
    QVERIFY(sim.started());
    // The first client ends with the flood under way and unread data in its socket, so the server's
    // next write to it fails; the next client still gets its flood.
    for (const bool leaves : {true, false}) {
        FormFixture f;
        QVERIFY2(f.clickConnect(sim.port()), qPrintable(f.recorder.texts().join(u'|')));
        QVERIFY(runUntil([&] { return f->Output->lines().size() > 100; }, 10000));
        if (leaves)
            f.destroy();
    }
    QCOMPARE(sim.process().state(), QProcess::Running);
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
