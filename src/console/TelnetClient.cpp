#include "console/TelnetClient.h"

#include "common/KError.h"
#include "console/TextCodec.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Operators know the console's errors by their documented numbers and texts.
KError socketError(int code, const QString &text)
{
    return KError(QStringLiteral("Socket-Fehler # %1%2\r\n").arg(code).arg(text), "EIdSocketError");
}

KError socketErrorFromErrno(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return socketError(10061, QStringLiteral("Verbindung abgelehnt."));
    case ETIMEDOUT:
        return socketError(10060, QStringLiteral("Zeitüberschreitung bei Verbindung."));
    case EHOSTUNREACH:
        return socketError(10065, QStringLiteral("Keine Route zum Host."));
    case ENETUNREACH:
        return socketError(10051, QStringLiteral("Netzwerk ist nicht erreichbar."));
    case ECONNRESET:
    case EPIPE:
        return socketError(10054, QStringLiteral("Die Verbindung wurde von Peer zurückgesetzt."));
    default:
        return socketError(err, QString::fromLocal8Bit(std::strerror(err)));
    }
}

KError hostNotFound()
{
    return socketError(11001, QStringLiteral("Host nicht gefunden."));
}

// Four dot-separated decimal numbers 0…255 are an address; nothing else is.
bool parseDottedQuad(const QString &host, in_addr &out)
{
    static const QRegularExpression quad(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const auto m = quad.match(host);
    if (!m.hasMatch())
        return false;
    uint32_t value = 0;
    for (int i = 1; i <= 4; ++i) {
        const int part = m.captured(i).toInt();
        if (part > 255)
            return false;
        value = (value << 8) | uint32_t(part);
    }
    out.s_addr = htonl(value);
    return true;
}

// "LOCALHOST" and dotted quads need no lookup.
bool addressWithoutLookup(const QString &host, in_addr &addr)
{
    if (host.compare(QStringLiteral("LOCALHOST"), Qt::CaseInsensitive) == 0) {
        addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    return parseDottedQuad(host, addr);
}

bool systemResolve(const QByteArray &name, in_addr &addr)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// A lookup cannot be cancelled; one that outlives its attempt, or the client, reports to nobody.
struct LookupRelay
{
    std::mutex mutex;
    TTelnetClient *client = nullptr;
};

struct LookupJob
{
    std::shared_ptr<LookupRelay> relay;
    TTelnetClient::Resolver resolver;
    QByteArray name;
    // Hands the answer to the client's thread.
    std::function<void(TTelnetClient *client, bool found, in_addr address)> post;
};

// Once the process has begun to end, a lookup that comes back runs nothing more of ours: the
// objects it would touch or destroy may be gone by then. Never destroyed, so usable to the last.
std::mutex &endingMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}
bool g_ending = false;   // guarded by endingMutex()

void markEnding()
{
    std::lock_guard lock(endingMutex());
    g_ending = true;
}

// Called before the first lookup: the application object's end, or exit() without one, marks it.
void watchForTheEnd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qAddPostRoutine(markEnding);
        std::atexit(markEnding);
    });
}

void runLookup(std::unique_ptr<LookupJob> job)
{
    in_addr found{};
    const bool ok = job->resolver(job->name, found);
    std::unique_lock ending(endingMutex());
    if (g_ending) {
        ending.unlock();
        // Nothing of ours runs from here on; the process is gone soon. Every signal is blocked here.
        for (;;)
            ::pause();
    }
    {
        std::lock_guard lock(job->relay->mutex);
        if (TTelnetClient *client = job->relay->client)
            job->post(client, ok, found);
    }
    job.reset();   // still under the lock, so the end waits for it
}

// The lookup's thread takes no signal: they are the window thread's to handle.
bool startLookupThread(std::unique_ptr<LookupJob> job)
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        std::thread(runLookup, std::move(job)).detach();
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace

// One connection attempt: first the lookup, then the non-blocking connect.
struct TTelnetClient::Attempt
{
    QString host;
    uint16_t port = 0;
    std::shared_ptr<LookupRelay> relay;
    QTimer *deadline = nullptr;
    QSocketNotifier *writable = nullptr;
    int fd = -1;

    ~Attempt()
    {
        if (relay) {
            std::lock_guard lock(relay->mutex);
            relay->client = nullptr;
        }
        delete writable;
        delete deadline;
        if (fd >= 0)
            ::close(fd);
    }
};

