// The history's database: chat lines kept while the window is flooded (how fast the writer takes
// them, and the longest the window's event loop went without a turn meanwhile); a word search and a
// player's record over 1,000,000 chat lines; the file's size per million lines.
//
//   bench_historydb --dir SCRATCH [--rows N]

#include "BenchCommon.h"

#include "history/History.h"
#include "history/HistoryDb.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

using namespace bench;
using namespace history;

namespace {

// Times the chat history in two parts that share a random generator and the line builder. First,
// timers on the event loop feed lines to THistory, and the count it reports back ends the wait
// while a second timer catches the longest gap. Then a Db is filled directly in batches, and the
// searches read that same file, so they need the build before them.
const char *const kWords[] = {"hello", "base", "raid", "tonight", "anyone", "trade", "iron", "ore", "need", "help",
                              "where", "is", "the", "ship", "lag", "server", "restart", "when", "thanks", "gg",
                              "Grüße", "schön", "Ärger", "über", "wir", "sind", "da", "kommt", "jemand", "mit"};

QString lineOf(std::mt19937 &random)
{
    // Both bounds are inclusive, hence the - 1: 30 words give indices 0 to 29.
    std::uniform_int_distribution<int> count(3, 12), word(0, int(std::size(kWords)) - 1);
    QStringList words;
    for (int i = count(random); i > 0; --i)
        words << QString::fromUtf8(kWords[word(random)]);
    return words.join(u' ');
}

// Sorts a copy, so the caller's order stays. The vector must not be empty; five samples give index
// 2, the third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Scratch folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Chat lines for the search."), QStringLiteral("N"), QStringLiteral("1000000")});
    parser.process(app);
    const QDir dir(parser.value(QStringLiteral("dir")).isEmpty() ? QDir::tempPath() : parser.value(QStringLiteral("dir")));
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    // The fixed seed makes runs of one build draw the same words. The flood draws first, so
    // changing its 1,000 lines changes the text searched later.
    std::mt19937 random(40);

