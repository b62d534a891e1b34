// What the transcript costs the window's thread, and whether its writer keeps up with a flood.
//
//   bench_transcript [--dir DIR] [--rate 190000] [--seconds 5] [--burst 1000000] [--bound-mb 16]
//
// Lines of about 190 characters (the flood's average), made up before the clock runs.
//  - Burst: every line added back to back on this thread, the event loop run every 1000 lines.
//    Gives the most lines/s and MB/s add() can take, and the writer's own rate (the file's bytes
//    over the time from the first line to the end of the destructor). Far faster than any disk,
//    so lines are dropped here by design; the count is reported.
//  - Paced: the flood's 190,000 lines/s for some seconds, in 1 ms steps, as the window would hand
//    them over. Gives the share of this thread's time spent in add(), the time per add() (median,
//    p99, p99.9, p99.99, max, the batch hand-over included; on a loaded machine the max is mostly
//    the thread being preempted while inside add()), the writer's share of a core (the process's
//    CPU time less this thread's), the peak of the backlog and the lines dropped.
//  - Bounded: the burst again with the folder bound to a few MiB, so that the writer cuts its file
//    into parts and removes the oldest all the time. Gives the writer's rate then, and what the
//    folder holds at the end against its bound.

#include "BenchCommon.h"

#include "transcript/Transcript.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sys/statfs.h>

using namespace bench;

namespace {

struct FileCount
{
    qint64 bytes = 0;
    qint64 lines = 0;
    qint64 dropped = 0;   // as the DROP lines say
};

FileCount countFiles(const QString &folder)
{
    FileCount c;
    const QDir logs(folder + QStringLiteral("/logs"));
    for (const QString &name : logs.entryList(QDir::Files)) {
        QFile f(logs.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            c.bytes += line.size();
            ++c.lines;
            const int at = line.indexOf(" DROP ");
            if (at == 19)
                c.dropped += line.mid(at + 6, line.indexOf(' ', at + 6) - at - 6).toLongLong();
        }
    }
    return c;
}

qint64 cpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    return 0;
}

