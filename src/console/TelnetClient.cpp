#include "console/TelnetClient.h"

#include "common/KError.h"
#include "console/TextCodec.h"

#include <QRegularExpression>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long one character may wait for room in the socket before the send counts as timed out.
constexpr int kSendWaitMs = 30000;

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

in_addr resolve(const QString &host)
{
    in_addr addr{};
    if (host.compare(QStringLiteral("LOCALHOST"), Qt::CaseInsensitive) == 0) {
        addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    if (parseDottedQuad(host, addr))
        return addr;
    const QByteArray name = host.toUtf8();
    if (name.contains('\0'))
        throw hostNotFound();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        throw hostNotFound();
    addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

// A blocking connect with the operating system's own time limit.
int connectBlocking(const in_addr &addr, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketErrorFromErrno(errno);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
        return fd;
    int err = errno;
    if (err == EINTR) {
        // The connect goes on in the background; wait for its outcome.
        pollfd pfd{fd, POLLOUT, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0)
            return fd;
    }
    ::close(fd);
    throw socketErrorFromErrno(err);
}

} // namespace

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
        m_client.onDataAvailable(textcodec::decode(data));
    }

private:
    TTelnetClient &m_client;
};

TTelnetClient::TTelnetClient(QObject *parent) : QObject(parent) {}

TTelnetClient::~TTelnetClient()
{
    stopDelivery();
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

    closeSocket();
    const int fd = connectBlocking(resolve(m_host), m_port);

    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete socket;
        ::close(fd);
        throw socketErrorFromErrno(EBADF);
    }
    // Take no more from the kernel than a few receives ahead: a flooding server is slowed by TCP
    // instead of filling our memory.
    socket->setReadBufferSize(4 * kMaxReceive);
    m_socket = socket;
    m_fd = fd;
    m_protocol.reset();
    connect(socket, &QTcpSocket::readyRead, this, &TTelnetClient::scheduleReceive);
    connect(socket, &QTcpSocket::disconnected, this, &TTelnetClient::scheduleReceive);
    connect(socket, &QTcpSocket::errorOccurred, this, &TTelnetClient::scheduleReceive);
    if (socket->bytesAvailable() > 0)
        scheduleReceive();
}

bool TTelnetClient::connected() const
{
    if (!m_socket)
        return false;
    return m_socket->state() == QAbstractSocket::ConnectedState || m_socket->bytesAvailable() > 0;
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
    closeSocket();
}

void TTelnetClient::closeSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_fd = -1;
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState) {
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
    // Straight to the kernel: the telnet layer keeps no send buffer of its own.
    while (length > 0) {
        if (!m_socket || m_fd < 0)
            return;
        const ssize_t sent = ::send(m_fd, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes += sent;
            length -= size_t(sent);
            continue;
        }
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            pollfd pfd{m_fd, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, kSendWaitMs);
            if (ready == 0)
                throw socketErrorFromErrno(ETIMEDOUT);
            continue;
        }
        throw socketErrorFromErrno(err);
    }
}

void TTelnetClient::sendText(const QString &text)
{
    for (const QChar c : text) {
        if (!connected())
            return;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            throw KError(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."), "EIdConnClosedGracefully");
        const char b = textcodec::encodeChar(c);
        if (b == '\r' && !m_protocol.peerFlag()) {
            static const char crlf[2] = {'\r', '\n'};
            writeRaw(crlf, 2);
        } else {
            writeRaw(&b, 1);
        }
    }
}
