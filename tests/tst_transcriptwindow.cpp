/*
 * Checks that a password echoed by a console is masked, and that the transcript keeps to its size
 * bound and reports its own troubles. Masking is tried first on PasswordEcho alone, then through a
 * whole window that talks to a fake console, where Output and the log files must agree. The other
 * tests work on the logs folder beside the settings file: they end the fixture's run, prepare the
 * folder, start a new run on it and wait for lines to appear. That order matters, because the new
 * run has to meet the prepared folder from its start.
 */
#include "transcript/Transcript.h"
#include "console/PasswordEcho.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <optional>
#include <unistd.h>

namespace {

QString logsOf(FormFixture &f)
{
    return QFileInfo(f.iniPath()).absolutePath() + QStringLiteral("/logs");
}

// Ends the fixture's run and leaves its `logs` folder empty, for the next run to start from.
QString emptyLogsOf(FormFixture &f)
{
    // The run has to end before its folder goes, or it could still be writing there.
    f.destroy();
    const QString logs = logsOf(f);
    QDir(logs).removeRecursively();
    // The folder itself must exist again, since the tests put files and links into it or mount on
    // it before the next run.
    QDir().mkpath(logs);
    return logs;
}

// What the runs on this fixture's settings file recorded, on whatever days they ran.
QByteArray transcriptOf(FormFixture &f)
{
    return transcriptBytes(QFileInfo(f.iniPath()).absolutePath());
}

// The name carries the ISO date, so 3 February 2001 gives KorvaneCon-2001-02-03.log.
QString dayFileOf(FormFixture &f, const QDate &day)
{
    return logsOf(f) + QStringLiteral("/KorvaneCon-") + day.toString(Qt::ISODate) + QStringLiteral(".log");
}

} // namespace

// Qt Test runs a test once for each row its _data function adds. Every test builds its own
// objects, so no row depends on another.
class TestTranscriptWindow : public QObject
{
    Q_OBJECT
private slots:
    void echoOfThePassword_data();
    void echoOfThePassword();
    void echoingConsole_data();
    void echoingConsole();
    void boundFromTheSettingsFile_data();
    void boundFromTheSettingsFile();
    void troubleReachesTheLog_data();
    void troubleReachesTheLog();
};

void TestTranscriptWindow::echoOfThePassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("received");   // lines after the answer
    QTest::addColumn<QStringList>("shown");

    // The mask is eight asterisks for the seven letters of "korvane" as for the four of "pass", so
    // its width does not give away the length.
    QTest::newRow("the line alone") << "korvane" << QStringList{"korvane", "Welcome"} << QStringList{"********", "Welcome"};
    QTest::newRow("with blanks and a CR around it") << "korvane" << QStringList{" korvane\r"} << QStringList{" ********\r"};
    QTest::newRow("after the prompt again") << "korvane" << QStringList{"Enter password: korvane"}
                                            << QStringList{"Enter password: ********"};
    QTest::newRow("right after a colon") << "korvane" << QStringList{"Password:korvane"} << QStringList{"Password:********"};
    // In "passes" the match is followed by more letters and so belongs to another word.
    QTest::newRow("inside a longer word it stays") << "pass" << QStringList{"Enter password: pass", "passes"}
                                                   << QStringList{"Enter password: ********", "passes"};
    // A password that starts with a sign cannot continue a word, so the letter before it does not
    // prevent the match.
    QTest::newRow("starting with a sign, after a letter") << "!x9" << QStringList{"a!x9"} << QStringList{"a********"};
    QTest::newRow("blank lines do not count") << "korvane" << QStringList{"", " ", "\r", "one", "two", "korvane"}
                                              << QStringList{"", " ", "\r", "one", "two", "********"};
    QTest::newRow("after any number of other lines")
        << "korvane" << QStringList{"one", "two", "three", "four", "five", "korvane"}
        << QStringList{"one", "two", "three", "four", "five", "********"};
    // The password is answered with its outer blanks but comes back without them, and must still
    // be recognised.
    QTest::newRow("trimmed by the console") << " korvane  " << QStringList{"korvane", "> korvane"}
                                            << QStringList{"********", "> ********"};
    QTest::newRow("what a 7-bit console made of it") << QStringLiteral(u"pässwort") << QStringList{"p?sswort"}
                                                     << QStringList{"********"};
    QTest::newRow("as sent, from a console that took it whole") << QStringLiteral(u"pässwort")
                                                                << QStringList{QStringLiteral(u"pässwort")}
                                                                << QStringList{"********"};
    // With nothing left after trimming there is nothing to look for, so even a line holding the
    // same two blanks stays as it is.
    QTest::newRow("a password of blanks") << "  " << QStringList{"a  b"} << QStringList{"a  b"};
}

