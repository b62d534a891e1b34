// The history's own part: its database file, its writer, its searches, its pruning, its CSV and its
// command line, each against a real file.
#include "app/StartOptions.h"
#include "history/History.h"
#include "history/HistoryCli.h"
#include "history/HistoryDb.h"
#include "history/HistoryExport.h"
#include "history/HistoryText.h"
#include "history/HistoryWriter.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <random>
#include <sys/stat.h>

using namespace history;

// Lets a Query travel inside a QVariant, which is how QTest::addColumn and QFETCH carry the rows
// of search_data(). The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(history::Query)

namespace {

// In milliseconds, the unit of Record::when: 86,400,000, which still fits the int the product is
// worked out in.
constexpr qint64 kDay = 24 * 3600 * 1000;
// A fixed noon in local time, so no expectation depends on the clock of the machine. Half a day
// lies on either side of it, so taking whole days off lands on the date one expects.
const qint64 kNow = QDateTime(QDate(2026, 12, 18), QTime(12, 0)).toMSecsSinceEpoch();

// Carries a name but no id. A search for a renamed player's chat can therefore only work through
// the names that joined() records tie to an id.
Record chat(qint64 when, const QString &server, const QString &player, const QString &text)
{
    Record r;
    r.kind = Kind::Chat;
    r.when = when;
    r.server = server;
    r.player = player;
    r.text = text;
    return r;
}

// Two of these with one id and different names are how the tests rename a player.
Record joined(qint64 when, const QString &server, const QString &id, const QString &name)
{
    Record r;
    r.kind = Kind::Joined;
    r.when = when;
    r.server = server;
    r.playerId = id;
    r.player = name;
    return r;
}

// The player field stays empty: whom an action was taken on stands only in the text of the
// command, such as "kick Alicia", and the searches have to find it there.
Record action(qint64 when, const QString &server, const QString &what, const QString &how)
{
    Record r;
    r.kind = Kind::Action;
    r.when = when;
    r.server = server;
    r.text = what;
    r.how = how;
    r.user = QStringLiteral("operator");
    return r;
}

// Keeps the order of the rows, so a comparison with a list checks the sorting as well as the
// content.
QStringList texts(const std::vector<Row> &rows)
{
    QStringList out;
    for (const Row &row : rows)
        out << row.text;
    return out;
}

// Runs one statement on its own connection to `path`, as an older release or another program would.
bool rawExec(const QString &path, const QString &statement)
{
    bool ok = false;
    {
        // The inner block ends the life of the handle and the query before removeDatabase() below.
        // Qt warns that a connection is still in use when a copy of it is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(statement);
            if (!ok)
                qWarning() << statement << query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

// Counts through a connection of its own, so it sees what has reached the file and not what a
// writer holds in memory. A table name other than "chat" or "actions" counts rows of all kinds.
qint64 rowCount(const QString &path, const QString &table)
{
    const Db db(path, Db::Mode::ReadOnly);
    Query all;
    all.kinds = table == u"chat" ? Query::Chat : table == u"actions" ? Query::Actions : Query::All;
    return qint64(db.search(all, 10'000'000).size());
}

// A writer on a thread of its own, as the window has it.
struct WriterThread
{
    // The order matters: the writer moves to the thread before the thread starts, so start() runs
    // over there, and the spies are attached before thread.start(), so that no early signal is
    // missed. The writer has no parent, as moveToThread() demands; the thread's end deletes it.
    explicit WriterThread(const QString &path, Writer::Bounds bounds = {})
    {
        writer = new Writer(path, bounds);
        writer->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, writer, &Writer::start);
        QObject::connect(&thread, &QThread::finished, writer, &QObject::deleteLater);
        trouble = std::make_unique<QSignalSpy>(writer, &Writer::trouble);
        recovered = std::make_unique<QSignalSpy>(writer, &Writer::recovered);
        written = std::make_unique<QSignalSpy>(writer, &Writer::written);
        thread.start();
    }
    // Destroying a QThread that still runs aborts the program, so the end is waited for here. The
    // deleteLater() tied to finished is still carried out by the ending thread, so the writer is
    // gone and its file closed once wait() returns.
    ~WriterThread()
    {
        thread.quit();
        thread.wait();
    }
    // The writer lives on another thread, so the call is queued to that thread's event loop and
    // this returns at once. The lambda is mutable because it moves the batch out of its own
    // capture.
    void take(std::vector<Record> batch)
    {
        Writer *w = writer;
        QMetaObject::invokeMethod(writer, [w, batch = std::move(batch)]() mutable { w->take(std::move(batch)); });
    }
    // Adds up the counts the signals carry, so a test need not know how the writer groups its
    // rows: five lines written as 2 and 3 give 5, as does one signal of 5.
    qint64 rowsWritten() const
    {
        qint64 n = 0;
        for (const QList<QVariant> &signal : *written)
            n += signal.at(0).toLongLong();
        return n;
    }
    // Members go in reverse order, so the spies are destroyed before the thread object, and after
    // the destructor's body has already seen the thread end.
    QThread thread;
    Writer *writer = nullptr;
    std::unique_ptr<QSignalSpy> trouble, recovered, written;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for its namesake. Tests that need files make their own temporary directory, so none
// builds on what another left.
class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void newFile();
    void migrations_data();
    void migrations();
    void laterVersionIsOnlyRead();
    void search_data();
    void search();
    void wordPages_data();
    void wordPages();
    void playerRecord();
    void sessionsEndWithTheConnection();
    void pruneByDays();
    void pruneBySize();
    void brokenFileIsSetAside();
    void lockedFileIsWrittenLater();
    void fullDisk();
    void readOnlyCopyKeepsNothing();
    void countsOncePerMinute();
    void parsing_data();
    void parsing();
    void csvField_data();
    void csvField();
    void exportEveryRowOnce();
    void commandLine_data();
    void commandLine();
    void commandLineWithoutDisplay();
};

// A new store: owner-only, written ahead of its log, at the current version.
void TestHistory::newFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        // The block closes the store before the file is looked at from outside.
        Db db(path, Db::Mode::ReadWrite);
        QCOMPARE(db.version(), Db::kVersion);
        db.write({chat(kNow, QStringLiteral("alpha"), QStringLiteral("Alice"), QStringLiteral("hello"))});
    }
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the bits for the file's type and leaves the permissions: 0600 is reading and
    // writing for the owner and nothing for anyone else.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // A plain connection that sets nothing itself. Both settings asked for below are kept in the
    // database file, so the answers show how the store created it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(path);
    QVERIFY(db.open());
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(query.exec(QStringLiteral("PRAGMA auto_vacuum")) && query.next());
        QCOMPARE(query.value(0).toInt(), 2);   // incremental: pruning can shrink the file
    }
    db.close();
    // The handle is a shared reference to the connection, so it is emptied before the connection
    // is removed by name. The query above is already gone with its block.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestHistory::migrations_data()
{
    // 0 stands for a file of no bytes, without a schema; the other numbers are handed to
    // Db::createAtVersion(). The row for version 3 checks that a file already at the current
    // version opens unharmed.
    QTest::addColumn<int>("from");
    QTest::newRow("an empty file") << 0;
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
    QTest::newRow("version 3") << 3;
    QCOMPARE(Db::kVersion, 3);   // a new version adds its row here
}

