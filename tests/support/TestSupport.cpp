/*
 * Runs the application's real window against peers that a test controls, then collects what the
 * run left behind. A fixture owns the window and the recorder that receives its boxes, and waits
 * by turning the event loop, so the window and the servers inside the test go on working
 * meanwhile. The peers range from a Qt server on that same loop, through a simulator in a process
 * of its own, to bare sockets for which the kernel alone answers. Files are read back after the
 * window is destroyed, because ending a run still writes to them.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTextBlock>
#include <QTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace {
// The recorders alive, the one that gets the boxes last.
QList<BoxRecorder *> &recorders()
{
    // Built on first use, so it exists for whichever recorder is constructed first.
    static QList<BoxRecorder *> all;
    return all;
}

void hookTheNewest()
{
    if (recorders().isEmpty()) {
        errorbox::setHook({});
        return;
    }
    BoxRecorder *to = recorders().constLast();
    // The hook keeps a plain pointer to the recorder, so it must be replaced when that recorder
    // goes; the destructor takes itself off the list and hooks again.
    errorbox::setHook([to](errorbox::Kind kind, const QString &title, const QString &text) {
        to->boxes.append({kind, title, text});
    });
}
} // namespace

BoxRecorder::BoxRecorder()
{
    claim();
}

BoxRecorder::~BoxRecorder()
{
    recorders().removeAll(this);
    hookTheNewest();
}

void BoxRecorder::claim()
{
    // Removed first so that a recorder is listed once: with A and B alive, a claim by A turns [A,
    // B] into [B, A], and B gets the boxes again when A goes.
    recorders().removeAll(this);
    recorders().append(this);
    hookTheNewest();
}

QStringList BoxRecorder::texts() const
{
    QStringList out;
    for (const Box &b : boxes)
        out << b.text;
    return out;
}

namespace {
// Counts the fixtures of this process: the second one in process 4711 uses the account
// "korvane-tests-4711-2".
int g_fixtures = 0;
}

FormFixture::FormFixture()
    // An entry of its own: test programs run side by side in one keyring.
    : m_account(QStringLiteral("korvane-tests-%1-%2").arg(QCoreApplication::applicationPid()).arg(++g_fixtures))
{
    recreate();
}

FormFixture::~FormFixture()
{
    destroy();
}

QString FormFixture::iniPath() const
{
    return m_dir.filePath(QStringLiteral("KorvaneCon.ini"));
}

bool FormFixture::clickConnect(quint16 port, const QString &host)
{
    m_form->Server->setText(host);
    m_form->Port->setText(QString::number(port));
    QTest::mouseClick(m_form->Connect, Qt::LeftButton);
    // The attempt runs in the background, once the password lookup has answered; its outcome is a log
    // line or a box.
    runUntil([this] { return m_form->passwordLookupAnswered() && !m_form->Telnet->connecting(); }, 15000);
    if (!recorder.boxes.isEmpty())
        qWarning("connect showed: %s", qPrintable(recorder.texts().join(u'|')));
    // Boxes recorded before this attempt count as well, since nothing here clears them; a test
    // that expected one has to clear the list before it connects again.
    return recorder.boxes.isEmpty() && m_form->IsConnected();
}

void FormFixture::destroy()
{
    m_form.reset();
}

bool FormFixture::restartWith(const QByteArray &settings)
{
    destroy();   // first: ending a run writes the settings file
    QFile ini(iniPath());
    if (!ini.open(QIODevice::WriteOnly) || ini.write(settings) != settings.size())
        return false;
    // Closing writes out what QFile still buffers, before the new window reads the file.
    ini.close();
    recreate();
    return true;
}

void FormFixture::recreate()
{
    // The old window has to be gone before the next is built: assigning over it would construct
    // the new one first, which would then read the settings before the old one had written them.
    m_form.reset();
    recorder.claim();   // this run's boxes, whatever other windows a test holds
    m_form = std::make_unique<TForm1>(TForm1Options{iniPath(), m_account});
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        qWarning("window not exposed");
    // The window is up before the credential storage answers; tests start from a settled window.
    if (!runUntil([this] { return m_form->passwordLookupAnswered(); }, 10000))
        qWarning("the password lookup did not answer");
}

FakeConsole::FakeConsole()
{
    // Port 0 lets the system pick a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_client = m_server.nextPendingConnection();
        ++m_connections;
        // The bytes of successive connections run together in `received`; a test that wants only
        // the new ones clears it.
        connect(m_client, &QTcpSocket::readyRead, this, [this] { received += m_client->readAll(); });
    });
}

bool FakeConsole::waitForClient(int ms)
{
    // Compares counts, since a pointer could not tell a reconnect from the connection already
    // returned: after the first, both counts are 1, and the next one makes it 2 > 1. If two arrive
    // between calls, both count as seen and the later one is the client.
    if (!QTest::qWaitFor([this] { return m_connections > m_seen && !m_client.isNull(); }, ms))
        return false;
    m_seen = m_connections;
    return true;
}

bool FakeConsole::waitForReceived(qsizetype bytes, int ms)
{
    // The size is the total in `received`, not what arrives after the call: with 10 bytes there
    // already, waiting for 10 returns at once.
    return QTest::qWaitFor([this, bytes] { return received.size() >= bytes; }, ms);
}

void FakeConsole::send(const QByteArray &bytes)
{
    // Needs a client, so waitForClient() must have succeeded before.
    m_client->write(bytes);
    m_client->flush();
}

void FakeConsole::closeClient()
{
    m_client->disconnectFromHost();
}

void FakeConsole::resetClient()
{
    m_client->abort();
}

ConsoleSim::ConsoleSim(const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The default port comes first, so that a "--port" among the arguments, as ReturningSim passes
    // on a restart, stands after it.
    m_process.start(consoleSimPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(5000))
        return;
    // The first line names the port: "listening 127.0.0.1:PORT".
    QByteArray first;
    // The line may arrive in pieces. The loop also ends when nothing comes for five seconds or the
    // process exits.
    while (!first.contains('\n') && m_process.waitForReadyRead(5000))
        first += m_process.readAllStandardOutput();
    const QByteArray line = first.left(first.indexOf('\n')).trimmed();
    m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

ConsoleSim::~ConsoleSim()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asked to end first, and killed only if it has not done so after three seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

ReturningSim::ReturningSim(QStringList arguments) : m_arguments(std::move(arguments))
{
    start();
}

bool ReturningSim::start()
{
    QStringList args = m_arguments + QStringList{QStringLiteral("--record"), m_dir.filePath(QStringLiteral("record"))};
    if (m_port)
        args << QStringLiteral("--port") << QString::number(m_port);
    // The new simulator starts before the old object is destroyed, so coming back on the same port
    // needs kill() first.
    m_sim = std::make_unique<ConsoleSim>(args);
    m_port = m_sim->port();
    return m_sim->started();
}

void ReturningSim::kill()
{
    m_sim->process().kill();
    // Waits until the process is really gone, so that its port is free for start().
    m_sim->process().waitForFinished(5000);
}

// A stopped process keeps its sockets: the kernel goes on taking bytes until the buffers are full,
// but no answer comes.
void ReturningSim::pause(bool paused)
{
    ::kill(pid_t(m_sim->process().processId()), paused ? SIGSTOP : SIGCONT);
}

QByteArray ReturningSim::received() const
{
    return fileBytes(m_dir.filePath(QStringLiteral("record")));
}

Heartbeat::Heartbeat(std::function<bool()> pending) : m_pending(std::move(pending))
{
    m_clock.start();
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.elapsed();
        // Beats at 10, 20 and 320 ms make the longest gap 300. A gap still running is not counted
        // until the beat that ends it.
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        if (m_pending && m_pending())
            ++m_beatsWhilePending;
    });
    m_timer.start(10);
}

TPasswordBar *waitForPasswordBar(TForm1 &form, int ms)
{
    runUntil([&form] { return form.passwordBar() != nullptr; }, ms);
    return form.passwordBar();
}

void typePassword(TPasswordBar *bar, const QString &text)
{
    // The character travels as the event's text with no key code, so characters that have no key
    // of their own can be typed too.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, bar->field(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(bar->field(), Qt::Key_Return);
}

bool runUntil(const std::function<bool()> &condition, int ms)
{
    // A condition that already holds returns without turning the event loop, so events still
    // queued stay undelivered.
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The condition is called over and over, and once more after the loop, so it must not
        // change what it tests.
        if (condition() || clock.elapsed() > ms)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    // Asked again rather than remembered, so a condition met just as the time ran out still
    // counts.
    return condition();
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = status.readAll().split(' ');
    // The second field of statm is the resident size in pages, taken here as 4096 bytes each: 2500
    // pages give 10,240,000.
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : -1;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ');
}

QStringList unstamped(const QStringList &lines)
{
    // Matches at the start of a line only, with ", " or " - " between date and time. What follows
    // the seconds stays, a space included: "05.03.2024 - 10:20:30 text" becomes " text".
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}(, | - )\\d\\d.\\d\\d.\\d\\d"));
    QStringList out;
    for (QString line : lines)
        out << line.remove(stamp);
    return out;
}

QStringList blockTexts(const TMemo *memo)
{
    QStringList out;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    // Drops one empty block at most: "a" and a line end give just "a", while a blank line before
    // the last line end is kept.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

QStringList logLines(TForm1 &form)
{
    // An empty log splits into one empty string, so there is an element to remove even then.
    QStringList lines = form.Info->toPlainText().split(u'\n');
    lines.removeLast();   // after the last line end
    return unstamped(lines);
}

QStringList logLines(FormFixture &f)
{
    return logLines(f.form());
}

QByteArray transcriptBytes(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^KorvaneCon-(\\d{4}-\\d\\d-\\d\\d)(?:\\.(\\d+))?\\.log$"));
    const QDir logs(folder + QStringLiteral("/logs"));
    struct File
    {
        QString day;
        qint64 part;   // the day's own file, the newest, last
        QString path;
    };
    QList<File> files;
    for (const QString &entry : logs.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(entry);
        // The part is compared as a number, so that 10 sorts after 2; a day's file without a part
        // gets the largest value.
        if (m.hasMatch())
            files.append({m.captured(1), m.captured(2).isEmpty() ? std::numeric_limits<qint64>::max() : m.captured(2).toLongLong(),
                          logs.filePath(entry)});
    }
    // Days in year-month-day form sort correctly as text. For one day the order is ".1.log",
    // ".2.log", then the plain ".log".
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) {
        return std::tie(a.day, a.part) < std::tie(b.day, b.part);
    });
    QByteArray all;
    for (const File &file : files)
        all += fileBytes(file.path);
    return all;
}

QStringList passwordTraces(FormFixture &f, const QStringList &forms)
{
    QStringList traces;
    const auto look = [&](const QString &place, const QString &text) {
        // Every text contains the empty string, so an empty form would be reported everywhere.
        for (const QString &form : forms)
            if (!form.isEmpty() && text.contains(form))
                traces << place + QStringLiteral(": ") + form;
    };
    for (const TMemo *memo : {f->Info, f->Output, f->UserChat, f->TChat})
        look(memo->objectName(), memo->toPlainText());
    look(QStringLiteral("Status"), f->Status->panelText());
    for (const QLineEdit *edit : f->findChildren<QLineEdit *>())
        if (edit != f->Pass)
            look(edit->objectName(), edit->text());
    const QString folder = QFileInfo(f.iniPath()).absolutePath();
    // The widgets must all have been read by now: from here on the fixture has no window.
    f.destroy();
    look(QStringLiteral("settings file"), QString::fromUtf8(fileBytes(f.iniPath())));
    look(QStringLiteral("transcript"), QString::fromUtf8(transcriptBytes(folder)));
    return traces;
}

QString consoleSimPath()
{
#ifdef KORVANE_CONSOLE_SIM
    return QStringLiteral(KORVANE_CONSOLE_SIM);
#else
    // An empty program name cannot be started, so a ConsoleSim made with it reports started()
    // false.
    return QString();
#endif
}

RawListener::RawListener(Mode mode)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mode == NeverReads) {
        // Set before listening, so that the accepted side inherits it and offers a small window.
        const int size = 2048;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // On Linux a backlog of 0 still leaves room for one finished connection, which is why a single
    // filler is enough. The port in the cleared address is 0, so the system chooses one and
    // getsockname() tells which.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(m_fd, mode == NeverAnswers ? 0 : 8) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        qWarning("RawListener: %s", std::strerror(errno));
        return;
    }
    m_port = ntohs(sa.sin_port);
    if (mode == NeverAnswers) {
        // This blocking connect returns although nobody accepts, because the kernel completes the
        // handshake itself. The socket stays open so that its place in the queue stays taken.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
}

RawListener::~RawListener()
{
    for (int fd : {m_filler, m_fd})
        if (fd >= 0)
            ::close(fd);
}

bool RawListener::acceptAndClose(int ms)
{
    // Polled first because accept() on this blocking socket would wait without limit.
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, ms) != 1)
        return false;
    const int fd = ::accept(m_fd, nullptr, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ClosedPort::ClosedPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), len) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        qWarning("ClosedPort: %s", std::strerror(errno));
        return;
    }
    // Stays 0 if binding failed, which callers see only in the port and the warning.
    m_port = ntohs(sa.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void runInChild(const char *function, const QMap<QString, QString> &env)
{
    QProcess child;
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        all.insert(it.key(), it.value());
    child.setProcessEnvironment(all);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test runs just the function named on the command line, so the name must be that of a test
    // function in this program.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    const bool finished = child.waitForFinished(180000);
    if (!finished)
        child.kill();
    const QByteArray output = child.readAll();
    // QSKIP and QVERIFY2 return from this function only; statements after the call in the test
    // still run, so the call belongs last there.
    if (output.contains("SKIP   : "))
        QSKIP(output.constData());
    QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // A zero exit code is not enough, as initTestCase() prints a PASS line too; the function's own
    // name has to appear as well.
    QVERIFY2(output.contains("PASS   : ") && output.contains("::" + QByteArray(function) + "()"), output.constData());
}