void TestTranscriptWindow::echoOfThePassword()
{
    QFETCH(QString, password);
    QFETCH(QStringList, received);
    QFETCH(QStringList, shown);
    PasswordEcho echo;
    echo.answered(password);
    QStringList result;
    for (const QString &line : received) {
        QString storage;
        // The result is turned into a QString of its own while storage still lives, so it may
        // safely refer to it.
        result << echo.filter(line, storage).toString();
    }
    QCOMPARE(result, shown);

    // Once the login is settled nothing is masked any more.
    echo.answered(password);
    echo.reset();
    QString storage;
    QCOMPARE(echo.filter(password, storage).toString(), password);
}

void TestTranscriptWindow::echoingConsole_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("before");    // what the console puts before its echo
    QTest::addColumn<bool>("inPieces");        // the echo arrives in two writes
    QTest::addColumn<QString>("shown");        // the first line in Output

    QTest::newRow("echo alone") << "korvane" << QByteArray() << false << "********";
    QTest::newRow("echo in two pieces") << "korvane" << QByteArray() << true << "********";
    QTest::newRow("echo after the prompt") << "korvane" << QByteArray("Enter password: ") << false
                                           << "Enter password: ********";
    QTest::newRow("echo of a character the wire cannot carry") << QStringLiteral(u"kör-vane") << QByteArray() << false
                                                               << "********";
}

// A console that sends back what it receives: the password is neither shown nor recorded.
void TestTranscriptWindow::echoingConsole()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, before);
    QFETCH(bool, inPieces);
    QFETCH(QString, shown);
    FormFixture f;
    f->Pass->setText(password);
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    // The prompt has no line end, and the tool has to answer it all the same.
    console.send("Enter password:");
    QVERIFY(QTest::qWaitFor([&] { return console.received.contains("\r\n"); }, 5000));
    // The echo is built from the bytes that really arrived, including their line end, not from the
    // password as typed.
    const QByteArray answer = console.received;
    const QByteArray echo = before + answer;
    if (inPieces) {
        // "korvane" is split into "kor" and "vane" with its line end, so neither piece holds the
        // whole password.
        console.send(echo.left(3));
        console.send(echo.mid(3));
    } else {
        console.send(echo);
    }
    console.send("Welcome to the console.\r\n");
    QVERIFY(runUntil([&] { return f->Output->lines().size() >= 2; }, 5000));
    QCOMPARE(f->Output->lines(), (QStringList{shown, "Welcome to the console."}));
    // What went over the wire can differ from what was typed, as with "kör-vane", so traces of
    // both forms are searched for.
    const QString sent = QString::fromUtf8(answer.left(answer.indexOf('\r')));
    QCOMPARE(passwordTraces(f, {password, sent}), QStringList());
    const QByteArray transcript = transcriptOf(f);
    QVERIFY2(transcript.contains(" OUT " + shown.toUtf8() + '\n'), transcript.constData());
}

void TestTranscriptWindow::boundFromTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("oldDayKept");
    QTest::newRow("TranscriptMaxMB=1") << QByteArray("[KorvaneConn]\r\nTranscriptMaxMB=1\r\n") << false;
    QTest::newRow("without the key, 1 GiB") << QByteArray("[KorvaneConn]\r\n") << true;
}