// What an older release kept is found after the upgrade: its chat by word, its players by every name.
void TestHistory::migrations()
{
    QFETCH(int, from);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    if (from == 0) {
        QFile empty(path);
        // Opening for writing is enough to create the file with no content, which SQLite accepts
        // as a new database.
        QVERIFY(empty.open(QIODevice::WriteOnly));
    } else {
        Db::createAtVersion(path, from);
        // The old rows go in as plain SQL, because Db::write() belongs to the current version, and
        // opening the file with Db would upgrade it first.
        QVERIFY(rawExec(path, QStringLiteral("INSERT INTO chat (at, server, player, text) VALUES (%1, 'alpha', 'Alice', 'Grüße aus dem Ärger')").arg(kNow - 3000)));
        QVERIFY(rawExec(path, QStringLiteral("INSERT INTO sessions (server, player_id, name, joined, left_at) VALUES ('alpha', '7656', 'Alice', %1, %2)").arg(kNow - 9000).arg(kNow - 8000)));
        // Without left_at this session is still open. It shares the id 7656 with the one above,
        // which makes Alice and Alicia one player.
        QVERIFY(rawExec(path, QStringLiteral("INSERT INTO sessions (server, player_id, name, joined) VALUES ('beta', '7656', 'Alicia', %1)").arg(kNow - 2000)));
        // A file of version 1 gets no names here, yet the last check expects both of them. The
        // upgrade therefore has to gather them from the sessions.
        if (from >= 2) {
            QVERIFY(rawExec(path, QStringLiteral("INSERT INTO player_names VALUES ('7656', 'Alice', %1, %2)").arg(kNow - 9000).arg(kNow - 8000)));
            QVERIFY(rawExec(path, QStringLiteral("INSERT INTO player_names VALUES ('7656', 'Alicia', %1, %1)").arg(kNow - 2000)));
        }
    }
    Db db(path, Db::Mode::ReadWrite);
    QCOMPARE(db.version(), Db::kVersion);
    // Written after the upgrade, so that one search has to find an old row and a new one side by
    // side.
    db.write({chat(kNow, QStringLiteral("beta"), QStringLiteral("Alicia"), QStringLiteral("wieder da, ärgerlich"))});
    Query words;
    // Matches "Ärger" whatever its case and "ärgerlich" by its beginning. The umlaut's case has to
    // be folded too, not just that of A to Z.
    words.words = QStringLiteral("ärger");
    if (from == 0) {
        QCOMPARE(texts(db.search(words, 10)), QStringList{QStringLiteral("wieder da, ärgerlich")});
        return;
    }
    QCOMPARE(texts(db.search(words, 10)), (QStringList{QStringLiteral("wieder da, ärgerlich"), QStringLiteral("Grüße aus dem Ärger")}));
    Query byNewName;
    byNewName.player = QStringLiteral("Alicia");
    byNewName.kinds = Query::Chat;
    // One line was said as Alice before the upgrade, the other as Alicia after it. Asking for the
    // new name has to give both, by way of the shared id.
    QCOMPARE(db.search(byNewName, 10).size(), size_t(2));
    // The name used last comes first, although the old name was asked for.
    QCOMPARE(db.player(QStringLiteral("Alice")).names, (QStringList{QStringLiteral("Alicia"), QStringLiteral("Alice")}));
}

// A file a later release made is read, never changed.
void TestHistory::laterVersionIsOnlyRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    { Db db(path, Db::Mode::ReadWrite); db.write({chat(kNow, QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("kept"))}); }
    // Raises the number in the file to one above what this code knows, as a later release would
    // leave it. Nothing else in the file changes.
    QVERIFY(rawExec(path, QStringLiteral("UPDATE schema_version SET version = %1").arg(Db::kVersion + 1)));
    // Writing is asked for and not granted: opening succeeds, readOnly() tells of it, and the old
    // rows can still be read.
    Db db(path, Db::Mode::ReadWrite);
    QVERIFY(db.readOnly());
    QCOMPARE(texts(db.search({}, 10)), QStringList{QStringLiteral("kept")});
    // A write has to throw and not be dropped in silence, or the caller would take the line for
    // kept.
    QVERIFY_THROWS_EXCEPTION(DbError, db.write({chat(kNow, QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("new"))}));
}

