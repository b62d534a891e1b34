// Find in Output holding 100,000 console lines, in the shown window, typed key by key as an operator
// types: how long each key takes to be answered (a match selected or none found), and how long the
// window is held meanwhile (the lateness of a 10 ms timer). The cases: a word frequent near the view;
// a word found once, far above the view, typed and pasted; a word found nowhere; F3 through a frequent
// word. Also the cost of scrolling a page with the matches in view marked against the same without,
// and of appending lines with the field open against the same with it closed.
//
//   bench_find --dir SCRATCH

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "widgets/TFindBar.h"
#include "widgets/TFoldedText.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QDir>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

using namespace bench;

namespace {

constexpr int kLines = 100000;
constexpr int kRareLine = kLines / 2;   // as far from the view as a search going round can be

void key(QWidget *target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

struct Answer
{
    double ms = 0;       // from the key to the answer
    double cpuMs = 0;    // the window's thread's CPU time meanwhile
    double heldMs = 0;   // the longest the event loop was held meanwhile
    double heldCpuMs = 0;   // the most CPU time one turn of the event loop took meanwhile
    bool found = false;
};

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs `work` and notes the CPU time it took if it is the longest yet. On a busy machine the wall
// clock also counts the time other programs had the core; the CPU time is what the window itself spent.
void timed(double &longest, const std::function<void()> &work)
{
    const double t0 = threadCpuMs();
    work();
    longest = std::max(longest, threadCpuMs() - t0);
}

// Sends the key, then runs the event loop until the search has ended.
Answer answer(TFindBar *bar, const std::function<void()> &press)
{
    LatenessProbe probe;
    probe.start();
    Answer a;
    const qint64 t0 = nowNs();
    const double c0 = threadCpuMs();
    timed(a.heldCpuMs, press);
    while (bar->searching())
        timed(a.heldCpuMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
    a.ms = (nowNs() - t0) / 1e6;
    a.cpuMs = threadCpuMs() - c0;
    // The probe's next shot shows a hold that ended with the answer.
    const qint64 settle = nowNs();
    while ((nowNs() - settle) < 30'000'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    probe.stop();
    for (double late : probe.lateMs())
        a.heldMs = std::max(a.heldMs, late);
    a.found = bar->currentMatch().hasSelection();
    return a;
}

// Types `word` into the emptied field; every key's answer.
std::vector<Answer> type(TFindBar *bar, const QString &word)
{
    bar->clear();
    while (bar->searching())
        QCoreApplication::processEvents();
    std::vector<Answer> answers;
    for (const QChar c : word)
        answers.push_back(answer(bar, [&] { key(bar, c.toUpper().unicode(), Qt::NoModifier, QString(c)); }));
    return answers;
}

void report(const char *name, const std::vector<Answer> &answers)
{
    std::vector<double> ms, cpu, held, heldCpu;
    for (const Answer &a : answers) {
        ms.push_back(a.ms);
        cpu.push_back(a.cpuMs);
        held.push_back(a.heldMs);
        heldCpu.push_back(a.heldCpuMs);
    }
    const QByteArray key(name);
    bench::result((key + "_answer_p50_ms").constData(), percentile(ms, 0.5));
    bench::result((key + "_answer_max_ms").constData(), percentile(ms, 1.0));
    bench::result((key + "_answer_cpu_max_ms").constData(), percentile(cpu, 1.0));
    bench::result((key + "_held_max_ms").constData(), percentile(held, 1.0));
    bench::result((key + "_held_cpu_max_ms").constData(), percentile(heldCpu, 1.0));
}

} // namespace

int main(int argc, char *argv[])
{
    processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR", QDir::tempPath()}});
    parser.process(app);

    std::unique_ptr<TForm1> form = showToolWindow(app, parser.value("dir"));
    if (!form)
        return 1;
    TMemo *memo = form->Output;
    TFindBar *bar = memo->findChild<TFindBar *>();
    if (!bar)
        return 1;

    // The lines arrive as from the server; one of them, halfway up, holds a rare word.
    LineGenerator lines;
    for (int i = 0; i < kLines; ++i)
        memo->appendLineSoon(i == kRareLine ? QStringLiteral("Warning: reactor core breach on 'Tallodar'") : lines.next());
    memo->flushPending();
    settle(300);
    result("lines", memo->blockCount() - 1);
    result("chars", memo->document()->characterCount());

    memo->setFocus();
    key(memo, Qt::Key_F, Qt::ControlModifier);
    if (!bar->isVisible())
        return 1;

    // Opening the field starts the folded copy of the memo's text, in the background.
    TFoldedText *copy = bar->findChild<TFoldedText *>();
    const auto reopen = [&] {
        key(bar, Qt::Key_Escape);
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
        settle(50);
        LatenessProbe probe;
        probe.start();
        Answer a;
        const qint64 t0 = nowNs();
        const double c0 = threadCpuMs();
        timed(a.heldCpuMs, [&] { key(memo, Qt::Key_F, Qt::ControlModifier); });
        while (!copy->ready())
            timed(a.heldCpuMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
        a.ms = (nowNs() - t0) / 1e6;
        a.cpuMs = threadCpuMs() - c0;
        settle(30);
        probe.stop();
        for (double late : probe.lateMs())
            a.heldMs = std::max(a.heldMs, late);
        return a;
    };

    // Repeated, so that one busy moment on the machine does not make the figure.
    std::vector<Answer> opened, near, far, pasted, none, next;
    for (int round = 0; round < 5; ++round) {
        opened.push_back(reopen());
        for (const Answer &a : type(bar, QStringLiteral("decayed")))
            near.push_back(a);

        opened.push_back(reopen());
        // Key by key, each key goes on from where the one before stopped; pasted, the whole way at once.
        for (const Answer &a : type(bar, QStringLiteral("breach")))
            far.push_back(a);
        const bool typedFound = bar->currentMatch().block().blockNumber() == kRareLine;
        opened.push_back(reopen());
        QGuiApplication::clipboard()->setText(QStringLiteral("breach"));
        bar->clear();
        pasted.push_back(answer(bar, [&] { key(bar, Qt::Key_V, Qt::ControlModifier); }));
        if (!typedFound || bar->currentMatch().block().blockNumber() != kRareLine) {
            note(QStringLiteral("the rare word was not found where it is"));
            return 1;
        }

        // "q" follows no "z" in the lines: the second key has the whole memo to look through.
        const std::vector<Answer> nowhere = type(bar, QStringLiteral("zq"));
        none.push_back(nowhere.back());
        if (nowhere.back().found) {
            note(QStringLiteral("a word found that is nowhere"));
            return 1;
        }

        type(bar, QStringLiteral("Omicron"));
        for (int i = 0; i < 20; ++i)
            next.push_back(answer(bar, [&] { key(bar, Qt::Key_F3); }));
    }
    report("copy", opened);
    report("near", near);
    report("far", far);
    report("pasted", pasted);
    report("none", none);
    report("next", next);

    // Paging up and down with the field open and its marks in view, against the same with it closed;
    // turn about, so that a busy moment of the machine hits both alike.
    std::vector<double> marked, plain;
    type(bar, QStringLiteral("a"));
    const qsizetype marks = memo->extraSelections().size();
    for (int i = 0; i < 40; ++i) {
        const bool open = i % 2 == 0;
        if (open)
            key(memo, Qt::Key_F, Qt::ControlModifier);
        else
            key(bar, Qt::Key_Escape);
        settle(20);
        const qint64 t0 = nowNs();
        memo->verticalScrollBar()->triggerAction(i % 4 < 2 ? QAbstractSlider::SliderPageStepSub
                                                           : QAbstractSlider::SliderPageStepAdd);
        QCoreApplication::processEvents();
        memo->viewport()->repaint();
        (open ? marked : plain).push_back((nowNs() - t0) / 1e6);
    }
    // What the open field costs the lines the server sends: its copy follows every append.
    std::vector<double> appendOpen, appendClosed;
    for (int i = 0; i < 4; ++i) {
        const bool open = i % 2 == 0;
        if (open) {
            key(memo, Qt::Key_F, Qt::ControlModifier);
            while (!copy->ready())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        } else {
            key(bar, Qt::Key_Escape);
        }
        const double c0 = threadCpuMs();
        for (int n = 0; n < 20000; ++n)
            memo->appendLineSoon(lines.next());
        memo->flushPending();
        (open ? appendOpen : appendClosed).push_back(threadCpuMs() - c0);
    }
    result("append_20k_open_cpu_ms", percentile(appendOpen, 0.5));
    result("append_20k_closed_cpu_ms", percentile(appendClosed, 0.5));
    result("scroll_marked_ms", percentile(marked, 0.5));
    result("scroll_plain_ms", percentile(plain, 0.5));
    result("marks_in_view", double(marks));
    return 0;
}