// The bound comes from the settings file; the opening lines of the activity log are the first lines
// of a run.
void TestTranscriptWindow::boundFromTheSettingsFile()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, oldDayKept);
    FormFixture f;
    const QString logs = emptyLogsOf(f);
    QVERIFY(QFileInfo(logs).isDir());
    const QString oldDay = logs + QStringLiteral("/KorvaneCon-2001-02-03.log");
    {
        QFile old(oldDay);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 1536 * 1024 is 1,572,864 bytes: more than the 1 MB bound of the first row, far less than
        // the 1 GiB of the second.
        QVERIFY(old.resize(1536 * 1024));
    }
    QVERIFY(f.restartWith(settings));
    // This run's lines: all the transcript's but the old day's.
    const auto thisRun = [&] { return transcriptOf(f).mid(QFileInfo::exists(oldDay) ? 1536 * 1024 : 0); };
    // Five line ends mean the opening lines are complete. The old file is looked for again at each
    // turn, because the run may delete it during the wait.
    QVERIFY(runUntil([&] { return thisRun().count('\n') >= 5; }, 10000));
    QCOMPARE(QFileInfo::exists(oldDay), oldDayKept);
    QStringList entries = QString::fromUtf8(thisRun()).split(u'\n', Qt::SkipEmptyParts);
    // Ten characters of date, a blank, eight of time and a blank make the 20 that are cut off.
    for (QString &entry : entries)
        entry = entry.mid(20);   // "yyyy-MM-dd hh:mm:ss "
    const QString rule(59, u'-');
    QCOMPARE(entries.mid(0, 5), (QStringList{"LOG Korvane Server Tool", "LOG " + rule, "LOG Version: 0.1",
                                             "LOG von / by the Korvane Server Tool developers", "LOG " + rule}));
}

void TestTranscriptWindow::troubleReachesTheLog_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("logged");   // the start of the activity log's line
    QTest::newRow("day file is a link: stopped") << "link" << ": Mitschrift angehalten / Transcript stopped: ";
    QTest::newRow("disk nearly full: paused")
        << "full" << ": Mitschrift pausiert, weniger als 64 MiB frei / Transcript paused, less than 64 MiB free: ";
}

// What stops or pauses the transcript is said in the activity log, once, and the tool goes on.
void TestTranscriptWindow::troubleReachesTheLog()
{
    QFETCH(QString, trouble);
    QFETCH(QString, logged);
    FormFixture f;
    const QString logs = emptyLogsOf(f);
    QVERIFY(QFileInfo(logs).isDir());
    // Declared after the fixture, so it is destroyed before it.
    std::optional<Tmpfs> disk;
    if (trouble == u"link") {
        // Today's file and tomorrow's, should the run pass midnight.
        const QByteArray target = QFile::encodeName(QFileInfo(f.iniPath()).absolutePath() + QStringLiteral("/elsewhere"));
        // The links point to a file that does not exist; symlink accepts that, and a writer
        // following one would create it.
        for (const QDate &day : {QDate::currentDate(), QDate::currentDate().addDays(1)})
            QCOMPARE(::symlink(target.constData(), QFile::encodeName(dayFileOf(f, day)).constData()), 0);
    } else {
        // A file system of 1 MiB has less than 64 MiB free from the start, so nothing needs to be
        // filled up.
        disk.emplace(logs, "size=1m,mode=0700");   // before the transcript's writer starts
        if (!disk->why.isEmpty())
            QSKIP(qPrintable(disk->why));
    }
    f.recreate();
    QVERIFY(runUntil([&] { return !logLines(f.form()).filter(logged).isEmpty(); }, 10000));
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    console.send("still shown\r\n");
    QVERIFY(runUntil([&] { return f->Output->lines() == QStringList{"still shown"}; }, 5000));
    const QStringList lines = logLines(f.form());
    // Both messages begin this way, so a second one of either kind would fail here too, even after
    // the console's line came through.
    QCOMPARE(lines.filter(QStringLiteral(": Mitschrift")).size(), 1);
    QVERIFY2(lines.filter(logged).first().contains(logs), qPrintable(lines.filter(logged).first()));
    // The run ends first, so that the check below also covers what is written on closing.
    f.destroy();
    QVERIFY(!QFileInfo::exists(QFileInfo(f.iniPath()).absolutePath() + QStringLiteral("/elsewhere")));
}

// The class is declared in this source file, so its generated moc code has to be included here for
// the program to link.
QTEST_MAIN(TestTranscriptWindow)
#include "tst_transcriptwindow.moc"