void TestHistory::search_data()
{
    QTest::addColumn<Query>("query");
    QTest::addColumn<QStringList>("expected");
    // The defaults mean no restriction, so a row of the table names just the filters it is about.
    const auto q = [](QString words, QString player = {}, int kinds = Query::All, QStringList servers = {}) {
        Query query;
        query.words = words;
        query.player = player;
        query.kinds = kinds;
        query.servers = servers;
        return query;
    };
    QTest::newRow("a word, any case, newest first") << q(QStringLiteral("HELLO"))
        << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("Hello everyone")};
    QTest::newRow("two words, both needed") << q(QStringLiteral("hello beta")) << QStringList{QStringLiteral("hello again from beta")};
    // "ever" finds "everyone": a word that is only begun counts as a match, which suits a search
    // made while typing.
    QTest::newRow("the last word begun") << q(QStringLiteral("ever")) << QStringList{QStringLiteral("Hello everyone")};
    QTest::newRow("an umlaut, any case") << q(QStringLiteral("ärger")) << QStringList{QStringLiteral("Kein Ärger heute")};
    // The store holds both "schon wieder" and "schön hier". Folding the case must not go as far as
    // dropping the dots, or this row and the next would each find both.
    QTest::newRow("an umlaut is no plain letter") << q(QStringLiteral("schon"), {}, Query::Chat) << QStringList{QStringLiteral("schon wieder")};
    QTest::newRow("schön") << q(QStringLiteral("schön")) << QStringList{QStringLiteral("schön hier")};
    // Quotes, star, dash and bracket would be operators in a full-text query. Here they add
    // nothing to the search, which leaves the same result as for "hello" alone.
    QTest::newRow("the search language is taken literally")
        << q(QStringLiteral("\"hello\"* - (")) << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("Hello everyone")};
    // Two of these lines were said as Alicia. They are found because the joins in search() give
    // both names the id 7656.
    QTest::newRow("a renamed player by the old name") << q({}, QStringLiteral("Alice"), Query::Chat)
        << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("Kein Ärger heute"), QStringLiteral("Hello everyone")};
    QTest::newRow("a renamed player by the new name, any case") << q({}, QStringLiteral("alicia"), Query::Chat)
        << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("Kein Ärger heute"), QStringLiteral("Hello everyone")};
    // A session's row shows the player's id as its text, so the three joins under 7656 appear as
    // the same text three times.
    QTest::newRow("a player by id, sessions too") << q({}, QStringLiteral("7656"), Query::Joins)
        << QStringList{QStringLiteral("7656"), QStringLiteral("7656"), QStringLiteral("7656")};
    QTest::newRow("a player and a word") << q(QStringLiteral("hello"), QStringLiteral("Alice"), Query::Chat)
        << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("Hello everyone")};
    // The say command names Alice and the kick names Alicia; both are found through the player's
    // names. The "plys" action names nobody and stays out.
    QTest::newRow("actions taken on a player, under any name") << q({}, QStringLiteral("Alice"), Query::Actions)
        << QStringList{QStringLiteral("kick Alicia"), QStringLiteral("say 'Alice, please stop'")};
    QTest::newRow("one server") << q({}, {}, Query::Chat, {QStringLiteral("beta")})
        << QStringList{QStringLiteral("hello again from beta"), QStringLiteral("schön hier"), QStringLiteral("Kein Ärger heute")};
    QTest::newRow("actions by word") << q(QStringLiteral("kick")) << QStringList{QStringLiteral("kick Alicia")};
    QTest::newRow("events") << q({}, {}, Query::Events) << QStringList{QStringLiteral("Verbindung verloren / Connection lost")};
    // Words that hold nothing to look for match nothing. That differs from empty words, which are
    // no filter and let the other conditions decide.
    QTest::newRow("no word at all in the words") << q(QStringLiteral("!!"), {}, Query::Chat) << QStringList{};
}

void TestHistory::search()
{
    QFETCH(Query, query);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    const QString alpha = QStringLiteral("alpha"), beta = QStringLiteral("beta");
    // An event without endsSessions: it is there to be found and leaves the sessions open.
    Record lost;
    lost.kind = Kind::Event;
    lost.when = kNow - 500;
    lost.server = alpha;
    lost.text = QStringLiteral("Verbindung verloren / Connection lost");
    lost.how = QStringLiteral("127.0.0.1:30004");
    // One batch in order of time, written anew for each row of the table. Chat of both servers,
    // both names and a second player are mixed, so a filter that lets too much through shows in
    // the result.
    db.write({
        joined(kNow - 10000, alpha, QStringLiteral("7656"), QStringLiteral("Alice")),
        chat(kNow - 9000, alpha, QStringLiteral("Alice"), QStringLiteral("Hello everyone")),
        chat(kNow - 8500, alpha, QStringLiteral("Bob"), QStringLiteral("schon wieder")),
        action(kNow - 8000, alpha, QStringLiteral("say 'Alice, please stop'"), QStringLiteral("Chat")),
        joined(kNow - 7000, beta, QStringLiteral("7656"), QStringLiteral("Alicia")),
        chat(kNow - 6000, beta, QStringLiteral("Alicia"), QStringLiteral("Kein Ärger heute")),
        chat(kNow - 5500, beta, QStringLiteral("Bob"), QStringLiteral("schön hier")),
        joined(kNow - 5000, alpha, QStringLiteral("7656"), QStringLiteral("Alicia")),
        chat(kNow - 4000, beta, QStringLiteral("Alicia"), QStringLiteral("hello again from beta")),
        action(kNow - 3000, alpha, QStringLiteral("kick Alicia"), QStringLiteral("Befehlszeile / Console line")),
        action(kNow - 2000, alpha, QStringLiteral("plys"), QStringLiteral("Knopf / Button")),
        lost,
    });
    // The limit of 100 is far above the records written, so a missing row is the filter's doing
    // and not the limit's.
    QCOMPARE(texts(db.search(query, 100)), expected);
}

