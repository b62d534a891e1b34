// Received-text throughput and responsiveness: the console simulator floods console lines over
// loopback into the real window, shown on a real X server.
//
//   bench_flood --sim PATH --replay CAPTURE --expect-bytes B --dir TMPDIR
//   bench_flood --sim PATH --long-line-mb N --dir TMPDIR
//
// The simulator replays a capture of its own flood, so that making up 64 MB of lines does not take
// the cores the window needs (it costs more CPU than the window's whole receive path).
//
// Timed from the first received chunk to the moment the last one is in its memo and painted. A 10 ms
// timer in this process records how late it fires all the while. The flood's rate is its size over
// that time; beside it, the text that reached the window: what went into the memos and the status
// texts seen (lines a memo's bound dropped before they were shown never go in). Output keeps only
// its newest lines (it drops its older half past its bound), so every line is taken note of as it
// goes in: every general line of the capture must have gone into Output, in order and unchanged, or
// have been dropped by its bound before it went in (the memo counts those), and what Output still
// holds must be the capture's last general lines, or the run fails. The window's transcript stays on, as
// the tool runs by default: its file goes to the scratch folder.
//
// With --long-line-mb the simulator sends one line of N MiB without a line end instead (its
// `--hostile long-line` text: words and blanks), which the window shows in pieces: the figures are
// the same, and every piece must be the stream's text at its fixed place.
//
// BENCH_NO_HEAP_SETUP=1 in the environment leaves out the tool's heap settings, to show what they buy.

#include "BenchCommon.h"

#include "common/ProcessSetup.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "widgets/TMemo.h"
#include "widgets/TStatusBar.h"
#include "transcript/Transcript.h"
#include "console/LineAssembler.h"
#include "console/ReceivedText.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QTextBlock>
#include <QtGui/private/qtextdocument_p.h>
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

// Every line that goes into a memo, taken note of as it goes in. The memo only ever appends whole
// lines at its end and drops whole lines from its top (its bound), each a separate edit; the
// document's size before and after an edit tells which of the two it was. Of each append the size,
// the lines and a hash of the text are kept (one hash over the edit's text, chained to the one before:
// a hash per line cost several per cent of the flood's time).
class MemoWatch
{
public:
    struct Append
    {
        qint64 chars;   // a line end counting one
        qint64 lines;
        size_t hash;    // of the text, each line ended by LF, seeded with the previous append's hash
        qint64 passedOver;   // lines the memo's bound dropped before they went in, since the last append
    };

    explicit MemoWatch(TMemo &memo) : m_memo(memo), m_doc(memo.document()), m_size(m_doc->characterCount() - 1)
    {
        QObject::connect(m_doc, &QTextDocument::contentsChange, &memo,
                         [this](int position, int removed, int added) { changed(position, removed, added); });
    }

    static size_t hash(QStringView text, size_t previous) { return qHash(text, previous | 1); }

    const std::vector<Append> &appends() const { return m_appends; }
    qint64 chars() const { return m_chars; }
    qint64 lines() const { return m_lines; }
    qint64 drops() const { return m_drops; }
    qint64 droppedChars() const { return m_droppedChars; }
    // Edits that neither appended whole lines at the end nor dropped whole lines from the top.
    qint64 oddEdits() const { return m_oddEdits; }
    double spentMs() const { return m_spentNs / 1e6; }

private:
    void changed(int position, int removed, int added)
    {
        const qint64 t = nowNs();
        const qint64 size = m_doc->characterCount() - 1;
        if (size < m_size) {
            // Emptied whole (a backlog past the bound), the editor reports its fresh first block.
            if (size != 0 && (position != 0 || added != 0))
                ++m_oddEdits;
            m_droppedChars += m_size - size;
            ++m_drops;
        } else if (size > m_size) {
            if (removed != 0 && removed + (size - m_size) != added)
                ++m_oddEdits;
            // The editor appends an inserted text whole to its one text buffer, line ends as they are,
            // then one U+2029 per line it made: read in place. (Copying it out through a QTextCursor
            // walked two fragments per line and cost a tenth of the flood's time.) Were that ever not
            // so, the hashes would differ from the capture's and the run fail, never pass wrongly.
            const QString buffer = QTextDocumentPrivate::get(m_doc)->buffer();
            qsizetype separators = 0;
            while (separators < buffer.size() && buffer[buffer.size() - 1 - separators] == QChar::ParagraphSeparator)
                ++separators;
            const qint64 added = size - m_size;
            const QStringView text = QStringView(buffer).mid(buffer.size() - separators - added, added);
            const qint64 lines = text.count(u'\n');
            if (!text.endsWith(u'\n') || lines != separators)
                ++m_oddEdits;
            const size_t previous = m_appends.empty() ? 0 : m_appends.back().hash;
            const qint64 passed = m_memo.passedOverLines();
            m_appends.push_back({text.size(), lines, hash(text, previous), passed - m_passedOver});
            m_passedOver = passed;
            m_chars += text.size();
            m_lines += lines;
        }
        m_size = size;
        m_spentNs += nowNs() - t;
    }