// Hands the protocol's output to the socket and the window.
class TTelnetClient::Delivery : public telnet::Sink
{
public:
    explicit Delivery(TTelnetClient &client) : m_client(client) {}
    void answer(std::string_view bytes) override { m_client.writeRaw(bytes.data(), bytes.size()); }
    void chunk(std::string_view data) override
    {
        if (m_client.m_stopped || !m_client.onDataAvailable)
            return;
        // In UTF-8 a receive may end inside a character and hold nothing whole yet.
        const QString text = m_client.m_decoder.decode(data);
        if (!text.isEmpty())
            m_client.onDataAvailable(text);
    }

private:
    TTelnetClient &m_client;
};

TTelnetClient::TTelnetClient(QObject *parent) : QObject(parent), m_resolver(systemResolve) {}

TTelnetClient::~TTelnetClient()
{
    stopDelivery();
    m_attempt.reset();
    closeSocket(true);
}

void TTelnetClient::setTerminal(const QString &terminal)
{
    m_protocol = telnet::Protocol(terminal.toStdString());
}

void TTelnetClient::connectToServer(const QString &host, uint16_t port)
{
    noticeClose();
    if (connected())
        throw KError(QStringLiteral("Verbindung besteht bereits."), "EIdAlreadyConnected");
    if (host.isEmpty() || port == 0)
        throw KError(QString(), "EIdException");

    m_attempt.reset();
    m_attempt = std::make_unique<Attempt>();
    m_attempt->host = host;
    m_attempt->port = port;
    const uint64_t generation = ++m_generation;
    // The caller finishes what it does about this attempt before it hears how it went.
    QMetaObject::invokeMethod(this, [this, generation] { beginAttempt(generation); }, Qt::QueuedConnection);
}

void TTelnetClient::beginAttempt(uint64_t generation)
{
    if (!m_attempt || generation != m_generation)
        return;
    in_addr address{};
    if (addressWithoutLookup(m_attempt->host, address)) {
        startTcp(address);
        return;
    }
    const QByteArray name = m_attempt->host.toUtf8();
    if (name.contains('\0')) {
        failAttempt(hostNotFound());
        return;
    }
    auto relay = std::make_shared<LookupRelay>();
    relay->client = this;
    m_attempt->relay = relay;
    m_attempt->deadline = new QTimer(this);
    m_attempt->deadline->setSingleShot(true);
    connect(m_attempt->deadline, &QTimer::timeout, this, [this] { failAttempt(hostNotFound()); });
    m_attempt->deadline->start(m_timeouts.lookupMs);
    watchForTheEnd();
    auto post = [generation](TTelnetClient *client, bool found, in_addr address) {
        QMetaObject::invokeMethod(
            client, [client, generation, found, address] { client->lookupDone(generation, found, address); },
            Qt::QueuedConnection);
    };
    if (!startLookupThread(std::make_unique<LookupJob>(LookupJob{relay, m_resolver, name, std::move(post)})))
        failAttempt(hostNotFound());
}

void TTelnetClient::lookupDone(uint64_t generation, bool found, in_addr address)
{
    if (!m_attempt || generation != m_generation)
        return;
    if (!found) {
        failAttempt(hostNotFound());
        return;
    }
    delete std::exchange(m_attempt->deadline, nullptr);
    startTcp(address);
}

void TTelnetClient::startTcp(in_addr address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failAttempt(socketErrorFromErrno(errno));
        return;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_attempt->port);
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) {
        finishAttempt(fd);
        return;
    }
    const int err = errno;
    if (err != EINPROGRESS && err != EINTR) {
        ::close(fd);
        failAttempt(socketErrorFromErrno(err));
        return;
    }
    m_attempt->fd = fd;
    m_attempt->writable = new QSocketNotifier(fd, QSocketNotifier::Write);
    connect(m_attempt->writable, &QSocketNotifier::activated, this, &TTelnetClient::tcpReady);
    m_attempt->deadline = new QTimer(this);
    m_attempt->deadline->setSingleShot(true);
    connect(m_attempt->deadline, &QTimer::timeout, this, &TTelnetClient::attemptTimedOut);
    m_attempt->deadline->start(m_timeouts.connectMs);
}

void TTelnetClient::tcpReady()
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_attempt->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
    if (err == EINPROGRESS || err == EALREADY)
        return;
    if (err != 0) {
        failAttempt(socketErrorFromErrno(err));
        return;
    }
    finishAttempt(std::exchange(m_attempt->fd, -1));
}