void TestHistory::wordPages_data()
{
    QTest::addColumn<int>("written");   // 0: as the lines came; 1: the newest 150 first; 2: in no order
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("servers");
    QTest::newRow("written as they came") << 0 << 40 << QStringList{};
    // Seven is no multiple of the matches that share one time, so edges of pages fall between rows
    // of equal time, where a cursor going by time alone would skip or repeat some.
    QTest::newRow("written as they came, pages of 7") << 0 << 7 << QStringList{};
    QTest::newRow("a clock set back: the newest lines written first") << 1 << 40 << QStringList{};
    QTest::newRow("written in no order") << 2 << 40 << QStringList{};
    QTest::newRow("one server, written as they came") << 0 << 40 << QStringList{QStringLiteral("beta")};
    QTest::newRow("one server, a clock set back") << 1 << 7 << QStringList{QStringLiteral("beta")};
}

// A word in most of a thousand lines, four lines a millisecond: page after page, every match once,
// newest first, however the lines' order in the file differs from their times'.
void TestHistory::wordPages()
{
    QFETCH(int, written);
    QFETCH(int, page);
    QFETCH(QStringList, servers);
    const int n = 1000;
    // order[position] is the number of the line written at that position. Line numbers stand for
    // time, positions for the order in the file.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    if (written == 1)
        std::rotate(order.begin(), order.begin() + (n - 150), order.end());
    // The fixed seed repeats the same order from run to run, so a failure can be looked at again.
    if (written == 2)
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const auto server = [](int i) { return i % 2 ? QStringLiteral("alpha") : QStringLiteral("beta"); };
    const auto when = [](int i) { return kNow - kDay + qint64(i / 4) * 1000; };
    std::vector<Record> batch;
    struct Match { qint64 when; int position; QString text; };
    std::vector<Match> matches;
    for (int position = 0; position < n; ++position) {
        const int i = order[size_t(position)];
        // Lines whose number divides by three say "another" and must not be found. That leaves 666
        // matches in 1000 lines, and 333 when only the even lines of beta count.
        const QString text = (i % 3 ? QStringLiteral("a word %1") : QStringLiteral("another %1")).arg(i);
        batch.push_back(chat(when(i), server(i), QStringLiteral("P%1").arg(i % 5), text));
        // The same conditions the query below sets, worked out without the store.
        if (i % 3 && (servers.isEmpty() || servers.contains(server(i))))
            matches.push_back({when(i), position, text});
    }
    // Rows of one millisecond: the one written last first.
    std::sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) {
        return a.when != b.when ? a.when > b.when : a.position > b.position;
    });
    QStringList expected;
    for (const Match &m : matches)
        expected << m.text;

    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    db.write(batch);
    Query query;
    query.words = QStringLiteral("word");
    query.servers = servers;
    // search() gives the first page only, and has to agree with what next() starts from.
    QCOMPARE(texts(db.search(query, page)), expected.mid(0, page));
    QStringList paged;
    Cursor cursor;
    // The cursor carries the place from one call to the next and says when the end is reached. The
    // bound on pages ends the loop, and fails the comparison, should it never say so: 666 matches
    // in pages of 7 need just 96.
    for (int pages = 0; !cursor.done && pages <= n; ++pages)
        paged += texts(db.next(query, page, cursor));
    QCOMPARE(paged, expected);
}

// A player's record: every name, the sessions on each server, the last time seen, their chat and what
// the operators did to them.
void TestHistory::playerRecord()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    // A leave carries the id and the server but no name, so the session it ends has to be found by
    // those two.
    Record left;
    left.kind = Kind::Left;
    left.when = kNow - 4000;
    left.server = QStringLiteral("alpha");
    left.playerId = QStringLiteral("42");
    // The leave stands after the join it ends, and before the join on beta, which therefore stays
    // open.
    db.write({joined(kNow - 9000, QStringLiteral("alpha"), QStringLiteral("42"), QStringLiteral("Zed")), left,
              joined(kNow - 3000, QStringLiteral("beta"), QStringLiteral("42"), QStringLiteral("Zeta")),
              chat(kNow - 2000, QStringLiteral("beta"), QStringLiteral("Zeta"), QStringLiteral("hi")),
              action(kNow - 1000, QStringLiteral("beta"), QStringLiteral("kick Zeta"), QStringLiteral("Befehlszeile / Console line"))});
    const PlayerRecord record = db.player(QStringLiteral("zed"));
    QCOMPARE(record.ids, QStringList{QStringLiteral("42")});
    QCOMPARE(record.names, (QStringList{QStringLiteral("Zeta"), QStringLiteral("Zed")}));
    QCOMPARE(record.sessions.size(), size_t(2));
    // Sessions come newest first. A left of 0 means the player has not left.
    QCOMPARE(record.sessions[0].server, QStringLiteral("beta"));
    QCOMPARE(record.sessions[0].left, qint64(0));
    QCOMPARE(record.sessions[1].server, QStringLiteral("alpha"));
    QCOMPARE(record.sessions[1].left, kNow - 4000);
    // The chat line is the last sign of the player. The kick a second later is something done to
    // them and does not move the time.
    QCOMPARE(record.lastSeen, kNow - 2000);
    QCOMPARE(texts(record.chat), QStringList{QStringLiteral("hi")});
    QCOMPARE(texts(record.actions), QStringList{QStringLiteral("kick Zeta")});
}