    const TMemo &m_memo;
    QTextDocument *m_doc;
    qint64 m_passedOver = 0;
    qint64 m_size;   // characters before the edit, without the document's final separator
    std::vector<Append> m_appends;
    qint64 m_chars = 0, m_lines = 0, m_drops = 0, m_droppedChars = 0, m_oddEdits = 0;
    qint64 m_spentNs = 0;
};

struct Check
{
    qint64 expected = 0;    // lines of this kind in the capture
    qint64 matched = 0;     // of those, gone into the memo in order and unchanged
    qint64 passedOver = 0;  // of those, dropped by the memo's bound before they went in
    qint64 firstMismatch = -1;  // the first line of the first append that differs
    qint64 held = 0;        // lines the memo holds at the end
    qint64 heldMatched = 0; // of those, equal to the capture's last lines of this kind
    QString wanted, found;  // at the first line the memo holds that differs
};

// The capture's lines of one kind, cut where the memo's appends were cut, against the hashes of those
// appends; and the lines the memo still holds, block by block, against the last lines of that kind.
Check compareMemo(const Capture &capture, bool (*belongs)(QByteArrayView), const TMemo &memo, const MemoWatch &watch)
{
    Check check;
    capture.lines([&](QByteArrayView line) { check.expected += belongs(line) ? 1 : 0; });
    check.held = memoLines(memo);
    const qint64 heldFrom = check.expected - check.held;
    const std::vector<MemoWatch::Append> &appends = watch.appends();
    size_t next = 0, previous = 0;
    bool same = true;
    // Lines the memo passed over just before the next append: they never went in.
    qint64 skip = appends.empty() ? 0 : appends[0].passedOver;
    QString text;   // the capture's lines not yet compared with an append
    qint64 linesBefore = 0;
    const auto compare = [&] {
        while (same && next < appends.size() && text.size() >= appends[next].chars) {
            const MemoWatch::Append &a = appends[next];
            const QStringView part = QStringView(text).left(a.chars);
            if (MemoWatch::hash(part, previous) != a.hash || part.count(u'\n') != a.lines) {
                same = false;
                check.firstMismatch = linesBefore;
                break;
            }
            check.matched += a.lines;
            linesBefore += a.lines;
            previous = a.hash;
            text.remove(0, a.chars);
            ++next;
            skip = next < appends.size() ? appends[next].passedOver : 0;
        }
    };
    QTextBlock block = memo.document()->begin();
    qint64 index = 0;
    capture.lines([&](QByteArrayView line) {
        if (!belongs(line))
            return;
        const qint64 i = index++;
        const QString shown = Capture::shown(line);
        if (same && skip > 0 && text.isEmpty()) {
            --skip;
            ++check.passedOver;
        } else if (same) {
            text += shown;
            text += u'\n';
            compare();
        }
        if (i >= heldFrom && block.isValid()) {
            if (block.text() == shown) {
                ++check.heldMatched;
            } else if (check.wanted.isNull()) {
                check.wanted = shown;
                check.found = block.text();
            }
            block = block.next();
        }
    });
    // Lines of the capture left over, or appends beyond the capture's lines, are a difference too.
    if (same && (!text.isEmpty() || next != appends.size()))
        check.firstMismatch = linesBefore;
    return check;
}

// The simulator's endless line: the same 64 KiB of words over and over.
QString longLinePattern()
{
    const QString words = QStringLiteral("playfield structure entity sync ok warp drive cobalt iron ore "
                                         "autosave physics step trade station restock drone base ");
    QString p;
    while (p.size() < 64 * 1024)
        p += words;
    return p.left(64 * 1024);
}