void TTelnetClient::attemptTimedOut()
{
    failAttempt(socketErrorFromErrno(ETIMEDOUT));
}

void TTelnetClient::finishAttempt(int fd)
{
    cancelAttempt();
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete socket;
        ::close(fd);
        if (onConnectFailed)
            onConnectFailed(socketErrorFromErrno(EBADF));
        return;
    }
    // Take no more from the kernel than a few receives ahead: a flooding server is slowed by TCP
    // instead of filling our memory.
    socket->setReadBufferSize(4 * kMaxReceive);
    // A server whose machine went away sends nothing, not even a close: TCP asks after a minute of
    // quiet and gives the connection up when four probes 15 s apart go unanswered.
    const int on = 1, idle = 60, interval = 15, probes = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    m_socket = socket;
    m_fd = fd;
    ++m_connectionId;
    m_sendGivenUp = false;
    m_protocol.reset();
    m_decoder.reset();
    connect(socket, &QTcpSocket::readyRead, this, &TTelnetClient::scheduleReceive);
    connect(socket, &QTcpSocket::disconnected, this, &TTelnetClient::scheduleReceive);
    connect(socket, &QTcpSocket::errorOccurred, this, &TTelnetClient::scheduleReceive);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        // The server takes bytes again: its time to take the rest starts over.
        if (m_socket && m_socket->bytesToWrite() > 0)
            m_sendTimer->start();
        else
            m_sendTimer->stop();
    });
    if (!m_sendTimer) {
        m_sendTimer = new QTimer(this);
        m_sendTimer->setSingleShot(true);
        connect(m_sendTimer, &QTimer::timeout, this, &TTelnetClient::sendTimedOut);
    }
    m_sendTimer->setInterval(m_timeouts.sendMs);
    if (socket->bytesAvailable() > 0)
        scheduleReceive();
    if (onConnected)
        onConnected();
}

void TTelnetClient::failAttempt(const KError &error)
{
    cancelAttempt();
    if (onConnectFailed)
        onConnectFailed(error);
}

void TTelnetClient::cancelAttempt()
{
    ++m_generation;
    m_attempt.reset();
}

int TTelnetClient::liveFd() const
{
    // Once the socket has seen the close it has given its descriptor up, and the number may belong
    // to another file or socket by now.
    if (!m_socket || m_fd < 0 || m_socket->state() != QAbstractSocket::ConnectedState
        || m_socket->socketDescriptor() != m_fd)
        return -1;
    return m_fd;
}

TTelnetClient::Peek TTelnetClient::peek() const
{
    if (!m_socket)
        return Peek::Closed;
    if (m_socket->bytesAvailable() > 0)
        return Peek::Data;
    const int fd = liveFd();
    if (fd < 0)
        return Peek::Closed;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Peek::Data;     // perhaps before a close
    if (n == 0)
        return Peek::Closed;   // closed by the server, nothing left to deliver
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Peek::Quiet : Peek::Closed;
}

bool TTelnetClient::connected() const
{
    return peek() != Peek::Closed;
}

bool TTelnetClient::dataWaiting() const
{
    return peek() == Peek::Data;
}

void TTelnetClient::scheduleReceive()
{
    if (m_scheduled || m_stopped)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &TTelnetClient::receiveOnce, Qt::QueuedConnection);
}

void TTelnetClient::noticeClose()
{
    if (m_socket && !m_delivering && peek() == Peek::Closed)
        endReception();
}

void TTelnetClient::receiveOnce()
{
    m_scheduled = false;
    // A nested event loop inside a handler (an error box) must not start a second delivery.
    if (m_stopped || !m_socket || m_delivering)
        return;

    const uint64_t connection = m_connectionId;
    char buffer[kMaxReceive];
    const qint64 n = m_socket->isReadable() ? m_socket->read(buffer, kMaxReceive) : 0;
    if (n > 0) {
        m_delivering = true;
        Delivery delivery(*this);
        try {
            m_protocol.receive(std::string_view(buffer, size_t(n)), delivery);
        } catch (...) {
            m_delivering = false;
            if (connection == m_connectionId)
                endReception();
            return;
        }
        m_delivering = false;
    }
    if (!m_socket || connection != m_connectionId)
        return;
    if (m_socket->bytesAvailable() > 0)
        scheduleReceive();
    else if (m_socket->state() != QAbstractSocket::ConnectedState)
        endReception();
}