// A connection that ends ends the sessions of its server that were open, and only those.
void TestHistory::sessionsEndWithTheConnection()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    Record lost;
    lost.kind = Kind::Event;
    lost.when = kNow;
    lost.server = QStringLiteral("alpha");
    lost.text = QStringLiteral("lost");
    // The flag asks for the sessions to be closed; the event in search() has none. The time of
    // closing is the event's own.
    lost.endsSessions = true;
    // Both joins come before the event in the batch and differ in the server, so exactly one of
    // them may be ended by it.
    db.write({joined(kNow - 9000, QStringLiteral("alpha"), QStringLiteral("1"), QStringLiteral("A")),
              joined(kNow - 9000, QStringLiteral("beta"), QStringLiteral("2"), QStringLiteral("B")), lost});
    QCOMPARE(db.player(QStringLiteral("A")).sessions.at(0).left, kNow);
    QCOMPARE(db.player(QStringLiteral("B")).sessions.at(0).left, qint64(0));
}

// Rows older than the days kept go, of every kind; what is younger stays.
void TestHistory::pruneByDays()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    const QString s = QStringLiteral("alpha");
    // The common part of two samples; the copies below differ only in their time.
    Record count;
    count.kind = Kind::Count;
    count.server = s;
    count.count = 3;
    count.how = QStringLiteral("status");
    Record old = count, young = count;
    old.when = kNow - 181 * kDay;
    young.when = kNow - 179 * kDay;
    // The bound is 180 days, so 181 and 179 lie one day to either side of it.
    db.write({chat(kNow - 181 * kDay, s, QStringLiteral("A"), QStringLiteral("old chat")),
              chat(kNow - 179 * kDay, s, QStringLiteral("A"), QStringLiteral("young chat")),
              action(kNow - 181 * kDay, s, QStringLiteral("old action"), QStringLiteral("x")),
              action(kNow - 1 * kDay, s, QStringLiteral("young action"), QStringLiteral("x")),
              joined(kNow - 200 * kDay, s, QStringLiteral("9"), QStringLiteral("Gone")),
              joined(kNow - 2 * kDay, s, QStringLiteral("8"), QStringLiteral("Here")), old, young});
    // A size of 0 sets no bound on the size. The time is handed in, so the result does not hang on
    // the day the test runs. Gone's session was never ended and goes all the same, by the time it
    // began.
    QCOMPARE(db.prune(180, 0, kNow), qint64(5));   // chat, action, session, name, count
    // Newest first, with Here's session showing its id. The count that stayed is no row of a
    // search and is asked for by itself below.
    QCOMPARE(texts(db.search({}, 100)),
             (QStringList{QStringLiteral("young action"), QStringLiteral("8"), QStringLiteral("young chat")}));
    QCOMPARE(db.player(QStringLiteral("Gone")).sessions.size(), size_t(0));
    QCOMPARE(db.counts(s, 0, kNow).size(), size_t(1));
    // A second run finds nothing more to remove, so pruning again and again is harmless to what is
    // kept.
    QCOMPARE(db.prune(180, 0, kNow), qint64(0));
}

// Beyond its size the oldest rows go until the store is within it, and the file on disk shrinks.
void TestHistory::pruneBySize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    Db db(path, Db::Mode::ReadWrite);
    std::vector<Record> batch;
    // 43 characters four times over make 172 a line, so 20,000 lines hold about 3.4 million
    // characters, enough for the check on the size below.
    const QString filler = QStringLiteral("words of a long chat line to fill the file ").repeated(4);
    // One line a second, the last a second before kNow. Each text begins with its number, which
    // later tells which lines stayed.
    for (int i = 0; i < 20000; ++i)
        batch.push_back(chat(kNow - (20000 - i) * 1000, QStringLiteral("alpha"), QStringLiteral("P%1").arg(i % 50),
                             QStringLiteral("%1 %2").arg(i).arg(filler)));
    db.write(batch);
    const qint64 before = db.usedBytes();
    // Makes sure there is something to do: the store has to be more than three times the bound
    // before it is pruned.
    QVERIFY2(before > 3 * 1024 * 1024, qPrintable(QString::number(before)));
    const qint64 bound = 1024 * 1024;
    // 0 days sets no bound on the age, so rows can go for the size alone.
    QVERIFY(db.prune(0, bound, kNow) > 0);
    QVERIFY2(db.usedBytes() <= bound, qPrintable(QString::number(db.usedBytes())));
    // The newest are what stays.
    const std::vector<Row> kept = db.search({}, 1'000'000);
    QVERIFY(!kept.empty());
    QVERIFY(kept.front().text.startsWith(QStringLiteral("19999 ")));
    // What stays has to be one run without gaps: if the rows reach from 19999 down to 15000, there
    // must be 5000 of them.
    QCOMPARE(kept.size(), size_t(kept.front().text.section(u' ', 0, 0).toInt() - kept.back().text.section(u' ', 0, 0).toInt() + 1));
    // Deleting rows alone leaves empty pages inside a SQLite file, so the size on disk is checked
    // apart from usedBytes(). The 256 KiB leave room for pages not yet given back.
    QVERIFY2(QFileInfo(path).size() <= bound + 256 * 1024, qPrintable(QString::number(QFileInfo(path).size())));
}

