#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

class QFile;
class QTcpSocket;
class QTimer;

struct SimOptions
{
    QByteArray password = "korvane";
    bool negotiate = true;
    int infoEveryMs = 0;
    int chatEveryMs = 0;
    qint64 floodMb = 0;
    bool floodImmediately = false;
    bool closeAfterFlood = false;
    QString floodFrom;      // replay this capture as the flood instead of making up lines
    QString hostile;        // empty: behave like a console
    qint64 sizeMb = -1;     // -1: each hostile mode's own size
    int holdMs = 3000;      // how long a hostile connection stays open once its stream is out
    bool terse = false;     // after a login only one greeting line, and nothing more unasked
    bool echo = false;      // send every line received back, as a console in line mode may
    QByteArray prompt = "Enter password:";   // the login prompt, written on its own
    int echoSplitMs = 0;    // the echo of the password in two writes this far apart
    int echoAfter = 0;      // lines the console writes before the echo of the password
    bool echoTrim = false;  // the echo of the password without blanks at either end
    bool askTwice = false;  // the first answer is refused, whatever it is
    bool closeAfterPrompt = false;   // hangs up as soon as the prompt is out
    bool silent = false;    // after a login, not a word
    int playerChurnMs = 0;  // after a login, a player joins or leaves this often; 0: the three stay
    int players = 500;      // with --player-list: this many players online instead
    bool playerList = false;
};

// One client connection: the login dialogue and the console commands, or a flood, or a hostile stream.
class Session : public QObject
{
public:
    Session(QTcpSocket *socket, const SimOptions &options, QFile *record, int id,
            QObject *parent = nullptr);

    std::function<void()> onClosed;

    static bool isHostileMode(const QString &mode);

private:
    enum class Phase : uint8_t { Greeting, Password, LoggedIn, Streaming, Hostile, Closing, Closed };
    enum class In : uint8_t { Data, Iac, Verb, Sb, SbIac };
    using Generator = std::function<QByteArray(qint64 size)>;

    void log(const QString &text) const;

    // Input: telnet commands are taken out, the rest is cut into lines.
    void onReadyRead();
    void consume(const QByteArray &bytes);
    void peerVerb(uint8_t verb, uint8_t option);
    void peerSubnegotiation(const QByteArray &body);
    void lineByte(char c);
    void handleLine(const QByteArray &line);
    void echoPassword(const QByteArray &line);
    void command(const QByteArray &line);

    // Output: steps run one after the other, each a given time after the one before, so that texts
    // a real console writes separately also arrive separately.
    void later(int gapMs, std::function<void()> step);
    void sendLater(int gapMs, const QByteArray &text);
    void runNextStep();
    void write(const QByteArray &bytes);
    QByteArray record(const QByteArray &text) const;

    void greet();
    void prompt();
    void login();
    void startPeriodic();
    void closeGracefully();
    void reset();

    // Streams with backpressure: the generator makes the next piece only when the socket has room.
    void stream(qint64 total, Generator generator, std::function<void()> done);
    void pump();
    qint64 nextPieceSize();

    void startFlood();
    void startHostile();
    qint64 sizeBytes(qint64 defaultMb) const;

    QByteArray floodLine();
    QByteArray infoLine(qint64 uptimeSeconds) const;
    QByteArray chatLine();
    QByteArray playfieldTable() const;
    QByteArray playerTable() const;

    // Who is online on this connection's server.
    struct Online
    {
        int id;
        QByteArray name, faction, playfield;
        int ping;
    };
    void churn();
    void join();
    void leave(size_t index, const QByteArray &why);
    void kick(const QByteArray &arguments);
    QByteArray onlineName(std::mt19937 &random) const;

    QTcpSocket *m_socket;
    SimOptions m_options;
    QFile *m_record;
    int m_id;
    Phase m_phase = Phase::Greeting;

    In m_in = In::Data;
    uint8_t m_verb = 0;
    QByteArray m_sb;
    QByteArray m_line;
    int m_swallowAfterCr = 0;
    int m_failedLogins = 0;
    int m_answers = 0;
    bool m_eor = false;
    bool m_askedTerminal = false;
    bool m_readSlowly = false;

    std::deque<std::pair<int, std::function<void()>>> m_steps;
    QTimer *m_stepTimer;
    QTimer *m_infoTimer = nullptr;
    QTimer *m_chatTimer = nullptr;
    QTimer *m_churnTimer = nullptr;
    std::vector<Online> m_online;
    std::mt19937 m_churnRandom;   // its own, so that who comes and goes does not depend on the chat
    int m_nextJoin = 0;           // the next of the known names to join

    Generator m_generator;
    std::function<void()> m_streamDone;
    qint64 m_streamLeft = 0;
    bool m_pumping = false;
    bool m_pumpQueued = false;

    std::mt19937 m_random;
    std::mt19937 m_floodRandom;   // the flood's own, so its text does not depend on how it is cut
    qint64 m_floodLines = 0;
    QByteArray m_floodCarry;
    QByteArray m_replay;
};
