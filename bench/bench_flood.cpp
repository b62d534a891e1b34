// Received-text throughput and responsiveness: the console simulator floods console lines over
// loopback into the real window, shown on a real X server.
//
//   bench_flood --sim PATH --replay CAPTURE --expect-bytes B --dir TMPDIR
//
// The simulator replays a capture of its own flood, so that making up 64 MB of lines does not take
// the cores the window needs (it costs more CPU than the window's whole receive path).
//
// Timed from the first received chunk to the moment the last one is in its memo and painted. A 10 ms
// timer in this process records how late it fires all the while. Only text that reached the window
// counts: what the memos hold afterwards and the status texts seen; every general line of the capture
// must be in Output, in order and unchanged, or the run fails.

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/TMemo.h"
#include "app/TStatusBar.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <csignal>

using namespace bench;

namespace {

// Where the console's lines belong, worked out from the capture on its own, without the tool's code:
// a CR LF ends a line; a line with "INFO:" is status, with " CHAT: " chat, with "sent to all
// clients" or nothing but blanks and control characters hidden; every other line is a general line
// and must show in Output, trimmed, with a lone CR or LF as its mark.
class Capture
{
public:
    explicit Capture(const QByteArray &bytes) : m_bytes(bytes) {}

    // Calls visit(line) for each line, in order.
    template<class Visit>
    void lines(Visit visit) const
    {
        qsizetype at = 0;
        while (at < m_bytes.size()) {
            qsizetype end = m_bytes.indexOf("\r\n", at);
            const qsizetype next = end < 0 ? m_bytes.size() : end + 2;
            if (end < 0)
                end = m_bytes.size();
            visit(QByteArrayView(m_bytes.constData() + at, end - at));
            at = next;
        }
    }

    static bool isStatus(QByteArrayView line) { return line.contains("INFO:"); }
    static bool isChat(QByteArrayView line) { return line.contains(" CHAT: "); }
    static bool isGeneral(QByteArrayView line)
    {
        return !isStatus(line) && !isChat(line) && !line.contains("sent to all clients") && !shown(line).isEmpty();
    }

    static QString shown(QByteArrayView line)
    {
        qsizetype begin = 0, end = line.size();
        while (begin < end && uint8_t(line[begin]) <= 32)
            ++begin;
        while (end > begin && uint8_t(line[end - 1]) <= 32)
            --end;
        QString out;
        out.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) {
            const auto b = uint8_t(line[i]);
            out += b == '\r' ? QChar(0x240D) : b == '\n' ? QChar(0x240A) : b < 128 ? QChar(b) : QChar(0xFFFD);
        }
        return out;
    }

private:
    QByteArray m_bytes;
};

// The lines of a memo, top to bottom, without the empty block after the last line end.
qint64 memoLines(const TMemo &memo)
{
    const QTextDocument *doc = memo.document();
    return doc->blockCount() - (doc->lastBlock().text().isEmpty() ? 1 : 0);
}

struct Check
{
    qint64 expected = 0;    // lines of this kind in the capture
    qint64 matched = 0;     // of those, shown in order and unchanged
    qint64 firstMismatch = -1;
    QString wanted, found;   // at the first mismatch
};