void removeLogs(const QString &folder)
{
    QDir(folder + QStringLiteral("/logs")).removeRecursively();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder (default: a new one in the system's temporary folder)", "DIR"},
                       {"rate", "lines per second of the paced flood", "N", "190000"},
                       {"seconds", "length of the paced flood", "S", "5"},
                       {"burst", "lines of the burst", "N", "1000000"},
                       {"bound-mb", "bound of the folder in the bounded run", "MiB", "16"}});
    parser.process(app);
    QTemporaryDir scratch;
    const QString folder = parser.isSet("dir") ? parser.value("dir") : scratch.path();
    const double rate = parser.value("rate").toDouble();
    const double seconds = parser.value("seconds").toDouble();
    const qint64 burst = parser.value("burst").toLongLong();
    const qint64 boundMb = parser.value("bound-mb").toLongLong();

    struct statfs fs {};
    ::statfs(QFile::encodeName(folder).constData(), &fs);
    note(QStringLiteral("folder %1, file system type 0x%2").arg(folder).arg(qulonglong(fs.f_type), 0, 16));

    LineGenerator gen;
    std::vector<QString> lines(50000);
    qint64 chars = 0;
    for (QString &line : lines) {
        line = gen.next() + QStringLiteral(" | ") + gen.next() + QStringLiteral(" | ") + gen.next().left(40);
        chars += line.size();
    }
    const double avgChars = double(chars) / double(lines.size());
    result("line_chars_avg", avgChars);
    const TTranscript::Place places[] = {TTranscript::Place::Output, TTranscript::Place::Output,
                                         TTranscript::Place::Output, TTranscript::Place::Chat,
                                         TTranscript::Place::Log};

    // Every line added back to back; gives the time spent in add() and the whole time to the end.
    const auto runBurst = [&](qint64 boundBytes, qint64 *inAdd) {
        const qint64 t0 = nowNs();
        TTranscript t(folder);
        if (boundBytes > 0)
            t.setMaxBytes(boundBytes);
        for (qint64 i = 0; i < burst;) {
            const qint64 a = nowNs();
            for (int k = 0; k < 1000 && i < burst; ++k, ++i)
                t.add(places[i % 5], lines[size_t(i % qint64(lines.size()))]);
            *inAdd += nowNs() - a;
            QCoreApplication::processEvents();
        }
        return t0;
    };

    // Burst.
    removeLogs(folder);
    {
        qint64 inAdd = 0;
        const qint64 t0 = runBurst(0, &inAdd);
        const qint64 total = nowNs() - t0;
        const FileCount c = countFiles(folder);
        result("burst_lines_per_s", double(burst) / (inAdd / 1e9));
        result("burst_mb_per_s", double(burst) * avgChars / 1e6 / (inAdd / 1e9));
        result("burst_ns_per_line", double(inAdd) / double(burst));
        result("burst_dropped", double(c.dropped));
        result("writer_mb_per_s", double(c.bytes) / 1e6 / (total / 1e9));
        result("writer_lines_per_s", double(c.lines) / (total / 1e9));
    }

    // Bounded: the writer cuts parts and removes the oldest as it goes. Its rate is taken from the
    // bytes this process wrote (most of them are removed again by the end).
    removeLogs(folder);
    {
        qint64 inAdd = 0;
        const qint64 written0 = bytesWritten();
        const qint64 t0 = runBurst(boundMb * 1024 * 1024, &inAdd);
        const qint64 total = nowNs() - t0;
        const qint64 written = bytesWritten() - written0;
        const FileCount c = countFiles(folder);
        const qint64 files = QDir(folder + QStringLiteral("/logs")).entryList(QDir::Files).size();
        result("bounded_writer_mb_per_s", double(written) / 1e6 / (total / 1e9));
        result("bounded_folder_mib", double(c.bytes) / 1024.0 / 1024.0);
        result("bounded_bound_mib", double(boundMb));
        result("bounded_files", double(files));
    }

    // Paced flood.
    removeLogs(folder);
    {
        const qint64 total = qint64(rate * seconds);
        std::vector<double> perAddNs;
        perAddNs.reserve(size_t(total));
        qint64 inAdd = 0, peakBacklog = 0, added = 0;
        qint64 t0 = 0, end = 0, destroyNs = 0, cpu0 = 0, uiCpu0 = 0, writerCpu = 0;
        {
            TTranscript t(folder);
            QEventLoop loop;
            QTimer step;
            step.setTimerType(Qt::PreciseTimer);
            QObject::connect(&step, &QTimer::timeout, &loop, [&] {
                const qint64 due = std::min(total, qint64(double(nowNs() - t0) / 1e9 * rate));
                for (; added < due; ++added) {
                    const QString &line = lines[size_t(added % qint64(lines.size()))];
                    const qint64 a = nowNs();
                    t.add(places[added % 5], line);
                    const qint64 b = nowNs();
                    perAddNs.push_back(double(b - a));
                    inAdd += b - a;
                }
                peakBacklog = std::max<qint64>(peakBacklog, t.backlogBytes());
                if (added == total)
                    loop.quit();
            });
            t0 = nowNs();
            cpu0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
            uiCpu0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            step.start(1);
            loop.exec();
            writerCpu = (cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (cpuNs(CLOCK_THREAD_CPUTIME_ID) - uiCpu0);
            end = nowNs();
            destroyNs = end;
        }
        destroyNs = nowNs() - destroyNs;
        const FileCount c = countFiles(folder);
        const double wall = (end - t0) / 1e9;
        result("paced_lines_per_s", double(added) / wall);
        result("paced_mb_per_s", double(added) * avgChars / 1e6 / wall);
        result("paced_ui_share_percent", 100.0 * double(inAdd) / double(end - t0));
        result("paced_add_ns_p50", percentile(perAddNs, 0.50));
        result("paced_add_ns_p99", percentile(perAddNs, 0.99));
        result("paced_add_ns_p999", percentile(perAddNs, 0.999));
        result("paced_add_ns_p9999", percentile(perAddNs, 0.9999));
        result("paced_add_ns_max", percentile(perAddNs, 1.0));
        result("paced_adds_over_1ms", double(std::count_if(perAddNs.begin(), perAddNs.end(), [](double ns) { return ns > 1e6; })));
        result("paced_writer_cpu_percent", 100.0 * double(writerCpu) / double(end - t0));
        result("paced_backlog_peak_kib", double(peakBacklog) / 1024.0);
        result("paced_dropped", double(c.dropped));
        result("paced_lines_in_file", double(c.lines));
        result("paced_end_ms", destroyNs / 1e6);
    }
    removeLogs(folder);
    return 0;
}
