#pragma once

#include "console/TelnetProtocol.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;

// The telnet client `Telnet`: one TCP connection over IPv4 to the game server's console.
// Connecting blocks until it succeeds or fails. Received data is handled on the window's thread, one
// socket receive (at most 32768 bytes) per turn of the event loop, so the window keeps painting and
// the timers keep ticking under a flood. Sending goes to the socket character by character at once.
class TTelnetClient : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxReceive = 32768;

    explicit TTelnetClient(QObject *parent = nullptr);
    ~TTelnetClient() override;   // stops reception and closes the connection in an orderly way

    void setHost(const QString &host) { m_host = host; }
    void setPort(uint16_t port) { m_port = port; }
    void setTerminal(const QString &terminal);
    const QString &host() const { return m_host; }
    uint16_t port() const { return m_port; }

    // Raises "Verbindung besteht bereits." while connected, an empty message for an empty host or
    // port 0, and "Socket-Fehler # …" when the lookup or the connect fails.
    void connectToServer();

    // True while the socket is open, and while received data still waits to be delivered after the
    // server closed.
    bool connected() const;

    bool peerFlag() const { return m_protocol.peerFlag(); }

    // Sends the text by the console's encoding and line-end rule. Stops silently at the first
    // character for which the connection is no longer open.
    void sendText(const QString &text);

    // Shutdown: nothing received from now on is handled.
    void stopDelivery();

    // The data-available event, one decoded chunk at a time. An error it raises is not shown; it
    // ends reception on this connection.
    std::function<void(const QString &chunk)> onDataAvailable;

private:
    class Delivery;

    void scheduleReceive();
    void receiveOnce();
    void endReception();
    void writeRaw(const char *bytes, size_t length);
    void closeSocket();

    QString m_host;
    uint16_t m_port = 0;
    telnet::Protocol m_protocol;
    QTcpSocket *m_socket = nullptr;
    int m_fd = -1;
    bool m_scheduled = false;
    bool m_delivering = false;
    bool m_stopped = false;
};
