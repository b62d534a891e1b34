// The command history in the settings file, beside the AutoChat list figures: a history at its bound
// of 1,000 commands loaded into the shown window and written back at the end, against the same file
// without it; the pure steps at 1,000 and at 10,000 items (a file edited by hand may hold more than the
// bound; linear means about ten times the cost); what one command costs on a full history, against a
// command button; and the received-text decoder in 7-bit ASCII and in UTF-8.
//
//   bench_history --dir SCRATCH

#include "BenchWindow.h"

#include "common/ProcessSetup.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "commands/CommandHistory.h"
#include "console/TelnetClient.h"
#include "console/TextCodec.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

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

QString command(int i)
{
    static const char *const verbs[] = {"kick", "ban", "say", "setweather", "teleport", "give"};
    return QStringLiteral("%1 player%2 %3").arg(QLatin1String(verbs[i % 6])).arg(i % 97).arg(i);
}

QByteArray settingsFile(int items)
{
    QByteArray file = "[KorvaneConn]\r\nServer=127.0.0.1\r\nPort=30004\r\n\r\n[AutoChat]\r\nItem0=Hello\r\nCount=1\r\n\r\n";
    if (items == 0)
        return file;
    file += "[History]\r\n";
    for (int i = 0; i < items; ++i)
        file += "Item" + QByteArray::number(i) + '=' + command(i).toLatin1() + "\r\n";
    return file + "Count=" + QByteArray::number(items) + "\r\n";
}

// Parse, read, take into the history, then one command after another on the full history, each
// brought into the store as the window does, and the file's bytes.
bool pureSteps(int items)
{
    const QByteArray key = "core_" + QByteArray::number(items / 1000) + "k_";
    const QByteArray file = settingsFile(items);
    qint64 t = nowNs();
    TIniFile ini = TIniFile::parse(file);
    result(key + "parse_ms", msSince(t));
    t = nowNs();
    const QStringList lines = ini.readList("History", "Item", items);
    result(key + "read_ms", msSince(t));
    CommandHistory history;
    t = nowNs();
    history.setLines(lines);
    result(key + "take_ms", msSince(t));

    const int commands = 1000;
    qint64 previous = items;
    t = nowNs();
    for (int i = 0; i < commands; ++i) {
        history.add(command(items + i));
        ini.writeList("History", "Item", history.lines(), previous);
        previous = history.lines().size();
        ini.setValue("History", "Count", QString::number(previous));
    }
    result(key + "command_us", (nowNs() - t) / 1e3 / commands);
    t = nowNs();
    const QByteArray written = ini.serialize();
    result(key + "serialize_ms", msSince(t));
    return history.lines().size() == 1000 && written.contains("Count=1000\r\n");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One run of the window on the file: start and show, end. False when the history did not survive.
bool windowRun(const QByteArray &name, const QString &path, int items)
{
    if (!writeFile(path, settingsFile(items)))
        return false;
    qint64 t = nowNs();
    auto form = std::make_unique<TForm1>(TForm1Options{path, QStringLiteral("bench-history")});
    form->show();
    if (!waitShown(*form))
        return false;
    result(name + "_load_ms", msSince(t));
    while (!form->passwordLookupAnswered())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t = nowNs();
    form.reset();
    result(name + "_end_ms", msSince(t));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll() == TIniFile::parse(settingsFile(items)).serialize();
}

// Commands through the console line on a full history, each sent, logged and stored, against the
// same number of clicks on a command button (sent and logged).
bool perCommand(const QString &path)
{
    if (!writeFile(path, settingsFile(1000)))
        return false;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->readAll(); });
    });
    auto form = std::make_unique<TForm1>(TForm1Options{path, QStringLiteral("bench-history")});
    form->show();
    waitShown(*form);
    form->Server->setText(QStringLiteral("127.0.0.1"));
    form->Port->setText(QString::number(server.serverPort()));
    form->Connect->click();
    QElapsedTimer wait;
    wait.start();
    while (!(form->IsConnected() && peer) && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!form->IsConnected())
        return false;

    const int n = 300;
    std::vector<double> line, button;
    for (int i = 0; i < n; ++i) {
        form->Command->setText(command(5000 + i));
        qint64 t = nowNs();
        form->CMD_Command->click();
        line.push_back((nowNs() - t) / 1e3);
        t = nowNs();
        form->CMD_plys->click();
        button.push_back((nowNs() - t) / 1e3);
        QCoreApplication::processEvents();
    }
    auto mean = [](const std::vector<double> &v) { double s = 0; for (double x : v) s += x; return s / double(v.size()); };
    result("line_command_mean_us", mean(line));
    result("line_command_p99_us", percentile(line, 0.99));
    result("button_command_mean_us", mean(button));
    result("button_command_p99_us", percentile(button, 0.99));
    const bool ok = form->Command->text().isEmpty();
    form.reset();
    QFile f(path);
    return ok && f.open(QIODevice::ReadOnly) && f.readAll().contains("Count=1000\r\n");
}

// 64 MB of console lines, one in ten with umlauts, decoded in pieces of one socket receive.
void decoder()
{
    LineGenerator lines;
    QByteArray text;
    for (int i = 0; text.size() < 4 * 1024 * 1024; ++i)
        text += (i % 10 == 0 ? QStringLiteral("Spieler Jörg grüßt: ") + lines.next() : lines.next()).toUtf8() + "\r\n";
    const qint64 total = 64LL * 1024 * 1024;
    for (const auto &[name, encoding] : {std::pair{"ascii", textcodec::Encoding::Ascii},
                                         std::pair{"utf8", textcodec::Encoding::Utf8}}) {
        textcodec::Decoder decoder(encoding);
        qint64 chars = 0;
        const qint64 t = nowNs();
        for (qint64 done = 0; done < total;) {
            for (qsizetype at = 0; at < text.size(); at += TTelnetClient::kMaxReceive) {
                const qsizetype n = std::min<qsizetype>(TTelnetClient::kMaxReceive, text.size() - at);
                chars += decoder.decode(std::string_view(text.constData() + at, size_t(n))).size();
            }
            done += text.size();
        }
        const double seconds = (nowNs() - t) / 1e9;
        result(QByteArray("decode_") + name + "_mb_s", double(total) / (1024 * 1024) / seconds);
        if (chars == 0)
            note(QStringLiteral("nothing decoded"));
    }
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
    const QString path = QDir(parser.value("dir")).filePath(QStringLiteral("bench-history.ini"));

    bool ok = pureSteps(1000) && pureSteps(10000);
    // Interleaved, so that a busy moment of the machine hits both alike.
    for (int i = 0; ok && i < 3; ++i)
        ok = windowRun("no_history", path, 0) && windowRun("history_1k", path, 1000);
    ok = ok && perCommand(path);
    decoder();
    if (!boxes.isEmpty())
        note(QStringLiteral("boxes: ") + boxes.join(QStringLiteral(" | ")));
    result("history_ok", ok ? 1 : 0);
    QFile::remove(path);
    return ok ? 0 : 1;
}