// The pieces of an endless line of `bytes` characters: each piece the stream's text between two fixed
// places, trimmed as every shown line is; the memo's appends must be these, in order, and what it
// holds at the end the last of them.
bool checkLongLine(qint64 bytes, const TMemo &memo, const MemoWatch &watch)
{
    const QString pattern = longLinePattern();
    const qsizetype n = LineAssembler::kLongestPiece;
    QString text;   // pieces not yet compared with an append
    size_t next = 0, previous = 0;
    qint64 pieces = 0;
    const std::vector<MemoWatch::Append> &appends = watch.appends();
    std::vector<QString> last;
    for (qint64 at = 0; at < bytes; at += n) {
        QString piece;
        for (qint64 i = at; i < std::min(bytes, at + n); i += pattern.size() - (i % pattern.size()))
            piece += QStringView(pattern).mid(i % pattern.size(), std::min<qint64>(bytes, at + n) - i);
        piece = trimControl(piece).toString();
        if (piece.isEmpty())
            continue;
        ++pieces;
        text += piece + u'\n';
        last.push_back(piece);
        if (last.size() > 1000)
            last.erase(last.begin(), last.begin() + 500);
        while (next < appends.size() && text.size() >= appends[next].chars) {
            const QStringView part = QStringView(text).left(appends[next].chars);
            if (MemoWatch::hash(part, previous) != appends[next].hash) {
                note(QStringLiteral("Output's append %1 is not the line's pieces at their places").arg(next));
                return false;
            }
            previous = appends[next].hash;
            text.remove(0, appends[next].chars);
            ++next;
        }
    }
    result("long_line_pieces", double(pieces));
    if (!text.isEmpty() || next != appends.size() || watch.oddEdits() != 0) {
        note(QStringLiteral("%1 of Output's %2 appends match the line's pieces; %3 characters of pieces left over")
                 .arg(next).arg(appends.size()).arg(text.size()));
        return false;
    }
    // What Output still holds: the last pieces.
    QTextBlock block = memo.document()->lastBlock();
    if (block.text().isEmpty())
        block = block.previous();
    for (auto it = last.rbegin(); it != last.rend() && block.isValid(); ++it, block = block.previous()) {
        if (block.text() != *it) {
            note(QStringLiteral("Output does not end with the line's last pieces"));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    if (!qEnvironmentVariableIsSet("BENCH_NO_HEAP_SETUP"))
        processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"sim", "console simulator", "PATH"},
                       {"replay", "capture of the flood for the simulator to send", "FILE"},
                       {"expect-bytes", "bytes the flood carries (from a capture run)", "B", "0"},
                       {"long-line-mb", "one line of N MiB without a line end instead of the capture", "N"},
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

    const bool longLine = parser.isSet("long-line-mb");
    const qint64 longLineBytes = parser.value("long-line-mb").toLongLong() * 1024 * 1024;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (longLine)
        sim.start(parser.value("sim"), {"--port", "0", "--hostile", "long-line", "--size-mb", parser.value("long-line-mb"),
                                        "--hold-ms", "60000", "--once"});
    else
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

    const qint64 expect = longLine ? longLineBytes : parser.value("expect-bytes").toLongLong();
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
    // The longest receive in which Output dropped its older half (its bound), and the longest other.
    double dropReceiveMaxMs = 0, otherReceiveMaxMs = 0;
    QStringList longReceives;
    const MemoWatch *outputWatchSeen = nullptr;
    auto deliver = form.Telnet->onDataAvailable;
    form.Telnet->onDataAvailable = [&](const QString &chunk) {
        const qint64 t = nowNs();
        if (chunks++ == 0) {
            firstNs = t;
            firstCpu = cpuSeconds();
        }
        bytes += chunk.size();
        const qint64 dropsBefore = outputWatchSeen ? outputWatchSeen->drops() : 0;
        deliver(chunk);
        chunkMs.push_back((nowNs() - t) / 1e6);
        double &longest = outputWatchSeen && outputWatchSeen->drops() != dropsBefore ? dropReceiveMaxMs : otherReceiveMaxMs;
        longest = std::max(longest, chunkMs.back());
        if (chunkMs.back() > 100 && outputWatchSeen)
            longReceives << QStringLiteral("%1 ms (Output: %2 drops so far, %3 in it, %4 lines)")
                                .arg(chunkMs.back(), 0, 'f', 0).arg(outputWatchSeen->drops())
                                .arg(outputWatchSeen->drops() != dropsBefore ? "one" : "none")
                                .arg(form.Output->document()->blockCount() - 1);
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

    // Every line that goes into the memos, taken note of as it goes in (the bound drops the older ones).
    const MemoWatch outputWatch(*form.Output), chatWatch(*form.UserChat);
    outputWatchSeen = &outputWatch;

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
    // A Connect click before the credential lookup has answered waits for it: the attempt would then
    // not be under way yet when the loop below looks.
    QElapsedTimer connectClock;
    connectClock.start();
    while (!form.passwordLookupAnswered() && connectClock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    probe.start();
    guarded(&form, [&] { form.ConnectClick(); });
    // The attempt runs in the background; its outcome comes through the event loop.
    connectClock.restart();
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
    // Text that reached the window: what went into the memos (a line end counts one; Output has dropped
    // its older lines since) and the status texts.
    const qint64 outputChars = outputWatch.chars();
    const qint64 chatChars = chatWatch.chars();
    const qint64 outputLines = outputWatch.lines();
    const qint64 chatLines = chatWatch.lines();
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
    // The flood taken in: sorted, in the transcript and its last lines on the screen.
    result("flood_mb_s", bytes / 1048576.0 / seconds);
    result("shown_lines_s", shownLines / seconds);
    result("cpu_seconds", lastCpu - firstCpu);
    result("shown_mb_per_cpu_s", shownChars / 1048576.0 / (lastCpu - firstCpu));
    result("output_lines", double(outputLines));
    result("output_lines_held", double(memoLines(*form.Output)));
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
    result("chunk_with_drop_max_ms", dropReceiveMaxMs);
    result("chunk_without_drop_max_ms", otherReceiveMaxMs);
    result("flood_rss_kb", double(rssKb()));
    result("output_edits", double(outputEdits));
    result("output_chars_per_edit", double(outputChars) / double(std::max<qint64>(outputEdits, 1)));
    result("userchat_edits", double(chatEdits));
    result("line_wait_fired", double(lineWaitFired));
    result("output_drops", double(outputWatch.drops()));
    result("output_dropped_chars", double(outputWatch.droppedChars()));
    result("check_ms", outputWatch.spentMs() + chatWatch.spentMs());
    result("transcript_on", form.Transcript->isEnabled() && !form.Transcript->hasFailed() ? 1 : 0);
    if (!longReceives.isEmpty())
        note(QStringLiteral("receives over 100 ms: ") + longReceives.join(QStringLiteral("; ")));
    if (lineWaitFired > 0)
        note(QStringLiteral("the window's wait for the rest of a line ran out %1 times during the flood")
                 .arg(lineWaitFired));

    form.Telnet->stopDelivery();
    sim.kill();
    sim.waitForFinished(3000);

    if (longLine) {
        const bool whole = done && bytes == expect && checkLongLine(bytes, *form.Output, outputWatch)
                           && chatWatch.lines() == 0;
        if (!whole)
            note(QStringLiteral("the long line did not reach Output whole, in its pieces and in order"));
        return whole ? 0 : 1;
    }

    // After the figures, so that neither the clock nor the memory figure pays for reading the capture;
    // the hashes taken as lines went in are inside the clock (check_ms).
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
    const Check general = compareMemo(capture, &Capture::isGeneral, *form.Output, outputWatch);
    const Check chat = compareMemo(capture, &Capture::isChat, *form.UserChat, chatWatch);
    result("general_lines", double(general.expected));
    result("general_lines_in_output", double(general.matched));
    result("general_lines_held_at_end", double(general.heldMatched));
    result("chat_lines", double(chat.expected));
    result("chat_lines_in_userchat", double(chat.matched));
    result("general_lines_passed_over", double(general.passedOver));
    result("status_lines", double(statusLines));
    bool whole = done;
    const auto verdict = [&whole](const Check &c, qint64 wentIn, const MemoWatch &watch, const char *kind, const char *memo) {
        if (c.matched + c.passedOver == c.expected && wentIn + c.passedOver == c.expected && c.heldMatched == c.held && c.held > 0
            && watch.oddEdits() == 0)
            return;
        note(QStringLiteral("only %1 of the flood's %2 %3 lines went into %4 unchanged and in order (the first "
                            "append that differs begins with %3 line %5); %6 lines went in; of the %7 lines it holds at the end %8 are "
                            "the flood's last; %9 edits neither appended nor dropped from the top")
                 .arg(c.matched).arg(c.expected).arg(QLatin1String(kind)).arg(QLatin1String(memo))
                 .arg(c.firstMismatch).arg(wentIn).arg(c.held).arg(c.heldMatched).arg(watch.oddEdits()));
        if (!c.wanted.isNull()) {
            note(QStringLiteral("  expected \"%1\"").arg(c.wanted.left(100)));
            note(QStringLiteral("  found    \"%1\"").arg(c.found.left(100)));
        }
        whole = false;
    };
    verdict(general, outputWatch.lines(), outputWatch, "general", "Output");
    verdict(chat, chatWatch.lines(), chatWatch, "chat", "UserChat");
    if (form.Transcript->hasFailed() || !form.Transcript->isEnabled()) {
        note(QStringLiteral("the transcript was off or failed during the flood"));
        whole = false;
    }
    if (statusLines > 0 && form.Status->panelText() != QString::fromLatin1(lastInfo)) {
        note(QStringLiteral("the status bar does not show the flood's last status line"));
        whole = false;
    }
    return whole ? 0 : 1;
}
