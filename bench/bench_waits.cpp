// Durations and memory that the tests show only as an order of events: how long the tool waits
// before it gives an attempt up, and how much the test process's memory grows while a hostile
// server talks to it.
//
//   bench_waits --sim PATH          (timeouts at their defaults, hostile servers)
//   bench_waits --silent-store      (inside scripts/with-silent-keyring.sh: a save whose password the
//                                    storage never takes)

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "console/TelnetClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

bool runUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// A port whose accept queue is full: the kernel drops every further SYN, as a host that never answers.
class SilentHost
{
public:
    SilentHost()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), len) == 0 && ::listen(m_fd, 0) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
            m_port = ntohs(sa.sin_port);
            m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(m_filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        }
    }
    ~SilentHost()
    {
        for (int fd : {m_filler, m_fd})
            if (fd >= 0)
                ::close(fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

struct Run
{
    QTemporaryDir dir;
    QStringList boxes;
    std::unique_ptr<TForm1> form;
    explicit Run(const QString &account)
    {
        errorbox::setHook([this](errorbox::Kind, const QString &, const QString &text) { boxes << text; });
        form = std::make_unique<TForm1>(TForm1Options{dir.filePath(QStringLiteral("KorvaneCon.ini")), account});
        form->show();
        waitShown(*form);
        runUntil([this] { return form->passwordLookupAnswered(); }, 15000);
    }
    ~Run()
    {
        form.reset();
        errorbox::setHook({});
    }
    // Milliseconds from the click to the first box; -1 when none came.
    double clickToBox(const QString &host, quint16 port)
    {
        form->Server->setText(host);
        form->Port->setText(QString::number(port));
        const qint64 t0 = nowNs();
        form->Connect->click();
        if (!runUntil([this] { return !boxes.isEmpty(); }, 60000))
            return -1;
        return (nowNs() - t0) / 1e6;
    }
};

int timeouts()
{
    {
        Run run(QStringLiteral("bench-waits"));
        SilentHost silent;
        result("connect_timeout_ms", run.clickToBox(QStringLiteral("127.0.0.1"), silent.port()));
        note(QStringLiteral("host that never answers: ") + run.boxes.join(u'|').trimmed());
    }
    {
        Run run(QStringLiteral("bench-waits"));
        auto answer = std::make_shared<std::atomic<bool>>(false);
        run.form->Telnet->setResolver([answer](const QByteArray &, in_addr &) {
            while (!*answer)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        });
        result("lookup_timeout_ms", run.clickToBox(QStringLiteral("console.example"), 30004));
        note(QStringLiteral("lookup that never ends: ") + run.boxes.join(u'|').trimmed());
        *answer = true;
    }
    return 0;
}

// Growth of this process's resident memory from the connect to the server's hang-up, per mode.
int hostile(const QString &simPath)
{
    for (const char *mode : {"endless-sb", "iac-storm", "reset-mid-command", "close-mid-negotiation", "silent", "slow-reader"}) {
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(simPath, {"--port", "0", "--hostile", mode, "--hold-ms", "300", "--once"});
        QByteArray first;
        while (!first.contains('\n') && sim.waitForReadyRead(5000))
            first += sim.readAllStandardOutput();
        const quint16 port = quint16(first.left(first.indexOf('\n')).split(':').last().trimmed().toUInt());
        if (port == 0) {
            note(QStringLiteral("the simulator did not start"));
            return 1;
        }
        Run run(QStringLiteral("bench-waits"));
        run.form->Server->setText(QStringLiteral("127.0.0.1"));
        run.form->Port->setText(QString::number(port));
        const qint64 before = rssKb();
        run.form->Connect->click();
        runUntil([&] { return run.form->IsConnected(); }, 15000);
        runUntil([&] { return !run.form->IsConnected(); }, 120000);
        const QString key = QStringLiteral("hostile_%1_rss_growth_kb").arg(QString::fromLatin1(mode).replace(u'-', u'_'));
        result(qPrintable(key), double(rssKb() - before));
        sim.kill();
        sim.waitForFinished(3000);
    }
    return 0;
}

// The password storage never answers: from the save's click to its box.
int silentStore()
{
    Run run(QStringLiteral("bench-waits-silent"));
    const int before = int(run.boxes.size());
    run.form->Pass->setText(QStringLiteral("never-stored"));
    const qint64 t0 = nowNs();
    run.form->BitBtn1->click();
    if (!runUntil([&] { return run.boxes.size() > before; }, 60000))
        return 1;
    result("silent_store_box_ms", (nowNs() - t0) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"sim", "console simulator", "PATH"},
                       {"silent-store", "time a save against a silent password storage"}});
    parser.process(app);
    initKorvaneResources();
    if (parser.isSet("silent-store"))
        return silentStore();
    const int rc = timeouts();
    return rc != 0 ? rc : hostile(parser.value("sim"));
}
