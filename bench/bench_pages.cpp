// The cost of several servers in one window: the tool's window with N server pages, first idle, then
// with K of them flooded at once. Each flooded page gets console lines, one in 20 a players' chat
// line (so that its Output and UserChat both pass their bound), handed to its receive handler one
// 32 KB receive at a time, each page's in an event of its own, as each connection's socket reports
// its data. Reports the
// resident set idle, the highest during the flood and at its end, and how late a 10 ms timer fired
// meanwhile. The transcripts are off: what they cost is bench_transcript's.
//
//   bench_pages --dir TMPDIR [--pages 5] [--flooding 5] [--mb 256]

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "app/ServerWindow.h"
#include "app/Servers.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <csignal>

using namespace bench;

namespace {

std::vector<QString> makeReceives(int count, int chatEvery)
{
    LineGenerator gen;
    std::vector<QString> receives;
    qint64 line = 0;
    for (int i = 0; i < count; ++i) {
        QString chunk;
        while (chunk.size() < 32768 - 130) {
            if (++line % chatEvery == 0)
                chunk += QStringLiteral("Anna CHAT: ");
            chunk += gen.next() + QStringLiteral("\r\n");
        }
        receives.push_back(chunk);
    }
    return receives;
}

bool writeSettings(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("[KorvaneConn]\r\nTranscript=0\r\n") > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    processsetup::returnIdleBuffers(&app, std::chrono::seconds(1));
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR"},
                       {"pages", "server pages in the window", "N", "5"},
                       {"flooding", "pages flooded at once (0: idle only)", "K", "5"},
                       {"mb", "megabytes of text handed to each flooded page", "MB", "256"}});
    parser.process(app);
    const QString dir = parser.value("dir");
    const int pages = std::max(1, parser.value("pages").toInt());
    const int flooding = std::clamp(parser.value("flooding").toInt(), 0, pages);

    if (!writeSettings(dir + QStringLiteral("/KorvaneCon.ini")))
        return 2;
    QDir(dir).mkpath(QStringLiteral("servers"));
    for (int i = 2; i <= pages; ++i)
        if (!writeSettings(dir + QStringLiteral("/servers/Server %1.ini").arg(i, 2, 10, QLatin1Char('0'))))
            return 2;

    useToolLook(app);
    TServers servers(TServers::Options{dir + QStringLiteral("/KorvaneCon.ini"), QStringLiteral("bench")});
    servers.show();
    if (servers.count() != pages || !waitShown(*servers.window()))
        return 2;
    settle(1500);
    result("pages", pages);
    result("idle_rss_kb", double(rssKb()));
    if (flooding == 0)
        return 0;

    const std::vector<QString> receives = makeReceives(256, 20);
    const qint64 total = parser.value("mb").toLongLong() * 1024 * 1024;
    qint64 handed = 0, peak = 0;
    int running = flooding;
    LatenessProbe probe;
    std::vector<std::unique_ptr<QTimer>> feeders;
    for (int i = 0; i < flooding; ++i) {
        auto feeder = std::make_unique<QTimer>();
        feeder->setInterval(0);
        QTimer *self = feeder.get();
        // Each page from its own place in the ring, so that the pages do not drop in step.
        auto next = std::make_shared<size_t>(size_t(i) * 37);
        auto own = std::make_shared<qint64>(0);
        QObject::connect(self, &QTimer::timeout, [&, i, self, next, own] {
            const QString &chunk = receives[(*next)++ % receives.size()];
            servers.page(i)->TelnetDataAvailable(chunk);
            *own += chunk.size();
            handed += chunk.size();
            if (*next % 64 == 0)
                peak = std::max(peak, rssKb());
            if (*own >= total) {
                self->stop();
                if (--running == 0)
                    QCoreApplication::quit();
            }
        });
        feeders.push_back(std::move(feeder));
    }
    const qint64 t0 = nowNs();
    probe.start();
    for (const auto &feeder : feeders)
        feeder->start();
    app.exec();
    probe.stop();
    const double seconds = (nowNs() - t0) / 1e9;
    for (int i = 0; i < flooding; ++i) {
        servers.page(i)->Output->flushPending();
        servers.page(i)->UserChat->flushPending();
    }
    settle(300);
    result("flooding", flooding);
    result("mb_per_page", handed / flooding / 1048576.0);
    result("mb_s", handed / 1048576.0 / seconds);
    // The kernel's high-water mark misses no spike between two samples.
    result("rss_peak_kb", double(std::max({peak, rssKb(), statusKb("VmHWM:")})));
    result("rss_end_kb", double(rssKb()));
    settle(2500);
    result("rss_rest_kb", double(rssKb()));
    result("late_p99_ms", percentile(probe.lateMs(), 0.99));
    result("late_max_ms", percentile(probe.lateMs(), 1.0));
    return 0;
}
