// Cost as the memos grow: the time to append one received line to `Output` (through the window's
// own receive handler, each line its own edit, painted) with 10,000 and with 1,000,000 lines already
// in it, and the memory each retained character costs.
//
//   bench_growth --dir TMPDIR [--small 10000] [--large 1000000] [--probe 2000]

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/TMemo.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextDocument>
#include <csignal>

using namespace bench;

namespace {

// Fills the memo through its batching append, as a flood does.
void fillTo(TForm1 &form, LineGenerator &gen, qint64 lines)
{
    while (form.Output->document()->blockCount() - 1 < lines) {
        const qint64 missing = lines - (form.Output->document()->blockCount() - 1);
        for (qint64 i = 0; i < missing; ++i)
            form.Output->appendLineSoon(gen.next());
        form.Output->flushPending();
        QCoreApplication::processEvents();
    }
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
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR"},
                       {"small", "lines at the first probe", "N", "10000"},
                       {"large", "lines at the second probe", "N", "1000000"},
                       {"probe", "lines appended per probe", "N", "2000"}});
    parser.process(app);

    initKorvaneResources();
    applyStyle(app, QStringLiteral("Carbon"));
    errorbox::setHook([](errorbox::Kind, const QString &, const QString &) {});
    TForm1 form(TForm1Options{parser.value("dir") + QStringLiteral("/KorvaneCon.ini"), QStringLiteral("bench")});
    form.show();
    if (!waitShown(form))
        return 2;
    settle(200);

    const int probe = parser.value("probe").toInt();
    LineGenerator gen;
    const qint64 rss0 = rssKb();
    const qint64 chars0 = form.Output->document()->characterCount();

    fillTo(form, gen, parser.value("small").toLongLong());
    const double small = perLineUs(form, gen, probe, true);
    const double smallEdit = perLineUs(form, gen, probe, false);
    fillTo(form, gen, parser.value("large").toLongLong());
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
    result("growth_chars", double(chars1 - chars0));
    result("growth_rss_delta_kb", double(rss1 - rss0));
    result("growth_bytes_per_char", (rss1 - rss0) * 1024.0 / double(chars1 - chars0));
    return 0;
}