void TTelnetClient::endReception()
{
    if (!m_socket)
        return;
    // A character the server's last bytes left unfinished shows as such, before the close is told.
    const QString rest = m_decoder.finish();
    if (!rest.isEmpty() && !m_stopped && onDataAvailable) {
        try {
            onDataAvailable(rest);
        } catch (...) {
            // Reception is ending anyway.
        }
    }
    closeSocket(false);
    if (!m_stopped && onClosed)
        onClosed();
}

void TTelnetClient::sendTimedOut()
{
    if (!m_socket || m_socket->bytesToWrite() == 0)
        return;
    sendFailed(socketErrorFromErrno(ETIMEDOUT));
}

void TTelnetClient::sendFailed(const KError &error)
{
    if (!m_socket)
        return;
    const uint64_t connection = m_connectionId;
    // What the server would not take is given up; the connection is of no use any more.
    m_socket->abort();
    if (!m_stopped && onSendFailed)
        onSendFailed(error);
    // The box runs the event loop: by now the close may have been handled, and a new connection
    // may be open that this failure has nothing to do with.
    if (connection == m_connectionId)
        endReception();
}

void TTelnetClient::disconnectQuietly()
{
    cancelAttempt();
    closeSocket(false);
}

void TTelnetClient::closeAfterSending()
{
    cancelAttempt();
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}

void TTelnetClient::closeSocket(bool orderly)
{
    if (m_sendTimer)
        m_sendTimer->stop();
    if (!m_socket)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    m_fd = -1;
    socket->disconnect(this);
    if (orderly && socket->state() == QAbstractSocket::ConnectedState) {
        // Hands over what still waits to be sent, then closes in an orderly way; a server that takes
        // nothing does not hold the end of the tool.
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(kEndWaitMs);
    }
    // During the run the connection has ended already, or is given up: nothing is waited for.
    socket->abort();
    socket->deleteLater();
}

void TTelnetClient::stopDelivery()
{
    m_stopped = true;
}

bool TTelnetClient::writeRaw(const char *bytes, size_t length)
{
    const int fd = liveFd();
    if (fd < 0 || m_sendGivenUp)
        return false;
    // Once bytes wait in the socket's buffer, the rest queues behind them to keep their order.
    if (m_socket->bytesToWrite() == 0) {
        // Straight to the kernel: the telnet layer keeps no send buffer of its own.
        while (length > 0) {
            const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                bytes += sent;
                length -= size_t(sent);
                continue;
            }
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK)
                break;
            throw socketErrorFromErrno(err);
        }
        if (length == 0)
            return true;
    }
    if (m_socket->bytesToWrite() + qint64(length) > kMaxPendingSend) {
        // The server takes far less than it makes us send. This may run while its data is walked,
        // so the failure is reported once that is over.
        m_sendGivenUp = true;
        QMetaObject::invokeMethod(
            this,
            [this, connection = m_connectionId] {
                if (connection == m_connectionId)
                    sendFailed(socketErrorFromErrno(ETIMEDOUT));
            },
            Qt::QueuedConnection);
        return false;
    }
    // The kernel has no room: the server has stopped reading for now. The socket sends the rest when
    // it can; if the server takes nothing for too long, the send fails then.
    m_socket->write(bytes, qint64(length));
    if (!m_sendTimer->isActive())
        m_sendTimer->start();
    return true;
}

QString TTelnetClient::firstLine(const QString &text)
{
    // The line end is CR LF, LF or CR; a console takes whatever follows it as the next command.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        const qsizetype end = i + (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1);
        if (end == text.size())
            return text;
        // The line ends as the caller ended the text, or else as its first line ended.
        QString ending = text.endsWith(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : text.right(1);
        if (ending != QStringLiteral("\r\n") && ending != QStringLiteral("\n") && ending != QStringLiteral("\r"))
            ending = text.mid(i, end - i);
        return text.left(i) + ending;
    }
    return text;
}

QString TTelnetClient::beforeLineEnd(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\r' || text[i] == u'\n')
            return text.left(i);
    return text;
}

bool TTelnetClient::sendText(const QString &text)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ClosingState)
        return false;   // being closed on purpose: nothing more goes out
    // One look at the socket for the whole text: asking it again for every character of a long chat
    // line costs a system call each and holds the window, and the kernel takes the text whole.
    if (!connected())
        return false;
    if (text.isEmpty())
        return true;
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        throw KError(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."), "EIdConnClosedGracefully");
    const std::string bytes = textcodec::wireBytes(firstLine(text), m_protocol.peerFlag(), m_decoder.encoding());
    return writeRaw(bytes.data(), bytes.size());
}
