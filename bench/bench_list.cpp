// The AutoChat list in the settings file: loading it into the shown window and saving it back, at
// 10,000 and 100,000 items of 40 characters (short enough not to wrap; linear means the second costs
// about ten times the first), and a file whose Count says 2,000,000,000 while it holds three items,
// against the same three items under Count=3. With 100,000 items connected to a console that takes
// everything, one AutoChat tick: how long it holds the window, what it adds to memory, and that every
// line went out and was logged.
//
//   bench_list --dir SCRATCH

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "common/TTimer.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

void result(const QByteArray &key, double value)
{
    bench::result(key.constData(), value);
}

double msSince(qint64 t0)
{
    return (nowNs() - t0) / 1e6;
}

QByteArray listFile(int items, qint64 count)
{
    LineGenerator lines;
    QByteArray file = "[KorvaneConn]\r\nServer=127.0.0.1\r\nPort=30004\r\n\r\n[AutoChat]\r\n";
    for (int i = 0; i < items; ++i)
        file += "Item" + QByteArray::number(i) + '=' + lines.next().left(40).toLatin1() + "\r\n";
    file += "Count=" + QByteArray::number(count) + "\r\n";
    return file;
}

// A console on 127.0.0.1 that takes everything and says nothing, reading on a thread of its own so
// that it keeps reading while the window's thread is busy in a tick.
class SinkConsole
{
public:
    SinkConsole()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(m_listen, 1) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        m_reader = std::thread([this] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            char buffer[65536];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                m_bytes += n;
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~SinkConsole()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_reader.joinable())
            m_reader.detach();   // ends when the window closes its connection
    }
    quint16 port() const { return m_port; }
    qint64 bytes() const { return m_bytes; }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_reader;
    std::atomic<qint64> m_bytes{0};
};