// A file that is no database is set aside as it is, told once, and a new one takes the history.
void TestHistory::brokenFileIsSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // 11,000 bytes, longer than the header SQLite looks at, and not beginning like one. The whole
    // content is compared again after it was moved.
    const QByteArray garbage = QByteArray("not a database at all ").repeated(500);
    QVERIFY(writeFileBytes(path, garbage));
    {
        // The block ends the writer's thread before the directory is looked through and the new
        // file is read.
        WriterThread w(path);
        w.take({chat(kNow, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("after the damage"))});
        // The waiting macros keep the event loop of the test running while the writer works on its
        // own thread.
        QTRY_COMPARE_WITH_TIMEOUT(w.rowsWritten(), qint64(1), 20000);
        QCOMPARE(w.trouble->size(), 1);
        // The message has to name the file set aside, so that its owner can find it.
        QVERIFY(w.trouble->at(0).at(0).toString().contains(QStringLiteral("history.sqlite.broken-")));
    }
    // Exactly one such file: the damage is dealt with once and the new store is not set aside in
    // its turn.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.sqlite.broken-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileBytes(dir.filePath(aside.first())), garbage);
    QCOMPARE(texts(Db(path, Db::Mode::ReadOnly).search({}, 10)), QStringList{QStringLiteral("after the damage")});
}

// Another program holding the file: told once however much comes meanwhile, written once it lets go.
void TestHistory::lockedFileIsWrittenLater()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    { Db create(path, Db::Mode::ReadWrite); }
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(path);
    QVERIFY(holder.open());
    QSqlQuery hold(holder);
    // Takes the lock for writing and keeps it until the COMMIT below. In write-ahead mode this
    // shuts out other writers while readers may go on.
    QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    {
        Writer::Bounds bounds;
        // A short pause between attempts, so that several fit into the test's waiting time.
        bounds.retryMs = 500;
        WriterThread w(path, bounds);
        // Five separate calls, so the writer has to hold on to batches that arrive while the file
        // is locked, and not just to the first.
        for (int i = 0; i < 5; ++i)
            w.take({chat(kNow + i, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("line %1").arg(i))});
        QTRY_COMPARE_WITH_TIMEOUT(w.trouble->size(), 1, 30000);
        QTest::qWait(3000);   // retries meanwhile, told once
        QCOMPARE(w.trouble->size(), 1);
        QCOMPARE(w.rowsWritten(), qint64(0));
        QVERIFY(hold.exec(QStringLiteral("COMMIT")));
        QTRY_COMPARE_WITH_TIMEOUT(w.recovered->size(), 1, 30000);
        // Read at once and without waiting: when recovery is told, the lines held back must
        // already be counted as written.
        QCOMPARE(w.rowsWritten(), qint64(5));
    }
    // The query goes before the connection is closed, and the handle before the name is removed,
    // since each still refers to the one after it.
    hold = QSqlQuery();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(rowCount(path, QStringLiteral("chat")), qint64(5));
}

// A full disk: told once, nothing lost, written once there is room again.
void TestHistory::fullDisk()
{
    QTemporaryDir dir;
    // A file system of 4 MB of its own over the directory, so that filling it harms nothing else.
    // Where it cannot be had, the reason is in why and the test is skipped.
    Tmpfs disk(dir.path(), "size=4m,mode=0700");
    if (!disk.why.isEmpty())
        QSKIP(qPrintable(disk.why));
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    Writer::Bounds bounds;
    bounds.retryMs = 500;
    // Declared after the disk and so destroyed before it: the writer has closed its file by the
    // time the disk goes.
    WriterThread w(path, bounds);
    w.take({chat(kNow, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("before"))});
    // Waits until the store exists with one row in it. The test is about a disk that fills up
    // later, not about creating a file on a full one.
    QTRY_COMPARE_WITH_TIMEOUT(w.rowsWritten(), qint64(1), 20000);
    // The rest of the disk taken.
    QFile filler(dir.filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // QFile buffers, so a write can seem to succeed on a full disk; the flush is what reveals it.
    // The loop ends at the first block that does not fit.
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();
    const QString line = QStringLiteral("a chat line that takes some room on the disk ").repeated(3);
    // Counts the records handed over, beginning with the "before" above. After twenty batches of a
    // hundred it stands at 2001.
    qint64 sent = 1;
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<Record> records;
        for (int i = 0; i < 100; ++i, ++sent)
            records.push_back(chat(kNow + sent, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("%1 %2").arg(sent).arg(line)));
        w.take(std::move(records));
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.trouble->size(), 1, 30000);
    // The message has to carry the cause, so that the user knows to make room.
    QVERIFY2(w.trouble->at(0).at(0).toString().contains(QStringLiteral("full"), Qt::CaseInsensitive),
             qPrintable(w.trouble->at(0).at(0).toString()));
    QTest::qWait(2000);
    QVERIFY2(w.trouble->size() == 1, qPrintable(w.trouble->last().at(0).toString()));
    // Shows that the disk really held the writer up, without which the recovery below would prove
    // nothing.
    QVERIFY(w.rowsWritten() < sent);
    QVERIFY(QFile::remove(filler.fileName()));
    QTRY_COMPARE_WITH_TIMEOUT(w.recovered->size(), 1, 30000);
    // The sum has to come to exactly 2001: less would be a line lost, more a batch written twice
    // after a failed attempt.
    QTRY_COMPARE_WITH_TIMEOUT(w.rowsWritten(), sent, 30000);
    QCOMPARE(rowCount(path, QStringLiteral("chat")), sent);
}

// A copy whose settings are read-only keeps nothing and makes no file.
void TestHistory::readOnlyCopyKeepsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        // The second argument marks the settings as read-only. The block also takes in the
        // destructor, so a file made only at closing would be noticed as well.
        THistory history(path, true, {});
        history.recordChat(QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("x"), kNow);
        history.recordAction(QStringLiteral("alpha"), QStringLiteral("kick A"), QStringLiteral("x"), kNow);
        history.flushSoon();
        // Time for a write in the background to happen, if there were one.
        QTest::qWait(500);
    }
    QVERIFY(!QFileInfo::exists(path));
}

