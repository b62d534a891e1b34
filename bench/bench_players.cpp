// Reading the players of a large server: a reply of 500 players (and of 5,000) as the bundled console
// sends it, through the parser alone, into the table of the players view with its sorting and filter,
// and, with --sim, the whole way: a window connected to the simulator asks for the list by itself
// twenty times while a 10 ms timer measures how late the window's event loop gets to it. A frame is
// 16 ms: the lateness while replies are read is the figure to watch.
//
//   bench_players [--sim PATH] [--dir SCRATCH]

#include "BenchCommon.h"

#include "app/Main.h"
#include "players/PagePlayers.h"
#include "players/PlayerParser.h"
#include "players/PlayersModel.h"
#include "players/PlayersView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>

using namespace bench;

namespace {

// Measures the reading of a player list in three widening steps that use the same percentile
// figures. The made-up reply goes through the parser alone, then as parsed entries into a sorted
// and filtered table, at 500 and 5,000 players each. With a simulator given, a real window
// connects to it and refreshes its list in a loop that keeps the event loop turning, and that step
// decides the exit code.
QStringList replyLines(int players)
{
    QStringList lines{QStringLiteral("Players online: %1").arg(players),
                      QStringLiteral(" Id     Name         Faction       Playfield       Ping")};
    // Player 7 becomes id 20007, "Red Comet", ping 27. Pings run from 20 to 199 and repeat after
    // 180 players, so the sort meets equal values.
    for (int i = 0; i < players; ++i)
        lines << QStringLiteral(" %1  %2  %3  %4  %5")
                     .arg(QString::number(20000 + i).leftJustified(5), QStringLiteral("Player %1").arg(i).leftJustified(11),
                          QString::fromLatin1(i % 2 ? "Red Comet" : "Free Traders").leftJustified(12),
                          QStringLiteral("Korvane Prime").leftJustified(14), QString::number(20 + i % 180).rightJustified(4));
    return lines;
}

void parserAlone(int players)
{
    const QStringList lines = replyLines(players);
    // One parser serves all 50 rounds with no reset between them, so it must take a new reply
    // straight after the last.
    players::Parser parser;
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    for (int round = 0; round < 50; ++round) {
        const qint64 t0 = nowNs();
        // Reset each round, so a reply that yields no list shows as 0 rather than as the round
        // before.
        qsizetype rows = 0;
        for (const QString &line : lines)
            if (const players::Parser::Result r = parser.feed(line); r.list)
                rows = r.list->size();
        ms.push_back((nowNs() - t0) / 1e6);
        // A wrong count is only noted; the round's time still goes into the figures.
        if (rows != players)
            note(QStringLiteral("the parser read %1 of %2 players").arg(rows).arg(players));
    }
    const QByteArray key = "parse" + QByteArray::number(players);
    result((key + "_median_ms").constData(), percentile(ms, 0.5));
    result((key + "_max_ms").constData(), percentile(ms, 1.0));
    // CPU time over all rounds, in ms per reply: 0.2 s in total gives 4 ms.
    result((key + "_cpu_ms_per_reply").constData(), (cpuSeconds() - cpu0) * 1000 / 50);
}

void intoTheTable(int players)
{
    // The model, a sorted and filtered proxy and a shown table, as the view has them.
    TPlayersModel model;
    model.setColumns({"faction", "playfield", "ping"});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // -1 makes the filter look at all columns.
    proxy.setFilterKeyColumn(-1);
    // Sorts by the model's UserRole value instead of the displayed text.
    proxy.setSortRole(Qt::UserRole);
    proxy.setDynamicSortFilter(true);
    proxy.setFilterFixedString(QStringLiteral("comet"));
    QTableView table;
    table.setModel(&proxy);
    table.setSortingEnabled(true);
    table.sortByColumn(4, Qt::DescendingOrder);
    table.resize(640, 380);
    table.show();
    waitShown(table);
    players::Parser parser;
    // Parsed once before the clock starts, so the rounds below time the model and the table only.
    QList<TPlayersModel::Entry> entries;
    for (const QString &line : replyLines(players))
        if (const players::Parser::Result r = parser.feed(line); r.list)
            for (const players::Player &p : *r.list)
                entries << TPlayersModel::Entry{p, QDateTime::currentDateTime()};
    std::vector<double> ms;
    for (int round = 0; round < 20; ++round) {
        const qint64 t0 = nowNs();
        // Hands over the full set each round, though nothing changed. The repaint after it draws
        // before returning, where update() would leave the drawing to a later event outside the
        // measured time.
        model.setEntries(entries);
        table.repaint();
        ms.push_back((nowNs() - t0) / 1e6);
    }
    const QByteArray key = "table" + QByteArray::number(players);
    result((key + "_median_ms").constData(), percentile(ms, 0.5));
    result((key + "_max_ms").constData(), percentile(ms, 1.0));
}

int wholeWay(const QString &simPath, const QString &dir)
{
    QProcess sim;
    // The simulator's errors go to this program's own error output, which leaves its standard
    // output for the line with the port.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(simPath, {"--port", "0", "--players", "500"});
    QByteArray first;
    // Output can arrive in pieces, so it is collected up to a line end. The loop also ends after 5
    // s of silence or when the process is gone.
    while (!first.contains('\n') && sim.waitForReadyRead(5000))
        first += sim.readAllStandardOutput();
    const quint16 port = quint16(first.mid(first.lastIndexOf(':') + 1).trimmed().toUInt());
    if (port == 0) {
        note(QStringLiteral("the simulator did not start"));
        return 1;
    }
    const QString ini = dir + QStringLiteral("/KorvaneCon.ini");
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("[KorvaneConn]\r\nServer=127.0.0.1\r\nPort=" + QByteArray::number(port) + "\r\n[Players]\r\nRefresh=3600\r\n") < 0)
        return 1;
    // Closing flushes the buffered text; the form below reads the file by its path.
    file.close();
    int rc = 0;
    {
        TForm1 form(TForm1Options{ini, QStringLiteral("bench-players"), dir + QStringLiteral("/logs")});
        form.show();
        waitShown(form);
        QElapsedTimer lookup;
        lookup.start();
        // Goes on after 10 s even without an answer. The password is set only after this wait.
        while (!form.passwordLookupAnswered() && lookup.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        form.Pass->setText(QStringLiteral("korvane"));
        form.ConnectClick();
        TPagePlayers *players = TPagePlayers::of(form.link());
        players->openView();
        int lists = 0;
        // Counts the lists as they arrive; the loops below watch this number to learn that a reply
        // was read.
        QObject::connect(players, &TPagePlayers::listRead, [&](int count, const QDateTime &) {
            ++lists;
            if (count != 500)
                note(QStringLiteral("a list of %1 players, not 500").arg(count));
        });
        QElapsedTimer wait;
        wait.start();
        // The first list also waits for connecting and logging in, so it comes before the probe
        // starts and stays out of the figures.
        while (lists < 1 && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (lists < 1) {
            note(QStringLiteral("no list within 30 s"));
            rc = 1;
        } else {
            LatenessProbe probe;
            probe.start();
            std::vector<double> ms;
            for (int round = 0; round < 20 && rc == 0; ++round) {
                // Taken before refresh(), so a reply counts however early it arrives.
                const int before = lists;
                const qint64 t0 = nowNs();
                players->refresh();
                wait.restart();
                // Keeps handling events instead of blocking: the reply and the probe's timer both
                // depend on this loop.
                while (lists == before && wait.elapsed() < 10000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (lists == before) {
                    note(QStringLiteral("no reply within 10 s"));
                    rc = 1;
                }
                // A round that timed out is added too, and rc then ends the loop; the figures are
                // still printed, but the exit code is 1.
                ms.push_back((nowNs() - t0) / 1e6);
            }
            probe.stop();
            result("window500_reply_median_ms", percentile(ms, 0.5));
            // Lateness is taken over the whole run of rounds, waits for the simulator included,
            // not only while a reply is read.
            result("window500_late_p99_ms", percentile(probe.lateMs(), 0.99));
            result("window500_late_max_ms", percentile(probe.lateMs(), 1.0));
        }
    }
    // The form went out of scope above, so the window is gone before its server is stopped.
    sim.terminate();
    sim.waitForFinished(3000);
    return rc;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"sim", "console simulator", "PATH"}, {"dir", "scratch folder", "DIR"}});
    parser.process(app);
    parserAlone(500);
    parserAlone(5000);
    intoTheTable(500);
    intoTheTable(5000);
    if (parser.isSet("sim")) {
        // Must outlive wholeWay(), which keeps its settings and logs there when no --dir is given;
        // the folder is deleted on return.
        QTemporaryDir scratch;
        const QString dir = parser.isSet("dir") ? parser.value("dir") : scratch.path();
        return wholeWay(parser.value("sim"), dir);
    }
    return 0;
}