// One AutoChat tick of the shown window, connected to a console that takes everything: the time it
// holds the window, the resident memory it adds, and whether every line went out and was logged.
bool tick(TForm1 &form, const QByteArray &key)
{
    SinkConsole sink;
    form.Server->setText(QStringLiteral("127.0.0.1"));
    form.Port->setText(QString::number(sink.port()));
    guarded(&form, [&] { form.ConnectClick(); });
    QElapsedTimer wait;
    wait.start();
    while (!form.IsConnected() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!form.IsConnected())
        return false;
    const QStringList lines = form.TChat->lines();
    qint64 wire = 0;
    for (const QString &line : lines)
        wire += QByteArray("say '").size() + line.size() + QByteArray(" ' \r\n\n").size();
    settle(200);
    // The job runs (a tick goes on only while it does), with no tick of its own during the run.
    form.Timer1->setInterval(3600000);
    form.Timer1->setEnabled(true);
    bool ok = true;
    for (const int n : {1, 2}) {
        const int logBefore = form.Info->document()->blockCount();
        const qint64 rssBefore = rssKb();
        // The tick goes out a slice a turn: how long it takes in all, and the longest the window
        // was held meanwhile.
        LatenessProbe probe;
        probe.start();
        const qint64 t = nowNs();
        guarded(&form, [&] { form.Timer1Timer(); });
        const double firstMs = msSince(t);
        while (form.Info->document()->blockCount() - logBefore < lines.size() && msSince(t) < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double ms = msSince(t);
        probe.stop();
        settle(300);
        const QByteArray tickKey = key + "_tick" + QByteArray::number(n);
        result(tickKey + "_ms", ms);
        result(tickKey + "_first_slice_ms", firstMs);
        result(tickKey + "_late_max_ms", std::max(percentile(probe.lateMs(), 1.0), firstMs));
        result(tickKey + "_rss_kb", double(rssKb() - rssBefore));
        ok = ok && form.Info->document()->blockCount() - logBefore == lines.size();
    }
    wait.restart();
    while (sink.bytes() < 2 * wire && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = ok && sink.bytes() == 2 * wire;
    result(key + "_tick_ok", ok ? 1 : 0);
    return ok;
}

// One run of the window on the file: start and show, save, end. False when the list did not survive.
bool run(const QString &name, const QString &path, const QByteArray &file, int expectedLines)
{
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
            return false;
    }
    const qint64 rssBefore = rssKb();
    qint64 t = nowNs();
    auto form = std::make_unique<TForm1>(TForm1Options{path, QStringLiteral("bench-list")});
    const double built = msSince(t);
    form->show();
    if (!waitShown(*form))
        return false;
    const double load = msSince(t);
    t = nowNs();
    const int loaded = int(form->TChat->lines().size());
    const double memoLines = msSince(t);
    const qint64 rssLoaded = rssKb();
    while (!form->passwordLookupAnswered())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    t = nowNs();
    form->BitBtn1->click();
    const double save = msSince(t);
    t = nowNs();
    form.reset();
    const double end = msSince(t);

    const QByteArray key = name.toLatin1();
    result(key + "_load_ms", load);
    result(key + "_built_ms", built);
    result(key + "_save_ms", save);
    result(key + "_end_ms", end);
    result(key + "_memo_lines_ms", memoLines);
    result(key + "_load_rss_kb", double(rssLoaded - rssBefore));
    QFile f(path);
    const bool ok = loaded == expectedLines && f.open(QIODevice::ReadOnly)
                    && TIniFile::parse(f.readAll()).value("AutoChat", "Count") == QString::number(expectedLines);
    result(key + "_ok", ok ? 1 : 0);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    processsetup::keepLargeBuffers();   // as the tool runs
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"dir", "scratch folder", "DIR", QDir::tempPath()}});
    parser.process(app);

    QStringList boxes;
    useToolLook(app, &boxes);
    const QString path = QDir(parser.value("dir")).filePath(QStringLiteral("bench-list.ini"));

    // The pure part alone, step by step: parse, read the list, write it back, serialize.
    for (const int items : {10000, 100000}) {
        const QByteArray file = listFile(items, items);
        const QByteArray key = "core_" + QByteArray::number(items / 1000) + "k_";
        qint64 t = nowNs();
        TIniFile ini = TIniFile::parse(file);
        result(key + "parse_ms", msSince(t));
        t = nowNs();
        QStringList lines = ini.readList("AutoChat", "Item", items);
        result(key + "read_ms", msSince(t));
        lines.front() = QStringLiteral("changed");
        t = nowNs();
        ini.writeList("AutoChat", "Item", lines, items);
        result(key + "write_ms", msSince(t));
        t = nowNs();
        const QByteArray written = ini.serialize();
        result(key + "serialize_ms", msSince(t));
        if (lines.size() != items || !written.contains("Item0=changed\r\n"))
            return 1;
    }

    // What a plain editor of the memo's size and font takes to show the same 100,000 lines: the floor
    // under the window's load.
    {
        LineGenerator generator;
        QString text;
        for (int i = 0; i < 100000; ++i)
            text += generator.next().left(40) + u'\n';
        QPlainTextEdit plain;
        plain.resize(464, 110);
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        plain.setFont(font);
        plain.show();
        waitShown(plain);
        const qint64 t = nowNs();
        plain.setPlainText(text);
        plain.repaint();
        QCoreApplication::processEvents();
        result("plain_editor_100k_fill_ms", msSince(t));
    }

    bool ok = run(QStringLiteral("list_10k"), path, listFile(10000, 10000), 10000)
              && run(QStringLiteral("list_100k"), path, listFile(100000, 100000), 100000)
              && run(QStringLiteral("three_items"), path, listFile(3, 3), 3)
              && run(QStringLiteral("huge_count"), path, listFile(3, 2000000000), 3);
    // A tick of the 100,000 items, in a window of its own.
    if (ok) {
        QFile f(path);
        ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(listFile(100000, 100000)) > 0;
        f.close();
        auto form = std::make_unique<TForm1>(TForm1Options{path, QStringLiteral("bench-list")});
        form->show();
        ok = ok && waitShown(*form);
        while (ok && !form->passwordLookupAnswered())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ok = ok && tick(*form, "list_100k");
    }
    if (!boxes.isEmpty())
        note(QStringLiteral("boxes: ") + boxes.join(QStringLiteral(" | ")));
    QFile::remove(path);
    return ok ? 0 : 1;
}