// The players' counts: at most one a minute per server, through the window's recorder, with the
// players' sessions beside them.
void TestHistory::countsOncePerMinute()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // The start of kNow's minute. From here 1000 and 59000 ms fall into the same minute and 60000
    // ms into the next.
    const qint64 minute = kNow - kNow % 60000;
    {
        THistory history(path, false, {});
        QSignalSpy written(&history, &THistory::written);
        // The result tells whether the count was taken. The second one for alpha is refused
        // although its number and its source differ; beta has a minute of its own and is not held
        // back by alpha's.
        QVERIFY(history.recordPlayerCount(QStringLiteral("alpha"), 3, minute + 1000, QStringLiteral("status")));
        QVERIFY(!history.recordPlayerCount(QStringLiteral("alpha"), 4, minute + 59000, QStringLiteral("list")));
        QVERIFY(history.recordPlayerCount(QStringLiteral("beta"), 7, minute + 2000, QStringLiteral("status")));
        QVERIFY(history.recordPlayerCount(QStringLiteral("alpha"), 5, minute + 60000, QStringLiteral("list")));
        history.recordPlayerJoined(QStringLiteral("alpha"), QStringLiteral("11"), QStringLiteral("Ann"), minute);
        // The same id joins again under a new name while its first session is open, as after a
        // rename. Both stay open until the leave, which ends them together, as the last two checks
        // show.
        history.recordPlayerJoined(QStringLiteral("alpha"), QStringLiteral("11"), QStringLiteral("Anna"), minute + 5000);
        history.recordPlayerLeft(QStringLiteral("alpha"), QStringLiteral("11"), minute + 9000);
        // The first signal shows that writing has begun. Whatever it did not cover has to be in
        // the file once the destructor at the end of the block is through.
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 20000);
    }
    const Db db(path, Db::Mode::ReadOnly);
    // The range reaches a day past kNow because the last sample lies a minute after the start of
    // kNow's minute, and so may be later than kNow.
    const std::vector<CountSample> alpha = db.counts(QStringLiteral("alpha"), 0, kNow + kDay);
    QCOMPARE(alpha.size(), size_t(2));
    // Taken at 1000 ms past the minute but kept under the minute's start. The first count of a
    // minute stands: 3, not the 4 that came later.
    QCOMPARE(alpha[0].minute, minute);
    QCOMPARE(alpha[0].players, 3);
    QCOMPARE(alpha[1].players, 5);
    QCOMPARE(db.counts(QStringLiteral("beta"), 0, kNow + kDay).size(), size_t(1));
    const PlayerRecord ann = db.player(QStringLiteral("Ann"));
    QCOMPARE(ann.names, (QStringList{QStringLiteral("Anna"), QStringLiteral("Ann")}));
    QCOMPARE(ann.sessions.size(), size_t(2));
    QCOMPARE(ann.sessions[0].left, minute + 9000);
    QCOMPARE(ann.sessions[1].left, minute + 9000);
}

void TestHistory::parsing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("text");
    QTest::newRow("a player's chat") << "Alice CHAT: hello there" << "Alice" << "hello there";
    // "Global" is the channel here, not the speaker. The name ends at the first colon after the
    // marker, and the second one, in "gg: well played", belongs to the text.
    QTest::newRow("global chat names the player after") << "Global CHAT: Bob: gg: well played" << "Bob" << "gg: well played";
    QTest::newRow("the server's own") << "Server CHAT: restart in 5" << "Server" << "restart in 5";
    QTest::newRow("a name with blanks") << "Dark Knight CHAT: hi" << "Dark Knight" << "hi";
    // Without a name and a blank before it, "CHAT:" is no marker. The line is kept whole as text,
    // with no player.
    QTest::newRow("no marker") << "CHAT:x" << "" << "CHAT:x";
}

void TestHistory::parsing()
{
    QFETCH(QString, line);
    QFETCH(QString, player);
    QFETCH(QString, text);
    const ChatLine parsed = parseChat(line);
    QCOMPARE(parsed.player, player);
    QCOMPARE(parsed.text, text);
    // The status line's count, as the simulator writes it and as it may not.
    QCOMPARE(playerCount(QStringLiteral("INFO: Server running, 12 players, 4 playfields, uptime 01:00:00")), std::optional<int>(12));
    // The singular has to be understood too.
    QCOMPARE(playerCount(QStringLiteral("INFO: Server running, 1 player, 4 playfields")), std::optional<int>(1));
    // "playfields" begins like "players", and its 4 must not be taken for a count. No count at all
    // is nullopt, which is not the same as 0 players.
    QCOMPARE(playerCount(QStringLiteral("INFO: Server running, 4 playfields")), std::nullopt);
}

void TestHistory::csvField_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "hello" << "hello";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("a comma") << "a,b" << "\"a,b\"";
    QTest::newRow("quotes doubled") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("a line break") << "one\ntwo" << "\"one\ntwo\"";
    // The break inside the field is kept as it came, both characters, and only the quotes around
    // it keep it from ending the row.
    QTest::newRow("a carriage return inside") << "one\r\ntwo" << "\"one\r\ntwo\"";
    // A spreadsheet would run a cell that begins like this. An apostrophe in front makes it text;
    // then the inner quotes are doubled and the whole is put in quotes, because it holds some.
    QTest::newRow("a formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
    // The apostrophe by itself is no reason for quotes, so they are missing here.
    QTest::newRow("plus") << "+1" << "'+1";
    QTest::newRow("minus") << "-2+3" << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("a tab first") << "\tx" << "'\tx";
    // Only the first character counts, so ordinary text with a sign further on stays as it is.
    QTest::newRow("a formula sign later is text") << "a=b" << "a=b";
    QTest::newRow("umlauts stay") << "Grüße" << "Grüße";
}

