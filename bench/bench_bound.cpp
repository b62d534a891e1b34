// Memory under a flood that never ends: console lines handed to the shown window's receive handler,
// one 32 KB receive per turn of the event loop, until far more text has arrived than `Output` keeps.
// Reports the resident set when the memo first reaches its bound, the highest in each half of the
// flood after that, at each quarter and at the end, how late a 10 ms timer fired meanwhile, and the
// text the memo holds at the end. Flat memory: the second half's highest is no higher than the first's.
//
// `--chat-every N` makes every Nth line a players' chat line, so that `UserChat` passes its bound
// too, as under a mixed flood.
//
// `--repeat N --pause S` hands over N such floods, S seconds apart, as a server that floods now and
// then: for each, the highest resident set while it went on (the kernel's high-water mark, reset at
// its start, so that no moment between two samples is missed) and the resident set S seconds after
// it ended. Memory that does not ratchet: every flood's highest about the first's.
//
// BENCH_NO_HEAP_SETUP=1 in the environment leaves out the tool's heap settings
// (`processsetup::keepLargeBuffers`, the pages taken in at a flood's start, `returnIdleBuffers`), to
// show what they buy.
//
//   bench_bound --dir TMPDIR [--mb 1024] [--join N] [--chat-every N] [--no-bound] [--repeat N --pause S]

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "widgets/TMemo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextDocument>
#include <csignal>

using namespace bench;

