// A team's shared history in a real PostgreSQL server (started by scripts/with-postgres.sh): the same
// schema and searches as the local file, several writers at once, a server restart in the middle of a
// run, and the copy of a local history into it, run twice.
#include "history/History.h"
#include "history/HistoryDb.h"
#include "history/RowOrigin.h"
#include "history/TeamCli.h"
#include "history/TeamConnection.h"
#include "history/TeamCopy.h"
#include "support/TestPostgres.h"

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace history;

namespace {

// Noon in local time, so the number itself depends on the time zone. The tests compare with
// offsets from this value, which keeps them independent of the zone and of the real clock.
const qint64 kNow = QDateTime(QDate(2026, 12, 18), QTime(12, 0)).toMSecsSinceEpoch();

// The player id is derived from the name, "id-Alice" for Alice, so a join and a leave made for the
// same name belong together. It is set for these two kinds alone. The uid is not set here; a test
// that sends the same record twice must set it itself.
Record make(Kind kind, qint64 when, const QString &server, const QString &player, const QString &text)
{
    Record r;
    r.kind = kind;
    r.when = when;
    r.server = server;
    r.player = player;
    r.playerId = kind == Kind::Joined || kind == Kind::Left ? QStringLiteral("id-") + player : QString();
    r.text = text;
    return r;
}

// Keeps the order of the search result, so comparing the lists checks the sorting as well as the
// hits.
QStringList texts(const std::vector<Row> &rows)
{
    QStringList out;
    for (const Row &row : rows)
        out << row.text;
    return out;
}

// Counts in the team's database, on a connection of the test's own: all rows, and distinct ids.
struct Counted
{
    // Stays -1 when the connection or the query fails, for example while the table does not exist
    // yet, which tells that case apart from an empty table with 0 rows.
    qint64 rows = -1;
    qint64 ids = -1;
};

// Opens a new connection for each call and reports a failure as -1 instead of failing the test, so
// it can be polled by the QTRY macros while the writers are still making the tables or the server
// is coming back.
Counted countIn(const PostgresAddress &address, const QString &table)
{
    // Qt's connection names hold for the whole process, so a fresh id keeps this connection apart
    // from others.
    const QString name = QStringLiteral("count-") + newRowId();
    Counted c;
    {
        if (team::open(name, address, testpg::password())) {
            // The false keeps database() from opening the connection by itself; it has just been
            // opened by team::open().
            QSqlQuery q(QSqlDatabase::database(name, false));
            // A table name cannot be bound as a value, so it is put into the statement, and
            // callers must pass a fixed name. Three rows of which two share a uid give 3 and 2.
            // Rows with a NULL uid are missing from the second number, so equal numbers mean that
            // each row has an id of its own.
            if (q.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT uid) FROM %1").arg(table)) && q.next())
                c = {q.value(0).toLongLong(), q.value(1).toLongLong()};
        }
        QSqlDatabase::database(name, false).close();
    }
    // Qt warns about a connection still in use if a query or a database handle outlives this call,
    // so they have to end in the block above.
    QSqlDatabase::removeDatabase(name);
    return c;
}

// Returns the first column as text. A failed connection, a failed statement and a result without
// rows all give an empty list, so callers should expect at least one value, or a failure would
// look like a match.
QStringList column(const PostgresAddress &address, const QString &statement)
{
    const QString name = QStringLiteral("column-") + newRowId();
    QStringList out;
    {
        if (team::open(name, address, testpg::password())) {
            QSqlQuery q(QSqlDatabase::database(name, false));
            if (q.exec(statement))
                while (q.next())
                    out << q.value(0).toString();
        }
        QSqlDatabase::database(name, false).close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

THistory::Team teamFor(const PostgresAddress &address)
{
    // The address as the settings file gives it; the password as the credential storage would.
    QString text = address.key();
    // The mode is appended as the address's query part, and just when the address has one, so that
    // an empty "sslmode=" is not handed over.
    if (!address.sslMode.isEmpty())
        text += QStringLiteral("?sslmode=") + address.sslMode;
    return THistory::Team{text, {}, testpg::password()};
}

// Only the pause between tries is changed. 300 ms is shorter than the waits in the tests below,
// which therefore span at least one new try per round.
Writer::Bounds quickRetry()
{
    Writer::Bounds bounds;
    bounds.retryMs = 300;
    return bounds;
}

} // namespace

// Tests that use the server get a database of their own from fresh(), so row counts can be
// compared exactly. The server itself is shared: a test that stops it must start it again on every
// way out. Writers work in the background, so results are polled with countIn() and not read once
// after flushSoon().
class TestTeamHistory : public QObject
{
    Q_OBJECT
private slots:
    void sameAnswersOnBothEngines_data();
    void sameAnswersOnBothEngines();
    void sentTwiceKeptOnce();
    void twoWritersAtOnce();
    void serverRestartMidRun();
    void unsentRowsOutliveTheRun();
    void copyRunTwice();
    void copyCommandLine();
    void refusedLoginToldOnce();

private:
    PostgresAddress fresh(const char *tag);
};

// An empty database name is the sign of failure. The QVERIFY macros return without a value and
// cannot be used in a function that returns one, so qFatal() ends the whole program here,
// including the tests still to come.
PostgresAddress TestTeamHistory::fresh(const char *tag)
{
    QString error;
    const PostgresAddress a = testpg::freshDatabase(QString::fromLatin1(tag), &error);
    if (a.database.isEmpty())
        qFatal("no fresh database: %s", qPrintable(error));
    return a;
}

void TestTeamHistory::sameAnswersOnBothEngines_data()
{
    QTest::addColumn<bool>("team");
    QTest::newRow("SQLite file") << false;
    QTest::newRow("PostgreSQL") << true;
}

// The same rows give the same answers, whichever engine keeps them: the word search (umlauts kept,
// the last word as a prefix, any letter case), a renamed player's chat, the actions' words.
void TestTeamHistory::sameAnswersOnBothEngines()
{
    QFETCH(bool, team);
    if (team)
        KORVANE_NEED_POSTGRES();
    // Declared before the database, so that the database is closed before the directory with its
    // file is removed.
    QTemporaryDir dir;
    // fresh() is reached for the team row alone, so the SQLite row needs no server.
    std::unique_ptr<Db> db = team ? std::make_unique<Db>(fresh("engines"), testpg::password(), Db::Mode::ReadWrite)
                                  : std::make_unique<Db>(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    // Opening for writing has already made the schema, so a new database is at the current version
    // before the first write.
    QCOMPARE(db->version(), Db::kVersion);
    Record kick = make(Kind::Action, kNow - 1000, QStringLiteral("alpha:30004"), {}, QStringLiteral("kick Bösewicht"));
    kick.how = QStringLiteral("Befehl / Command");
    db->write({
        make(Kind::Joined, kNow - 9000, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), {}),
        make(Kind::Chat, kNow - 8000, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("Grüße aus dem Ärger")),
        make(Kind::Chat, kNow - 7000, QStringLiteral("beta:30005"), QStringLiteral("Bob"), QStringLiteral("schon wieder Ärger")),
        make(Kind::Chat, kNow - 6000, QStringLiteral("beta:30005"), QStringLiteral("Bob"), QStringLiteral("schön hier")),
        make(Kind::Joined, kNow - 5000, QStringLiteral("beta:30005"), QStringLiteral("Alice"), {}),
        kick,
    });
    // Alice came back under a new name with the same id.
    Record renamed = make(Kind::Joined, kNow - 4000, QStringLiteral("beta:30005"), QStringLiteral("Alicia"), {});
    // make() would have given "id-Alicia"; the old id is what links the two names.
    renamed.playerId = QStringLiteral("id-Alice");
    db->write({renamed, make(Kind::Chat, kNow - 3000, QStringLiteral("beta:30005"), QStringLiteral("Alicia"), QStringLiteral("ÄRGERLICH das"))});

    Query words;
    words.words = QStringLiteral("ärger");
    words.kinds = Query::Chat;
    // The newest hit comes first: 3, 7 and 8 seconds before kNow. "ärger" also finds "ÄRGERLICH",
    // which needs both the prefix match and the lower-casing of an umlaut.
    QCOMPARE(texts(db->search(words, 10)),
             (QStringList{QStringLiteral("ÄRGERLICH das"), QStringLiteral("schon wieder Ärger"), QStringLiteral("Grüße aus dem Ärger")}));
    words.words = QStringLiteral("schön");
    // "schon wieder Ärger" must not turn up here, which it would if ö were searched as o.
    QCOMPARE(texts(db->search(words, 10)), QStringList{QStringLiteral("schön hier")});
    // All words have to occur in a row: the other two rows with "ärger" lack "aus".
    words.words = QStringLiteral("aus ärger");
    QCOMPARE(texts(db->search(words, 10)), QStringList{QStringLiteral("Grüße aus dem Ärger")});

    Query byName;
    byName.player = QStringLiteral("alicia");
    byName.kinds = Query::Chat;
    // The two rows are Alicia's own chat on beta and the one Alice wrote earlier on alpha. The
    // second is found through the shared player id, although its row carries the old name.
    QCOMPARE(db->search(byName, 10).size(), size_t(2));

    Query actions;
    actions.words = QStringLiteral("KICK bösewicht");
    actions.kinds = Query::Actions;
    QCOMPARE(texts(db->search(actions, 10)), QStringList{QStringLiteral("kick Bösewicht")});
    QCOMPARE(db->servers(), (QStringList{QStringLiteral("alpha:30004"), QStringLiteral("beta:30005")}));
}

// A batch whose answer was lost after the commit is sent again: nothing is doubled, a session that
// ended meanwhile still ends.
void TestTeamHistory::sentTwiceKeptOnce()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("twice");
    Db db(a, testpg::password(), Db::Mode::ReadWrite);
    std::vector<Record> batch;
    for (int i = 0; i < 50; ++i) {
        Record r = make(Kind::Chat, kNow + i, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("line %1").arg(i));
        // The id is given before the first write, so the repeated batch carries the same ids and
        // its rows can be recognised as already stored.
        r.uid = newRowId();
        batch.push_back(r);
    }
    Record joined = make(Kind::Joined, kNow, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), {});
    joined.uid = newRowId();
    batch.push_back(joined);
    db.write(batch);
    Record left = make(Kind::Left, kNow + 100, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), {});
    left.uid = newRowId();
    batch.push_back(left);
    // Sends the 51 records of the first write again, followed by the new leave.
    db.write(batch);
    QCOMPARE(countIn(a, QStringLiteral("chat")).rows, 50);
    // The leave has a uid of its own but adds no row: it closes the session that the join opened.
    // The end time checked below shows that this works although the join had already been stored
    // by the earlier write.
    QCOMPARE(countIn(a, QStringLiteral("sessions")).rows, 1);
    QCOMPARE(column(a, QStringLiteral("SELECT left_at FROM sessions")), QStringList{QString::number(kNow + 100)});
}