void TestHistory::csvField()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(csv::field(value), expected);
    // A row is its fields joined by commas and ended by CR LF, the last row included.
    QCOMPARE(csv::row({value, value}), expected + u',' + expected + QStringLiteral("\r\n"));
}

// An export of more rows than a page, many of them in the same millisecond across the pages' edges:
// every row once, newest first, as UTF-8.
void TestHistory::exportEveryRowOnce()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
    std::vector<Record> batch;
    // Four times of 3000 rows each, a millisecond apart: rows 0 to 2999 at kNow, the last 3000 at
    // kNow + 3. Paging by time alone could not get through such a block.
    for (int i = 0; i < 12000; ++i)
        batch.push_back(chat(kNow + i / 3000, QStringLiteral("alpha"), QStringLiteral("Jörg"), QStringLiteral("line %1").arg(i)));
    db.write(batch);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // An empty query exports everything. The result counts the rows without the header, hence one
    // line more below.
    QCOMPARE(exportCsv(db, {}, out), qint64(12000));
    const QStringList lines = QString::fromUtf8(out.data()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12001);
    QVERIFY(lines.first().startsWith(QStringLiteral("Zeit / Time,Server,")));
    QSet<QString> seen;
    for (const QString &line : lines.mid(1)) {
        QVERIFY(line.contains(QStringLiteral(",Jörg,line ")));
        // Field 4, counted from 0, is the text, which is different in each row. 12,000 lines with
        // 12,000 different texts mean that none is missing and none came twice.
        seen.insert(line.section(u',', 4, 4));
    }
    QCOMPARE(seen.size(), 12000);
    QVERIFY(lines.at(1).startsWith(timeText(kNow + 3)));
    QVERIFY(lines.last().startsWith(timeText(kNow)));
}

void TestHistory::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("server");
    QTest::newRow("export") << QStringList{"--history-export", "out.csv"} << int(StartOptions::Action::HistoryExport) << "out.csv" << "";
    // The value may follow an equals sign or stand as the next argument. The date and the player
    // are there to be accepted; just the file and the server are compared.
    QTest::newRow("with filters") << QStringList{"--history-export=out.csv", "--server", "alpha", "--since", "2026-12-01", "--player", "Alice"}
        << int(StartOptions::Action::HistoryExport) << "out.csv" << "alpha";
    QTest::newRow("a filter without export") << QStringList{"--server", "alpha"} << int(StartOptions::Action::Error) << "" << "";
    QTest::newRow("no file") << QStringList{"--history-export"} << int(StartOptions::Action::Error) << "" << "";
    // After an error the file is empty although "a" had been given, so nothing half read is handed
    // on to the caller.
    QTest::newRow("twice") << QStringList{"--history-export", "a", "--history-export", "b"} << int(StartOptions::Action::Error) << "" << "";
}

void TestHistory::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, file);
    QFETCH(QString, server);
    const StartOptions options = StartOptions::parse(arguments);
    QCOMPARE(int(options.action), action);
    QCOMPARE(options.exportFile, file);
    QCOMPARE(options.server, server);
}

// The tool itself, without a display: the export of a server since a day, the file whole.
void TestHistory::commandLineWithoutDisplay()
{
    QTemporaryDir dir;
    // The tool is told only where the settings are and has to find history.sqlite in the same
    // directory.
    const QString ini = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    QVERIFY(writeFileBytes(ini, "[KorvaneConn]\r\n"));
    {
        // The block closes the store before the tool opens it in a process of its own.
        Db db(dir.filePath(QStringLiteral("history.sqlite")), Db::Mode::ReadWrite);
        // The first row fails the date, the second the server, and the third passes both. Its text
        // begins with an equals sign, so the export's handling of formulas is seen in the finished
        // file too.
        db.write({chat(kNow - 3 * kDay, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("too old")),
                  chat(kNow, QStringLiteral("beta"), QStringLiteral("A"), QStringLiteral("other server")),
                  chat(kNow, QStringLiteral("alpha"), QStringLiteral("A"), QStringLiteral("=cmd|' /C calc'!A0"))});
    }
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform set for the test run, such as offscreen, would be passed on and hide that the
    // tool needs a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(env);
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    // The day before kNow as 2026-12-17. The row three days old lies before it, the others after.
    const QString since = QDateTime::fromMSecsSinceEpoch(kNow - kDay).date().toString(Qt::ISODate);
    tool.start(QStringLiteral(KORVANE_TOOL), {QStringLiteral("--settings"), ini, QStringLiteral("--history-export"), out,
                                              QStringLiteral("--since"), since, QStringLiteral("--server"), QStringLiteral("alpha")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(fileBytes(out)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and the single row that passes both filters.
    QCOMPARE(lines.size(), 2);
    // The apostrophe stands in front of the formula, and no quotes are needed, as the text holds
    // neither comma nor double quote. The two commas at the end are the empty fields of an
    // action's source and user.
    QVERIFY2(lines[1].endsWith(QStringLiteral(",alpha,Chat,A,'=cmd|' /C calc'!A0,,")), qPrintable(lines[1]));

    // The same process object, with the same environment, started again after its first run has
    // finished.
    tool.start(QStringLiteral(KORVANE_TOOL), {QStringLiteral("--settings"), ini, QStringLiteral("--history-export"), out,
                                              QStringLiteral("--since"), QStringLiteral("yesterday")});
    QVERIFY(tool.waitForFinished(60000));
    // A date that cannot be read ends with 2 and not 0, and the message names the option, so a
    // script can tell the failure and its user the cause.
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardError().contains("--since"));
}

// Runs the tests under a QCoreApplication: the event loop that the signals and the waiting need,
// but no display.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
