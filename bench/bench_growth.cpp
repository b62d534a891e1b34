// Cost as the memos grow: the time to append one received line to `Output` (through the window's
// own receive handler, each line its own edit, painted) after 10,000 and after 1,000,000 lines were
// appended (by then the memo is at its bound and every edit also drops its oldest lines), and the
// memory each retained character costs.
//
//   bench_growth --dir TMPDIR [--small 10000] [--large 1000000] [--probe 2000]

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "widgets/TMemo.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextDocument>
#include <csignal>

using namespace bench;

namespace {

// Appends lines through the memo's batching append, as a flood does, until `lines` were appended in
// all; the memo holds fewer once its bound is reached.
void fillTo(TForm1 &form, LineGenerator &gen, qint64 &appended, qint64 lines)
{
    for (; appended < lines; ++appended)
        form.Output->appendLineSoon(gen.next());
    form.Output->flushPending();
    QCoreApplication::processEvents();
}

// Microseconds per line, each line one received chunk, put in (and painted) before the next.
double perLineUs(TForm1 &form, LineGenerator &gen, int count, bool paint)
{
    std::vector<QString> chunks;
    chunks.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        chunks.push_back(gen.next() + QStringLiteral("\r\n"));
    const qint64 t0 = nowNs();
    for (const QString &chunk : chunks) {
        form.TelnetDataAvailable(chunk);
        form.Output->flushPending();
        if (paint)
            form.Output->viewport()->repaint();
    }
    if (!paint)
        form.Output->viewport()->repaint();
    return (nowNs() - t0) / 1e3 / count;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR"},
                       {"small", "lines at the first probe", "N", "10000"},
                       {"large", "lines at the second probe", "N", "1000000"},
                       {"probe", "lines appended per probe", "N", "2000"}});
    parser.process(app);

    const std::unique_ptr<TForm1> window = showToolWindow(app, parser.value("dir"));
    if (!window)
        return 2;
    TForm1 &form = *window;

    const int probe = parser.value("probe").toInt();
    LineGenerator gen;
    const qint64 rss0 = rssKb();
    const qint64 chars0 = form.Output->document()->characterCount();

    qint64 appended = 0;
    fillTo(form, gen, appended, parser.value("small").toLongLong());
    const double small = perLineUs(form, gen, probe, true);
    const double smallEdit = perLineUs(form, gen, probe, false);
    appended += 2 * probe;
    fillTo(form, gen, appended, parser.value("large").toLongLong());
    settle(300);
    const qint64 rss1 = rssKb();
    const qint64 chars1 = form.Output->document()->characterCount();
    const double large = perLineUs(form, gen, probe, true);
    const double largeEdit = perLineUs(form, gen, probe, false);

    result("us_per_line_small", small);
    result("us_per_line_large", large);
    result("edit_us_per_line_small", smallEdit);
    result("edit_us_per_line_large", largeEdit);
    result("lines_large", form.Output->document()->blockCount() - 1);
    result("lines_appended_large", double(appended + 2 * probe));
    result("growth_chars", double(chars1 - chars0));
    result("growth_rss_delta_kb", double(rss1 - rss0));
    result("growth_bytes_per_char", (rss1 - rss0) * 1024.0 / double(chars1 - chars0));
    return 0;
}