// Two copies (two writers, each with its own local queue) write into one database at once, from its
// very first connection (both make the schema): every row arrives once, naming who and where.
void TestTeamHistory::twoWritersAtOnce()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("writers");
    QTemporaryDir dirA, dirB;
    // Separate directories give each writer its own local file; the team's database is all they
    // share.
    THistory first(dirA.filePath(QStringLiteral("history.sqlite")), false, quickRetry(), teamFor(a));
    THistory second(dirB.filePath(QStringLiteral("history.sqlite")), false, quickRetry(), teamFor(a));
    constexpr int kEach = 3000;
    for (int i = 0; i < kEach; ++i) {
        first.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("a%1").arg(i), kNow + i);
        second.recordChat(QStringLiteral("beta:30005"), QStringLiteral("Bob"), QStringLiteral("b%1").arg(i), kNow + i);
        // Flushes at 0, 500 and so on up to 2500, so sending overlaps with recording. The flush at
        // 0 makes both writers start together on a database that has no tables yet.
        if (i % 500 == 0) {
            first.flushSoon();
            second.flushSoon();
            QCoreApplication::processEvents();
        }
    }
    first.recordAction(QStringLiteral("alpha:30004"), QStringLiteral("kick Bob"), QStringLiteral("Befehl / Command"), kNow);
    first.flushSoon();
    second.flushSoon();
    QTRY_COMPARE_WITH_TIMEOUT(countIn(a, QStringLiteral("chat")).rows, 2 * kEach, 120'000);
    QCOMPARE(countIn(a, QStringLiteral("chat")).ids, 2 * kEach);
    // Both writers run in this process under one user, so one distinct value shows that no row
    // lacks its origin or names another.
    QCOMPARE(column(a, QStringLiteral("SELECT DISTINCT os_user || '@' || machine FROM chat")),
             QStringList{osUserName() + u'@' + machineName()});
    QCOMPARE(column(a, QStringLiteral("SELECT os_user FROM actions WHERE what = 'kick Bob'")), QStringList{osUserName()});
    QCOMPARE(column(a, QStringLiteral("SELECT MAX(version) FROM schema_version")), QStringList{QString::number(Db::kVersion)});
    // Had both writers entered the schema they found missing, there would be two rows here.
    QCOMPARE(column(a, QStringLiteral("SELECT COUNT(*) FROM schema_version")), QStringList{QStringLiteral("1")});

    // Each reads everyone's rows.
    const Db reader(a, testpg::password(), Db::Mode::ReadOnly);
    Query q;
    // The last word is searched as a prefix, so the words are chosen to begin just one text. "a1"
    // would also find "a10" and "a1000".
    q.words = QStringLiteral("b2999");
    QCOMPARE(texts(reader.search(q, 10)), QStringList{QStringLiteral("b2999")});
    q.words = QStringLiteral("a0");
    QCOMPARE(texts(reader.search(q, 10)), QStringList{QStringLiteral("a0")});
}

