#pragma once

#include "common/KError.h"
#include "console/TelnetProtocol.h"
#include "console/TextCodec.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include <netinet/in.h>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

// The telnet client `Telnet`: one TCP connection over IPv4 to the game server's console.
// Nothing here waits on the network: the name lookup runs on a worker thread, the connect is
// non-blocking, and each is bounded in time. Received data is handled on the window's thread, one
// socket receive (at most 32768 bytes) per turn of the event loop, so the window keeps painting and
// the timers keep ticking under a flood. Sending goes to the socket character by character at once.
class TTelnetClient : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxReceive = 32768;
    // What may wait in the socket for a server that reads slowly. A server that asks for options
    // without end and takes the answers slowly would otherwise grow it without bound.
    static constexpr qint64 kMaxPendingSend = 4 * 1024 * 1024;
    // How long the end of the tool gives the server to take what still waits to be sent.
    static constexpr int kEndWaitMs = 2000;

    struct Timeouts
    {
        int lookupMs = 10000;    // a name not resolved by then is "not found"
        int connectMs = 10000;   // a server that does not answer by then has timed out
        int sendMs = 30000;      // a server that takes no byte for this long has timed out
    };

    // Looks up an IPv4 address for a host name; runs on a worker thread and may block.
    using Resolver = std::function<bool(const QByteArray &name, in_addr &address)>;

    explicit TTelnetClient(QObject *parent = nullptr);
    ~TTelnetClient() override;   // stops reception and closes the connection in an orderly way

    void setTerminal(const QString &terminal);
    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    // How text goes out and received bytes come in; ASCII unless the settings ask for UTF-8.
    void setEncoding(textcodec::Encoding encoding) { m_decoder.setEncoding(encoding); }

    // Starts a connection attempt. Raises at once "Verbindung besteht bereits." while connected and
    // an empty message for an empty host or port 0, and then changes nothing; otherwise the outcome
    // comes later, never inside this call, through onConnected or onConnectFailed ("Socket-Fehler # …").
    void connectToServer(const QString &host, uint16_t port);
    bool connecting() const { return m_attempt != nullptr; }

    // A close the event loop has not seen yet, with nothing left to deliver, is reported now
    // (onClosed), so that what follows comes after it.
    void noticeClose();

    // Tells the connections apart: changes each time a connection opens.
    uint64_t connectionId() const { return m_connectionId; }

    // True while the socket is open, and while received data still waits to be delivered after the
    // server closed. Asks the socket itself, so a close that the event loop has not seen yet counts.
    bool connected() const;

    bool peerFlag() const { return m_protocol.peerFlag(); }

    // Received bytes wait to be delivered, in the socket or in the kernel.
    bool dataWaiting() const;

    // Sends the text by the console's encoding and line-end rule, handed to the kernel at once;
    // nothing is sent when the connection is no longer open. What the kernel cannot take at once
    // waits in the socket's own buffer, so the window never waits for the server. Returns false when
    // the text was not handed to the connection: none is open, or its sends have been given up.
    bool sendText(const QString &text);
    // What one send puts on the wire: `text` up to and with its first line end. Every caller sends
    // one line; a line break inside it (a paste, a stored value) never becomes a second command.
    static QString firstLine(const QString &text);
    // `text` up to its first CR or LF: what of a line meant to go out as one can go out.
    static QString beforeLineEnd(const QString &text);

    // Closes the connection without reporting it as ended by the server, or gives up the attempt
    // under way without reporting its outcome.
    void disconnectQuietly();

    // Closes the connection in order once what waits to be sent is out, without waiting here; the
    // end is reported as a close (onClosed). A server that takes nothing is given up as any send is.
    void closeAfterSending();

    // Shutdown: nothing received from now on is handled, and nothing is reported.
    void stopDelivery();

    // The data-available event, one decoded chunk at a time. An error it raises is not shown; it
    // ends reception on this connection.
    std::function<void(const QString &chunk)> onDataAvailable;
    // The outcome of connectToServer.
    std::function<void()> onConnected;
    std::function<void(const KError &error)> onConnectFailed;
    // Bytes waiting to be sent found no room for Timeouts::sendMs, or more than kMaxPendingSend
    // waited; the connection is closed next, unless a newer one is open by the time this returns.
    std::function<void(const KError &error)> onSendFailed;
    // An open connection has ended by the server, the network or a failed reception, after
    // everything received on it has been delivered. Once per connection.
    std::function<void()> onClosed;

private:
    class Delivery;
    struct Attempt;

    // What the socket and the kernel say without taking anything.
    enum class Peek { Data, Quiet, Closed };
    Peek peek() const;

    void beginAttempt(uint64_t generation);
    void lookupDone(uint64_t generation, bool found, in_addr address);
    void startTcp(in_addr address);
    void tcpReady();
    void attemptTimedOut();
    void finishAttempt(int fd);
    void failAttempt(const KError &error);
    void cancelAttempt();

    void scheduleReceive();
    void receiveOnce();
    void endReception();
    void sendTimedOut();
    void sendFailed(const KError &error);
    // The socket's descriptor while the socket is connected and still holds it; -1 otherwise.
    int liveFd() const;
    bool writeRaw(const char *bytes, size_t length);
    // Orderly: what waits to be sent is handed over first, within kEndWaitMs.
    void closeSocket(bool orderly);

    Timeouts m_timeouts;
    Resolver m_resolver;
    telnet::Protocol m_protocol;
    textcodec::Decoder m_decoder;   // a character cut across receives is kept whole

    std::unique_ptr<Attempt> m_attempt;
    uint64_t m_generation = 0;
    uint64_t m_connectionId = 0;

    QTcpSocket *m_socket = nullptr;
    QTimer *m_sendTimer = nullptr;
    int m_fd = -1;
    bool m_scheduled = false;
    bool m_delivering = false;
    bool m_sendGivenUp = false;   // the connection is being closed for a failed send
    bool m_stopped = false;
};