    // 1. A flood of 100,000 chat lines handed over on the window's thread, as the pages do.
    {
        const QString path = dir.filePath(QStringLiteral("flood-history.sqlite"));
        QFile::remove(path);
        THistory history(path, false, {});
        qint64 written = 0;
        QObject::connect(&history, &THistory::written, [&](qint64 n) { written += n; });
        // The event loop's longest pause while the lines go in.
        qint64 last = nowNs(), longest = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
            // Measured between timeouts of a 1 ms timer, so even an idle loop shows about 1 ms.
            longest = std::max(longest, now - last);
            last = now;
        });
        beat.start();
        const int flood = 100'000;
        std::vector<QString> lines;
        for (int i = 0; i < 1000; ++i)
            lines.push_back(lineOf(random));
        const qint64 t0 = nowNs();
        const qint64 base = QDateTime::currentMSecsSinceEpoch();
        // In bursts of 1,000 a turn, as a flooded console delivers them.
        int sent = 0;
        QTimer feed;
        // Interval 0 fires once a turn of the event loop, which lets the beat timer run between
        // bursts.
        feed.setInterval(0);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            // sent carries on from burst to burst: number 1234 goes out as player P34 with text
            // 234, stamped base + 1234 ms.
            for (int i = 0; i < 1000 && sent < flood; ++i, ++sent)
                history.recordChat(QStringLiteral("alpha"), QStringLiteral("P%1").arg(sent % 50), lines[size_t(sent % 1000)], base + sent);
            if (sent >= flood)
                feed.stop();
        });
        // No events ran while the lines were made; without this reset that time would count as a
        // pause.
        last = nowNs();
        feed.start();
        // Waits for lines reported written, not lines sent, so the rate includes the writer's
        // backlog.
        while (written < flood)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = (nowNs() - t0) / 1e9;
        result("flood_rows_per_s", flood / seconds);
        result("flood_longest_turn_ms", longest / 1e6);
    }

    // 2. The search over a million lines, two servers, 200 players, one of them renamed.
    const QString path = dir.filePath(QStringLiteral("million-history.sqlite"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    Db db(path, Db::Mode::ReadWrite);
    // Lines are 2 s apart and end just before now; a million span about 23 days. The cast comes
    // before the multiplication because an int would overflow from 1,073,742 rows on.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(rows) * 2000;
    const qint64 t0 = nowNs();
    std::vector<Record> batch;
    for (int i = 0; i < rows; ++i) {
        Record r;
        r.kind = Kind::Chat;
        r.when = start + qint64(i) * 2000;
        r.server = i % 2 ? QStringLiteral("alpha") : QStringLiteral("beta");
        // 200 is even, so a player stays on one server: Player7 has only odd rows, all on alpha,
        // where the rename below happens too.
        r.player = QStringLiteral("Player%1").arg(i % 200);
        r.text = lineOf(random);
        // Not one of kWords, so exactly one row holds it: row 500,000 of a million.
        if (i == rows / 2)
            r.text += QStringLiteral(" needleword");
        batch.push_back(std::move(r));
        if (batch.size() == 5000) {
            db.write(batch);
            batch.clear();
        }
    }
    // Writes what is left of the last batch: 12,001 rows leave 2,001, the default million none.
    db.write(batch);
    Record rename;
    rename.kind = Kind::Joined;
    rename.server = QStringLiteral("alpha");
    rename.playerId = QStringLiteral("7656");
    rename.player = QStringLiteral("Player7");
    rename.when = start;
    // Same server and playerId with another name a second later: this is what makes it a rename.
    Record renamed = rename;
    renamed.player = QStringLiteral("Player8");
    renamed.when = start + 1000;
    db.write({rename, renamed});
    // The time includes making the random text, so the writer alone is faster than this.
    result("build_rows_per_s", rows / ((nowNs() - t0) / 1e9));

    // Takes the median of five runs, so one slow run, such as a cold first one, does not set the
    // figure. found gets the last run's count and may be left out.
    const auto time = [&](const std::function<size_t()> &run, size_t *found = nullptr) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const qint64 s = nowNs();
            const size_t n = run();
            ms.push_back((nowNs() - s) / 1e6);
            if (found)
                *found = n;
        }
        return median(ms);
    };
    size_t found = 0;
    Query common;
    common.words = QStringLiteral("raid tonight");
    // A new Cursor for each run starts at the first page again; one kept across runs would move
    // on. The count is that of this page, not of all matches.
    result("search_common_words_first_page_ms", time([&] { Cursor c; return db.next(common, 500, c).size(); }, &found));
    result("search_common_words_found", double(found));
    Query rare;
    rare.words = QStringLiteral("needleword");
    result("search_rare_word_ms", time([&] { Cursor c; return db.next(rare, 500, c).size(); }, &found));
    result("search_rare_word_found", double(found));
    Query umlaut;
    // The lines hold this word only as "Ärger", so finding it takes case folding beyond ASCII.
    umlaut.words = QStringLiteral("ärger");
    result("search_umlaut_first_page_ms", time([&] { Cursor c; return db.next(umlaut, 500, c).size(); }));
    // Scrolled down: the tenth page alone, the nine before it read untimed.
    {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            Cursor c;
            for (int page = 0; page < 9; ++page)
                db.next(umlaut, 500, c);
            // The clock starts after nine pages of up to 500 rows, so only the step from there is
            // timed.
            const qint64 s = nowNs();
            db.next(umlaut, 500, c);
            ms.push_back((nowNs() - s) / 1e6);
        }
        result("search_umlaut_tenth_page_ms", median(ms));
    }
    Query spoken;
    spoken.words = QStringLiteral("raid");
    spoken.player = QStringLiteral("Player7");
    result("search_word_and_player_first_page_ms", time([&] { Cursor c; return db.next(spoken, 500, c).size(); }, &found));
    result("search_word_and_player_found", double(found));
    Query all;
    result("browse_all_first_page_ms", time([&] { Cursor c; return db.next(all, 500, c).size(); }));
    result("player_record_ms", time([&] { return db.player(QStringLiteral("Player7")).chat.size(); }, &found));
    result("player_record_chat_rows", double(found));

    // Db is still open, and SQLite may hold rows in the -wal file that are not yet in the main
    // one. A file that does not exist adds 0.
    const qint64 bytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    result("file_mib_per_million_lines", bytes / 1048576.0 * 1e6 / rows);
    return 0;
}