// The server stops in the middle of a run and comes back: what was recorded meanwhile waits on disk,
// the trouble is told once, and everything arrives once.
void TestTeamHistory::serverRestartMidRun()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("restart");
    QTemporaryDir dir;
    THistory history(dir.filePath(QStringLiteral("history.sqlite")), false, quickRetry(), teamFor(a));
    QSignalSpy trouble(&history, &THistory::trouble);
    QSignalSpy recovered(&history, &THistory::recovered);
    for (int i = 0; i < 500; ++i)
        history.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("before %1").arg(i), kNow + i);
    history.flushSoon();
    // All 500 rows must have arrived before the stop, so that the writer is known to have had a
    // working connection to lose.
    QTRY_COMPARE_WITH_TIMEOUT(countIn(a, QStringLiteral("chat")).rows, 500, 60'000);

    // The fast mode cuts open connections instead of waiting for the clients to leave.
    QVERIFY(testpg::serverControl({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast")}));
    bool stopped = true;
    // A failing check returns from the test at once. The guard then starts the server for the
    // tests that follow, and the flag keeps it from starting one that is already running.
    auto restart = qScopeGuard([&] {
        if (stopped)
            testpg::serverControl({QStringLiteral("start")});
    });
    // Five rounds of 200 give the numbers 0 to 999, each with its own text and time, all recorded
    // while the server is down.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 200; ++i)
            history.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"),
                               QStringLiteral("during %1").arg(round * 200 + i), kNow + 1000 + round * 200 + i);
        history.flushSoon();
        QTest::qWait(400);   // several failed tries while it is away
    }
    QTRY_COMPARE_WITH_TIMEOUT(trouble.size(), 1, 30'000);
    QVERIFY2(trouble.first().first().toString().contains(QLatin1String("unreachable")),
             qPrintable(trouble.first().first().toString()));

    QVERIFY(testpg::serverControl({QStringLiteral("start")}));
    stopped = false;
    for (int i = 0; i < 300; ++i)
        history.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("after %1").arg(i), kNow + 5000 + i);
    history.flushSoon();
    // 500 before, 1000 during and 300 after the stop. An equal count of ids below shows that a
    // batch broken off by the stop was not stored twice.
    QTRY_COMPARE_WITH_TIMEOUT(countIn(a, QStringLiteral("chat")).rows, 1800, 60'000);
    QCOMPARE(countIn(a, QStringLiteral("chat")).ids, 1800);
    QTRY_VERIFY_WITH_TIMEOUT(recovered.size() >= 1, 30'000);
    // Checked again at the end, since the comparison above passed as soon as the first message had
    // come and could not see a later one.
    QCOMPARE(trouble.size(), 1);
}

// The run ends while the server is away: the rows stay in the local file, and the next run sends them.
void TestTeamHistory::unsentRowsOutliveTheRun()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("outlive");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // Stopped after fresh(), which needs the server to make the database.
    QVERIFY(testpg::serverControl({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast")}));
    bool stopped = true;
    auto restart = qScopeGuard([&] {
        if (stopped)
            testpg::serverControl({QStringLiteral("start")});
    });
    {
        THistory history(path, false, quickRetry(), teamFor(a));
        QSignalSpy trouble(&history, &THistory::trouble);
        for (int i = 0; i < 700; ++i)
            history.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("kept %1").arg(i), kNow + i);
        history.flushSoon();
        // Leaving the block before the first failed try would not show that the rows survive a
        // refused send, so the run ends once the trouble was reported.
        QTRY_VERIFY_WITH_TIMEOUT(trouble.size() >= 1, 30'000);
    }
    QVERIFY(testpg::serverControl({QStringLiteral("start")}));
    stopped = false;
    QVERIFY(countIn(a, QStringLiteral("chat")).rows <= 0);   // not even its tables: never reached
    // Nothing is recorded in this run. The 700 rows can come just from the local file at the same
    // path, and they are sent without a call to flushSoon().
    THistory next(path, false, quickRetry(), teamFor(a));
    QTRY_COMPARE_WITH_TIMEOUT(countIn(a, QStringLiteral("chat")).rows, 700, 60'000);
    QCOMPARE(countIn(a, QStringLiteral("chat")).ids, 700);
}

// A local history, rows of an older release without ids among them, copied twice: the second copy
// adds nothing, and rows the team had already stay single.
void TestTeamHistory::copyRunTwice()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("copy");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        // An older release's file: no ids, no machine.
        Db::createAtVersion(path, 2);
        const QString name = QStringLiteral("old-release");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO chat (at, server, player, text) VALUES (%1, 'alpha:30004', 'Alice', 'alt und ohne Id')").arg(kNow - 5000)));
            // Same server, player and text as the row before, one second later. Both must arrive,
            // so a copy may not take equal texts for the same row.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO chat (at, server, player, text) VALUES (%1, 'alpha:30004', 'Alice', 'alt und ohne Id')").arg(kNow - 4000)));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO sessions (server, player_id, name, joined) VALUES ('alpha:30004', 'id-Alice', 'Alice', %1)").arg(kNow - 6000)));
            raw.close();
        }
        // The raw connection is closed and its handles are gone before the file is opened again
        // through Db.
        QSqlDatabase::removeDatabase(name);
        Db db(path, Db::Mode::ReadWrite);   // brought up to date, as the next run does
        std::vector<Record> rows;
        for (int i = 0; i < 120; ++i)
            rows.push_back(make(Kind::Chat, kNow + i, QStringLiteral("beta:30005"), QStringLiteral("Bob"), QStringLiteral("neu %1").arg(i)));
        rows.push_back(make(Kind::Event, kNow + 200, QStringLiteral("beta:30005"), {}, QStringLiteral("Verbindung verloren / Connection lost")));
        Record count = make(Kind::Count, kNow, QStringLiteral("beta:30005"), {}, {});
        count.count = 7;
        rows.push_back(count);
        db.write(rows);
    }
    QString problem;
    // Starts at -1 so that a copy that does not report a number is noticed. Before the second copy
    // it holds 125, so the 0 expected there must have been written too.
    qint64 added = -1;
    QCOMPARE(copyToTeam(path, a, testpg::password(), &problem, &added), 0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(added, 122 + 1 + 1 + 1);   // chat, the session, the event, the count
    QCOMPARE(countIn(a, QStringLiteral("chat")).rows, 122);
    // The two old rows came without ids and NULLs are not counted here, so 122 shows that each of
    // them was given a different one.
    QCOMPARE(countIn(a, QStringLiteral("chat")).ids, 122);

    QCOMPARE(copyToTeam(path, a, testpg::password(), &problem, &added), 0);
    QCOMPARE(added, 0);
    QCOMPARE(countIn(a, QStringLiteral("chat")).rows, 122);
    QCOMPARE(countIn(a, QStringLiteral("sessions")).rows, 1);
    QCOMPARE(countIn(a, QStringLiteral("events")).rows, 1);
    QCOMPARE(column(a, QStringLiteral("SELECT COUNT(*) FROM counts")), QStringList{QStringLiteral("1")});
    // The older rows name this machine: they were recorded here.
    QCOMPARE(column(a, QStringLiteral("SELECT DISTINCT machine FROM chat")), QStringList{machineName()});
}

// The tool itself: the password stored from standard input, then the copy run twice.
void TestTeamHistory::copyCommandLine()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("cli");
    QTemporaryDir dir;
    // The tool is given this path and no other. It has to find the history.sqlite written beside
    // it, even though the settings file itself is not created here.
    const QString ini = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    {
        Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
        db.write({make(Kind::Chat, kNow, QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("von der Kommandozeile"))});
    }
    const QString address = a.key() + QStringLiteral("?sslmode=disable");
    // Returns the exit code, the output and the error output. A tool that cannot be started gives
    // -1, which no check below accepts.
    const auto run = [&](const QStringList &arguments, const QByteArray &input = {}) {
        QProcess tool;
        tool.start(QStringLiteral(KORVANE_TOOL), arguments);
        if (!tool.waitForStarted(30'000))
            return std::tuple{-1, QString(), QString()};
        tool.write(input);
        // Ends the tool's input, so a read from it meets the end of the file instead of waiting,
        // also when no input was given.
        tool.closeWriteChannel();
        tool.waitForFinished(120'000);
        return std::tuple{tool.exitCode(), QString::fromLocal8Bit(tool.readAllStandardOutput()),
                          QString::fromLocal8Bit(tool.readAllStandardError())};
    };
    // The password is stored for this address string, and the copies below use the same string
    // without naming a password.
    auto [stored, storedOut, storedErr] = run({QStringLiteral("--history-password"), address}, testpg::password().toUtf8() + '\n');
    // Just a missing credential storage skips the test; a failure with another message is a real
    // one.
    if (stored != 0 && storedErr.contains(QLatin1String("Credential storage unavailable")))
        QSKIP("no credential storage: run the tests through scripts/with-keyring.sh");
    QVERIFY2(stored == 0, qPrintable(storedErr));

    for (int time = 1; time <= 2; ++time) {
        auto [rc, out, err] = run({QStringLiteral("--settings"), ini, QStringLiteral("--history-copy-to"), address});
        QVERIFY2(rc == 0, qPrintable(err));
        // The output begins with the number of rows added. The blank after the digit keeps "10
        // ..." from passing as 1.
        QVERIFY2(out.startsWith(time == 1 ? QLatin1String("1 ") : QLatin1String("0 ")), qPrintable(out));
        QCOMPARE(countIn(a, QStringLiteral("chat")).rows, 1);
    }
    // A password in the address is refused before anything is read or sent.
    QString withPassword = address;
    // The replacement relies on the role being called korvane. With another role the address would
    // stay unchanged, and the exit code checked below would show it.
    withPassword.replace(QStringLiteral("://korvane@"), QStringLiteral("://korvane:geheim@"));
    auto [rc, out, err] = run({QStringLiteral("--settings"), ini, QStringLiteral("--history-copy-to"), withPassword});
    QCOMPARE(rc, 2);
    QVERIFY2(err.contains(QLatin1String("belongs in the credential storage")), qPrintable(err));
    // The refusal must not repeat the password it complains about.
    QVERIFY(!err.contains(QLatin1String("geheim")));
}

// A wrong password: one clear message, however often the writer tries again.
void TestTeamHistory::refusedLoginToldOnce()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = fresh("refused");
    QTemporaryDir dir;
    THistory::Team wrong = teamFor(a);
    wrong.password = QStringLiteral("not-") + testpg::password();
    THistory history(dir.filePath(QStringLiteral("history.sqlite")), false, quickRetry(), wrong);
    QSignalSpy trouble(&history, &THistory::trouble);
    // Four rounds of 500 ms with new rows in each leave time for several refused logins at the 300
    // ms retry.
    for (int round = 0; round < 4; ++round) {
        history.recordChat(QStringLiteral("alpha:30004"), QStringLiteral("Alice"), QStringLiteral("line %1").arg(round), kNow + round);
        history.flushSoon();
        QTest::qWait(500);
    }
    QTRY_COMPARE_WITH_TIMEOUT(trouble.size(), 1, 30'000);
    // Time for about three more tries. The comparison above is satisfied by the first message, so
    // a repeated one can show up just after this wait.
    QTest::qWait(1000);
    QCOMPARE(trouble.size(), 1);
    QVERIFY2(trouble.first().first().toString().contains(QLatin1String("login refused, check the password")),
             qPrintable(trouble.first().first().toString()));
}

QTEST_MAIN(TestTeamHistory)
#include "tst_teamhistory.moc"
