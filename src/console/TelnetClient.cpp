#include "console/TelnetClient.h"

#include "common/KError.h"
#include "console/TextCodec.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <netdb.h>
#include <netinet/in.h>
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

} // namespace

// One connection attempt: first the lookup, then the non-blocking connect.
struct TTelnetClient::Attempt
{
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
    closeSocket();
}

void TTelnetClient::setTerminal(const QString &terminal)
{
    m_protocol = telnet::Protocol(terminal.toStdString());
}

void TTelnetClient::connectToServer()
{
    if (connected())
        throw KError(QStringLiteral("Verbindung besteht bereits."), "EIdAlreadyConnected");
    if (m_host.isEmpty() || m_port == 0)
        throw KError(QString(), "EIdException");

    // A connection the server ended unnoticed is reported before the new attempt begins.
    if (m_socket)
        endReception();
    m_attempt.reset();
    m_attempt = std::make_unique<Attempt>();
    const uint64_t generation = ++m_generation;

    in_addr address{};
    if (addressWithoutLookup(m_host, address)) {
        startTcp(address);
        return;
    }
    const QByteArray name = m_host.toUtf8();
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
    try {
        std::thread([relay, resolver = m_resolver, name, generation] {
            in_addr found{};
            const bool ok = resolver(name, found);
            std::lock_guard lock(relay->mutex);
            if (TTelnetClient *client = relay->client) {
                QMetaObject::invokeMethod(
                    client, [client, generation, ok, found] { client->lookupDone(generation, ok, found); },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error &) {
        failAttempt(hostNotFound());
    }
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
    sa.sin_port = htons(m_port);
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
    m_socket = socket;
    m_fd = fd;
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

TTelnetClient::Peek TTelnetClient::peek() const
{
    if (!m_socket)
        return Peek::Closed;
    if (m_socket->bytesAvailable() > 0)
        return Peek::Data;
    // Once the socket has seen the close it has also given up its descriptor.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_fd < 0)
        return Peek::Closed;
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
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

void TTelnetClient::receiveOnce()
{
    m_scheduled = false;
    // A nested event loop inside a handler (an error box) must not start a second delivery.
    if (m_stopped || !m_socket || m_delivering)
        return;

    char buffer[kMaxReceive];
    const qint64 n = m_socket->read(buffer, kMaxReceive);
    if (n > 0) {
        m_delivering = true;
        Delivery delivery(*this);
        try {
            m_protocol.receive(std::string_view(buffer, size_t(n)), delivery);
        } catch (...) {
            m_delivering = false;
            endReception();
            return;
        }
        m_delivering = false;
    }
    if (!m_socket)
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
    closeSocket();
    if (!m_stopped && onClosed)
        onClosed();
}

void TTelnetClient::sendTimedOut()
{
    if (!m_socket || m_socket->bytesToWrite() == 0)
        return;
    const KError error = socketErrorFromErrno(ETIMEDOUT);
    // What the server would not take is given up; the connection is of no use any more.
    m_socket->abort();
    if (!m_stopped && onSendFailed)
        onSendFailed(error);
    endReception();
}

void TTelnetClient::disconnectQuietly()
{
    closeSocket();
}

void TTelnetClient::closeSocket()
{
    if (m_sendTimer)
        m_sendTimer->stop();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_fd = -1;
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Hands over what still waits to be sent, then closes in an orderly way.
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    }
    socket->close();
    socket->deleteLater();
}

void TTelnetClient::stopDelivery()
{
    m_stopped = true;
}

void TTelnetClient::writeRaw(const char *bytes, size_t length)
{
    if (!m_socket || m_fd < 0)
        return;
    // Once bytes wait in the socket's buffer, the rest queues behind them to keep their order.
    if (m_socket->bytesToWrite() == 0) {
        // Straight to the kernel: the telnet layer keeps no send buffer of its own.
        while (length > 0) {
            const ssize_t sent = ::send(m_fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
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
            return;
    }
    // The kernel has no room: the server has stopped reading for now. The socket sends the rest when
    // it can; if the server takes nothing for too long, the send fails then.
    m_socket->write(bytes, qint64(length));
    if (!m_sendTimer->isActive())
        m_sendTimer->start();
}

void TTelnetClient::sendText(const QString &text)
{
    // One look at the socket for the whole text: asking it again for every character of a long chat
    // line costs a system call each and holds the window, and the kernel takes the text whole.
    if (text.isEmpty() || !connected())
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        throw KError(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."), "EIdConnClosedGracefully");
    const std::string bytes = textcodec::wireBytes(text, m_protocol.peerFlag(), m_decoder.encoding());
    writeRaw(bytes.data(), bytes.size());
}