namespace {

// A ring of distinct receives, made before the clock runs: 32 KB each, whole lines with CR LF, each
// line `join` console lines long. Every figure counts the ring too: 64 receives, 4 MiB.
std::vector<QString> makeReceives(int count, int join, int chatEvery)
{
    LineGenerator gen;
    std::vector<QString> receives;
    qint64 line = 0;
    for (int i = 0; i < count; ++i) {
        QString chunk;
        while (chunk.size() < 32768 - 130 * join) {
            if (chatEvery > 0 && ++line % chatEvery == 0)
                chunk += QStringLiteral("Anna CHAT: ");
            for (int j = 0; j < join; ++j)
                chunk += gen.next() + (j + 1 < join ? QStringLiteral(" ") : QStringLiteral("\r\n"));
        }
        receives.push_back(chunk);
    }
    return receives;
}

// The process's highest resident set since the last reset, in KiB; the reset makes it the current one.
qint64 peakRssKb()
{
    return statusKb("VmHWM:");
}

void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    const bool heapSetup = !qEnvironmentVariableIsSet("BENCH_NO_HEAP_SETUP");
    if (heapSetup)
        processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR"},
                       {"mb", "megabytes of text to hand over", "MB", "1024"},
                       {"join", "console lines per received line (long lines reach the bound in characters)", "N", "1"},
                       {"chat-every", "every Nth line a chat line (0: none)", "N", "0"},
                       {"no-bound", "lift the memo's bound, for comparison"},
                       {"repeat", "floods, one after another", "N", "1"},
                       {"pause", "seconds between floods; memory is read at the end of each pause", "S", "0"}});
    parser.process(app);
    const int repeat = std::max(1, parser.value("repeat").toInt());
    const int pauseS = parser.value("pause").toInt();
    // The tool waits 30 s; with no pause a short wait shows the same at rest without making the run
    // longer.
    if (heapSetup)
        processsetup::returnIdleBuffers(&app, pauseS > 0 ? std::chrono::seconds(30) : std::chrono::seconds(1));

    const std::unique_ptr<TForm1> window = showToolWindow(app, parser.value("dir"));
    if (!window)
        return 2;
    TForm1 &form = *window;
    if (parser.isSet("no-bound"))
        form.Output->setBound({});

    const std::vector<QString> receives = makeReceives(64, std::max(1, parser.value("join").toInt()), parser.value("chat-every").toInt());
    const qint64 total = parser.value("mb").toLongLong() * 1024 * 1024;
    const qint64 rss0 = rssKb();
    result("rss_start_kb", double(rss0));
    size_t next = 0;
    double seconds = 0;
    qint64 handed = 0;
    qint64 firstPeak = 0, highestPeak = 0, highestAfter = 0;

    for (int flood = 1; flood <= repeat; ++flood) {
        const bool first = flood == 1;
        handed = 0;
        qint64 rssAtBound = -1, handedAtBound = 0, rssMaxFirstHalf = 0, rssMaxSecondHalf = 0;
        int quarter = 1;
        int heldBefore = form.Output->document()->blockCount();
        resetPeakRss();

        LatenessProbe probe;
        QTimer feeder;
        feeder.setInterval(0);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const QString &chunk = receives[next++ % receives.size()];
            form.TelnetDataAvailable(chunk);
            handed += chunk.size();
            // The first time the memo holds fewer lines than before, it has dropped its oldest.
            const int held = form.Output->document()->blockCount();
            if (rssAtBound < 0 && held < heldBefore) {
                rssAtBound = rssKb();
                handedAtBound = handed;
            }
            heldBefore = held;
            if (rssAtBound >= 0 && next % 256 == 0) {
                qint64 &highest = handed < total / 2 ? rssMaxFirstHalf : rssMaxSecondHalf;
                highest = std::max(highest, rssKb());
            }
            if (handed >= total * quarter / 4) {
                if (first)
                    result(qPrintable(QStringLiteral("rss_q%1_kb").arg(quarter)), double(rssKb()));
                if (++quarter > 4) {
                    feeder.stop();
                    QCoreApplication::quit();
                }
            }
        });
        const qint64 t0 = nowNs();
        probe.start();
        feeder.start();
        app.exec();
        probe.stop();
        form.Output->flushPending();
        form.UserChat->flushPending();
        seconds = (nowNs() - t0) / 1e9;
        settle(300);
        const qint64 rss1 = rssKb();
        if (first) {
            result("handed_at_bound_mb", handedAtBound / 1048576.0);
            result("rss_at_bound_kb", double(rssAtBound));
            result("rss_max_first_half_kb", double(rssMaxFirstHalf));
            result("rss_max_second_half_kb", double(rssMaxSecondHalf));
            result("rss_end_kb", double(rss1));
            result("late_p99_ms", percentile(probe.lateMs(), 0.99));
            result("late_max_ms", percentile(probe.lateMs(), 1.0));
        }
        if (repeat == 1 && pauseS == 0) {
            // At rest: the memos have stopped dropping, and the heap gives back what it kept for them.
            settle(2000);
            result("rss_rest_kb", double(rssKb()));
            break;
        }
        // Every page the flood touched counts, also the moments between two samples.
        const qint64 peak = peakRssKb();
        settle(pauseS * 1000);
        const qint64 after = rssKb();
        const QByteArray n = QByteArray::number(flood);
        result("flood" + n + "_peak_kb", double(peak));
        result("flood" + n + "_after_kb", double(after));
        result("flood" + n + "_late_p99_ms", percentile(probe.lateMs(), 0.99));
        result("flood" + n + "_late_max_ms", percentile(probe.lateMs(), 1.0));
        if (first)
            firstPeak = peak;
        highestPeak = std::max(highestPeak, peak);
        highestAfter = std::max(highestAfter, after);
    }
    if (firstPeak > 0) {
        result("floods", repeat);
        result("peak_first_kb", double(firstPeak));
        result("peak_highest_kb", double(highestPeak));
        result("after_highest_kb", double(highestAfter));
    }

    result("heap_setup", heapSetup ? 1 : 0);
    result("handed_mb", handed / 1048576.0);
    result("mb_s", handed / 1048576.0 / seconds);
    result("lines_held", form.Output->document()->blockCount() - 1);
    result("chars_held", form.Output->document()->characterCount() - 1);
    result("userchat_lines_held", form.UserChat->document()->blockCount() - 1);
    result("userchat_chars_held", form.UserChat->document()->characterCount() - 1);
    return 0;
}
