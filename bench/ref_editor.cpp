// The reference for the throughput and growth benchmarks: a minimal Qt program, none of the tool's
// code, with one shown plain-text editor of the memo's size, font and wrapping.
//
//   ref_editor --capture PORT --out FILE      read one connection to its end into FILE
//   ref_editor --flood FILE --piece BYTES     append FILE's text, one piece per turn of the event loop
//   ref_editor --growth LINES                 hold LINES generated lines; memory per character

#include "BenchCommon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTextBlock>

using namespace bench;

namespace {

QPlainTextEdit *makeEditor()
{
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    QApplication::setFont(font);

    auto *edit = new QPlainTextEdit;
    edit->setFont(font);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setUndoRedoEnabled(false);
    edit->setFixedSize(378, 238);
    edit->show();
    waitShown(*edit);
    return edit;
}

void appendAtEnd(QPlainTextEdit *edit, const QString &text)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    edit->setTextCursor(cursor);
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

// CR LF ends a line; a lone CR or LF is shown as a mark, as an editor of console text must.
QString documentText(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = uint8_t(bytes[i]);
        if (b == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
            out += u'\n';
            ++i;
        } else if (b == '\r') {
            out += QChar(0x240D);
        } else if (b == '\n') {
            out += QChar(0x240A);
        } else {
            out += b < 128 ? QChar(b) : QChar(0xFFFD);
        }
    }
    return out;
}

int capture(quint16 port, const QString &path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return 2;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return 2;
    qint64 total = 0;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
            break;
        const QByteArray data = socket.readAll();
        total += data.size();
        out.write(data);
    }
    result("capture_bytes", double(total));
    return 0;
}

int flood(const QString &path, qsizetype piece)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray raw = in.readAll();
    const QString text = documentText(raw);
    const qint64 lines = text.count(u'\n');

    QPlainTextEdit *edit = makeEditor();
    LatenessProbe probe;
    qsizetype at = 0;
    qint64 firstNs = 0, lastNs = 0;
    double firstCpu = 0, lastCpu = 0;
    QTimer pump;
    // One piece per turn of the event loop, so the editor paints in between as a shown window does.
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (at == 0) {
            firstNs = nowNs();
            firstCpu = cpuSeconds();
        }
        const qsizetype n = std::min(piece, text.size() - at);
        appendAtEnd(edit, text.mid(at, n));
        at += n;
        if (at >= text.size()) {
            pump.stop();
            edit->viewport()->repaint();
            lastNs = nowNs();
            lastCpu = cpuSeconds();
            QCoreApplication::quit();
        }
    });
    probe.start();
    pump.start(0);
    QCoreApplication::exec();
    probe.stop();

    const double seconds = (lastNs - firstNs) / 1e9;
    result("seconds", seconds);
    result("mb_s", raw.size() / 1048576.0 / seconds);
    // The text the editor took (a CR LF counts one), the unit the tool's figure is given in.
    result("text_mb_s", text.size() / 1048576.0 / seconds);
    result("cpu_seconds", lastCpu - firstCpu);
    result("text_mb_per_cpu_s", text.size() / 1048576.0 / (lastCpu - firstCpu));
    result("lines_s", lines / seconds);
    result("late_p99_ms", percentile(probe.lateMs(), 0.99));
    result("late_max_ms", percentile(probe.lateMs(), 1.0));
    delete edit;
    return 0;
}

int growth(qint64 lines)
{
    QPlainTextEdit *edit = makeEditor();
    settle(200);
    const qint64 rss0 = rssKb();
    LineGenerator gen;
    QString pending;
    for (qint64 i = 0; i < lines; ++i) {
        pending += gen.next();
        pending += u'\n';
        if (pending.size() >= 512 * 1024) {
            appendAtEnd(edit, pending);
            pending.clear();
            QCoreApplication::processEvents();
        }
    }
    appendAtEnd(edit, pending);
    pending = QString();
    settle(300);
    const qint64 rss1 = rssKb();
    const qint64 chars = edit->document()->characterCount();
    result("growth_chars", double(chars));
    result("growth_rss_delta_kb", double(rss1 - rss0));
    result("growth_bytes_per_char", (rss1 - rss0) * 1024.0 / double(chars));
    delete edit;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"capture", "port to read", "PORT"},
                       {"out", "capture file", "FILE"},
                       {"flood", "text to append", "FILE"},
                       {"piece", "bytes per append", "BYTES", "32768"},
                       {"growth", "lines to hold", "LINES"}});
    parser.process(app);
    if (parser.isSet("capture"))
        return capture(quint16(parser.value("capture").toUInt()), parser.value("out"));
    if (parser.isSet("flood"))
        return flood(parser.value("flood"), parser.value("piece").toLongLong());
    if (parser.isSet("growth"))
        return growth(parser.value("growth").toLongLong());
    parser.showHelp(1);
}
