// Received-text throughput and responsiveness: the console simulator floods console lines over
// loopback into the real window, shown on a real X server.
//
//   bench_flood --sim PATH --replay CAPTURE --expect-bytes B --dir TMPDIR
//
// The simulator replays a capture of its own flood, so that making up 64 MB of lines does not take
// the cores the window needs (it costs more CPU than the window's whole receive path).
//
// Timed from the first received chunk to the moment the last one is in its memo and painted. A 10 ms
// timer in this process records how late it fires all the while.

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/TMemo.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QTextDocument>
#include <csignal>

using namespace bench;

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"sim", "console simulator", "PATH"},
                       {"replay", "capture of the flood for the simulator to send", "FILE"},
                       {"expect-bytes", "bytes the flood carries (from a capture run)", "B", "0"},
                       {"dir", "scratch folder", "DIR"}});
    parser.process(app);

    initKorvaneResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    applyStyle(app, QStringLiteral("Carbon"));
    QStringList boxes;
    errorbox::setHook([&boxes](errorbox::Kind, const QString &, const QString &text) { boxes << text; });

    TForm1 form(TForm1Options{parser.value("dir") + QStringLiteral("/KorvaneCon.ini"), QStringLiteral("bench")});
    form.show();
    if (!waitShown(form)) {
        note(QStringLiteral("window was never exposed"));
        return 2;
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(parser.value("sim"), {"--port", "0", "--flood-from", parser.value("replay"), "--flood-immediately",
                                    "--no-negotiate", "--close-after-flood", "--once"});
    QByteArray first;
    while (!first.contains('\n') && sim.waitForReadyRead(5000))
        first += sim.readAllStandardOutput();
    const QByteArray line = first.left(first.indexOf('\n')).trimmed();
    const QByteArray port = line.mid(line.lastIndexOf(':') + 1);
    if (port.toUInt() == 0) {
        note(QStringLiteral("console simulator did not start"));
        return 2;
    }
    // Its later log lines must not fill the pipe and stall it.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [&sim] { sim.readAllStandardOutput(); });

    const qint64 expect = parser.value("expect-bytes").toLongLong();
    qint64 bytes = 0, lines = 0, chunks = 0, firstNs = 0, lastNs = 0;
    bool done = false;
    QEventLoop loop;

    auto finish = [&] {
        if (done)
            return;
        done = true;
        // The last lines may still wait for their frame: put them in now and paint, so the clock
        // stops when the last chunk is on the screen.
        form.Output->flushPending();
        form.UserChat->flushPending();
        form.repaint();
        lastNs = nowNs();
        loop.quit();
    };

    auto deliver = form.Telnet->onDataAvailable;
    form.Telnet->onDataAvailable = [&](const QString &chunk) {
        if (chunks++ == 0)
            firstNs = nowNs();
        bytes += chunk.size();
        lines += chunk.count(u'\n');
        deliver(chunk);
        if (expect > 0 && bytes >= expect)
            finish();
    };

    LatenessProbe probe;
    // Should the byte count ever disagree, the end of the connection ends the run instead.
    probe.onTick = [&] {
        if (chunks > 0 && !form.IsConnected())
            finish();
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        note(QStringLiteral("flood did not end within the time limit"));
        loop.quit();
    });
    limit.start(300000);

    form.Server->setText(QStringLiteral("127.0.0.1"));
    form.Port->setText(QString::fromLatin1(port));
    probe.start();
    guarded(&form, [&] { form.ConnectClick(); });
    if (!form.IsConnected()) {
        note(QStringLiteral("could not connect: ") + boxes.join(QStringLiteral(" | ")));
        return 2;
    }
    loop.exec();
    probe.stop();

    const double seconds = (lastNs - firstNs) / 1e9;
    if (expect > 0 && bytes != expect)
        note(QStringLiteral("received %1 bytes, expected %2").arg(bytes).arg(expect));
    result("flood_bytes", double(bytes));
    result("flood_lines", double(lines));
    result("flood_chunks", double(chunks));
    result("flood_seconds", seconds);
    result("flood_mb_s", bytes / 1048576.0 / seconds);
    result("flood_lines_s", lines / seconds);
    result("output_blocks", form.Output->document()->blockCount());
    result("output_chars", form.Output->document()->characterCount());
    result("userchat_chars", form.UserChat->document()->characterCount());
    result("late_p99_ms", percentile(probe.lateMs(), 0.99));
    result("late_max_ms", percentile(probe.lateMs(), 1.0));
    result("late_samples", double(probe.lateMs().size()));
    result("flood_rss_kb", double(rssKb()));

    form.Telnet->stopDelivery();
    sim.kill();
    sim.waitForFinished(3000);
    return done ? 0 : 1;
}