// Walks the capture's lines of one kind and the memo's blocks side by side.
Check compareMemo(const Capture &capture, bool (*belongs)(QByteArrayView), const TMemo &memo)
{
    Check check;
    QTextBlock block = memo.document()->begin();
    capture.lines([&](QByteArrayView line) {
        if (!belongs(line))
            return;
        ++check.expected;
        if (check.firstMismatch >= 0)
            return;
        if (block.isValid() && block.text() == Capture::shown(line)) {
            ++check.matched;
            block = block.next();
        } else {
            check.firstMismatch = check.expected - 1;
            check.wanted = Capture::shown(line);
            check.found = block.isValid() ? block.text() : QStringLiteral("(end of the memo)");
        }
    });
    return check;
}

} // namespace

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
    qint64 bytes = 0, chunks = 0, firstNs = 0, lastNs = 0;
    double firstCpu = 0, lastCpu = 0;
    // The status bar keeps only its newest text: what it showed after each receive is what counts.
    qint64 statusSeen = 0, statusChars = 0;
    QString lastStatus = form.Status->panelText();
    bool done = false;
    QEventLoop loop;

    auto finish = [&] {
        if (done)
            return;
        done = true;
        // An unfinished last line goes out as the window does when the server falls silent; the last
        // lines may still wait for their frame: put them in now and paint, so the clock stops when the
        // last chunk is on the screen.
        form.ReceivedLineWaitTimer();
        form.Output->flushPending();
        form.UserChat->flushPending();
        form.repaint();
        lastNs = nowNs();
        lastCpu = cpuSeconds();
        loop.quit();
    };

    // How long the window takes for one receive, memo edits it sets off included: what holds the
    // event loop longest.
    std::vector<double> chunkMs;
    auto deliver = form.Telnet->onDataAvailable;
    form.Telnet->onDataAvailable = [&](const QString &chunk) {
        const qint64 t = nowNs();
        if (chunks++ == 0) {
            firstNs = t;
            firstCpu = cpuSeconds();
        }
        bytes += chunk.size();
        deliver(chunk);
        chunkMs.push_back((nowNs() - t) / 1e6);
        if (form.Status->panelText() != lastStatus) {
            lastStatus = form.Status->panelText();
            ++statusSeen;
            statusChars += lastStatus.size();
        }
        if (expect > 0 && bytes >= expect)
            finish();
    };

    // The window routes a held, unfinished line on its own when no more text came for a while. In a
    // flood that never pauses its timer running out is a warning sign (a line may be cut in two; the
    // line check afterwards decides). It is the window's own single-shot QTimer.
    qint64 lineWaitFired = 0;
    for (QTimer *t : form.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (t->isSingleShot())
            QObject::connect(t, &QTimer::timeout, &form, [&] {
                if (!done)
                    ++lineWaitFired;
            });

    // Edits of the memos: the editor's cost is per edit far more than per character.
    qint64 outputEdits = 0, chatEdits = 0;
    for (const auto &watched : {std::pair{form.Output, &outputEdits}, std::pair{form.UserChat, &chatEdits}})
        QObject::connect(watched.first->document(), &QTextDocument::contentsChange, &form, [&done, count = watched.second] {
            if (!done)
                ++*count;
        });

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
    // The attempt runs in the background; its outcome comes through the event loop.
    QElapsedTimer connectClock;
    connectClock.start();
    while (form.Telnet->connecting() && connectClock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (!form.IsConnected() && chunks == 0) {
        note(QStringLiteral("could not connect: ") + boxes.join(QStringLiteral(" | ")));
        return 2;
    }
    if (!done)
        loop.exec();
    probe.stop();

    const double seconds = (lastNs - firstNs) / 1e9;
    // Text that reached the window: the memos' characters (a line end counts one) and the status texts.
    const qint64 outputChars = form.Output->document()->characterCount() - 1;
    const qint64 chatChars = form.UserChat->document()->characterCount() - 1;
    const qint64 outputLines = memoLines(*form.Output);
    const qint64 chatLines = memoLines(*form.UserChat);
    const qint64 shownChars = outputChars + chatChars + statusChars;
    const qint64 shownLines = outputLines + chatLines + statusSeen;
    if (expect > 0 && bytes != expect)
        note(QStringLiteral("received %1 bytes, expected %2").arg(bytes).arg(expect));
    result("flood_bytes", double(bytes));
    result("flood_chunks", double(chunks));
    result("flood_seconds", seconds);
    result("shown_chars", double(shownChars));
    result("shown_lines", double(shownLines));
    result("shown_mb_s", shownChars / 1048576.0 / seconds);
    result("shown_lines_s", shownLines / seconds);
    result("cpu_seconds", lastCpu - firstCpu);
    result("shown_mb_per_cpu_s", shownChars / 1048576.0 / (lastCpu - firstCpu));
    result("output_lines", double(outputLines));
    result("output_chars", double(outputChars));
    result("userchat_lines", double(chatLines));
    result("userchat_chars", double(chatChars));
    result("status_seen", double(statusSeen));
    result("status_chars", double(statusChars));
    result("late_p99_ms", percentile(probe.lateMs(), 0.99));
    result("late_max_ms", percentile(probe.lateMs(), 1.0));
    result("late_samples", double(probe.lateMs().size()));
    result("chunk_p99_ms", percentile(chunkMs, 0.99));
    result("chunk_max_ms", percentile(chunkMs, 1.0));
    result("flood_rss_kb", double(rssKb()));
    result("output_edits", double(outputEdits));
    result("output_chars_per_edit", double(outputChars) / double(std::max<qint64>(outputEdits, 1)));
    result("userchat_edits", double(chatEdits));
    result("line_wait_fired", double(lineWaitFired));
    if (lineWaitFired > 0)
        note(QStringLiteral("the window's wait for the rest of a line ran out %1 times during the flood")
                 .arg(lineWaitFired));

    form.Telnet->stopDelivery();
    sim.kill();
    sim.waitForFinished(3000);

    // After the figures, so that neither the clock nor the memory figure pays for the check.
    QFile file(parser.value("replay"));
    if (!file.open(QIODevice::ReadOnly)) {
        note(QStringLiteral("cannot read the capture to check the memos"));
        return 1;
    }
    const Capture capture(file.readAll());
    qint64 statusLines = 0;
    QByteArray lastInfo;
    capture.lines([&](QByteArrayView l) {
        if (Capture::isStatus(l)) {
            ++statusLines;
            lastInfo = l.toByteArray();
        }
    });
    const Check general = compareMemo(capture, &Capture::isGeneral, *form.Output);
    const Check chat = compareMemo(capture, &Capture::isChat, *form.UserChat);
    result("general_lines", double(general.expected));
    result("general_lines_in_output", double(general.matched));
    result("chat_lines", double(chat.expected));
    result("chat_lines_in_userchat", double(chat.matched));
    result("status_lines", double(statusLines));
    bool whole = done;
    if (general.matched != general.expected || outputLines != general.expected) {
        note(QStringLiteral("only %1 of the flood's %2 general lines reached Output unchanged and in order "
                            "(first missing: general line %3); Output holds %4 lines")
                 .arg(general.matched).arg(general.expected).arg(general.firstMismatch).arg(outputLines));
        note(QStringLiteral("  expected \"%1\"").arg(general.wanted.left(100)));
        note(QStringLiteral("  found    \"%1\"").arg(general.found.left(100)));
        whole = false;
    }
    if (chat.matched != chat.expected || chatLines != chat.expected) {
        note(QStringLiteral("only %1 of the flood's %2 chat lines reached UserChat (UserChat holds %3)")
                 .arg(chat.matched).arg(chat.expected).arg(chatLines));
        note(QStringLiteral("  expected \"%1\"").arg(chat.wanted.left(100)));
        note(QStringLiteral("  found    \"%1\"").arg(chat.found.left(100)));
        whole = false;
    }
    if (statusLines > 0 && form.Status->panelText() != QString::fromLatin1(lastInfo)) {
        note(QStringLiteral("the status bar does not show the flood's last status line"));
        whole = false;
    }
    return whole ? 0 : 1;
}
