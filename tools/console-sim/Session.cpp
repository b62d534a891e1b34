/*
 * Plays the server side of one console connection: it negotiates telnet options, asks for a
 * password, answers commands and, if so configured, streams floods or hostile byte sequences.
 * Input runs from the socket through consume(), which takes out the telnet commands, to lineByte()
 * and handleLine(), where m_phase decides what a line means. Most replies go through later(), a
 * queue on one timer that keeps their order and gaps, while pump() draws bulk output from a
 * generator as the socket drains. When the socket disconnects, the session drops its queue and
 * deletes itself.
 */
#include "Session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// consume() relies on the order of these values: WILL to DONT are consecutive and only IAC lies
// above them, so one comparison finds the four verbs that are followed by an option byte.
enum : uint8_t {
    SE = 240, NOP = 241, GA = 249, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
    EOR_MARK = 239,
};
enum : uint8_t { OPT_ECHO = 1, OPT_TTYPE = 24, OPT_EOR = 25 };

constexpr int kMaxLine = 4096;           // longer input lines are cut; a client cannot grow our memory
constexpr qint64 kLowWater = 64 * 1024;  // write the next piece only when this little is still queued
constexpr qint64 kPumpBudget = 1 << 20;  // per turn of the event loop, so the client is still read
constexpr qint64 MiB = 1024 * 1024;
constexpr uint32_t kFloodSeed = 0x666c6f6f;
// Together with the interval below this makes about 26 KB a second.
constexpr qint64 kSlowReadBytes = 256 * 1024;   // a slow reader takes this much ...
constexpr int kSlowReadEveryMs = 10000;         // ... this often

// The length comes from the list, so a zero byte is kept like any other instead of ending the data
// as in a C string.
QByteArray bytes(std::initializer_list<uint8_t> list)
{
    QByteArray out;
    for (const uint8_t b : list)
        out += char(b);
    return out;
}

// The clock starts with the first call, made by the first session's constructor, and is shared by
// the sessions after it.
const QElapsedTimer &uptime()
{
    static const QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer;
}

// The player count is a fixed figure for playfieldTable(); it does not follow the joins and leaves
// in m_online.
struct Playfield { const char *name; const char *type; int players; int pid; };
constexpr std::array<Playfield, 12> kPlayfields{{
    {"Korvane Prime", "Planet", 2, 41210}, {"Aster Belt", "Space", 0, 41233},
    {"Tessar", "Planet", 1, 41251}, {"Varn Moon", "Moon", 0, 41277},
    {"Halcyon Orbit", "Space", 0, 41302}, {"Oshra", "Planet", 0, 41318},
    {"Deep Drift", "Space", 0, 41345}, {"Kell's Reach", "Planet", 0, 41360},
    {"Brine", "Planet", 0, 41391}, {"Solace Station", "Space", 0, 41402},
    {"Ember Rift", "Moon", 0, 41437}, {"Northmark", "Planet", 0, 41459},
}};

// Copied into m_online by the constructor. floodLine() takes names from here rather than from
// m_online, so the names in a flood do not depend on who is online.
struct Player { int id; const char *name; const char *faction; const char *playfield; int ping; };
constexpr std::array<Player, 3> kPlayers{{
    {10013, "Rokas", "Free Traders", "Korvane Prime", 34},
    {10057, "Mira_V", "Free Traders", "Korvane Prime", 58},
    {10102, "ThunderGoat", "Red Comet", "Tessar", 121},
}};

// Who joins, in this order, when players come and go; names of several words as some games allow.
struct Newcomer { const char *name; const char *faction; };
constexpr std::array<Newcomer, 12> kNewcomers{{
    {"Captain Vex", "Red Comet"}, {"Lyra", "Free Traders"}, {"Old Tom", "Unaligned"},
    {"Nox", "Red Comet"}, {"Sable Wren", "Free Traders"}, {"Iko", "Unaligned"},
    {"Brannoc", "Red Comet"}, {"Tali Morn", "Free Traders"}, {"Quill", "Unaligned"},
    {"Dusk Runner", "Red Comet"}, {"Pell", "Free Traders"}, {"Yara Sol", "Unaligned"},
}};
// Joins and leaves have a generator of their own with a fixed seed, so draws made from m_random
// for chat or piece sizes do not disturb their sequence.
constexpr uint32_t kChurnSeed = 0x706c7973;
// churn() always adds a player at or below the first number and always removes one at or above the
// second. A kick is not held by the lower bound.
constexpr size_t kFewestOnline = 2, kMostOnline = 9;

constexpr std::array<const char *, 10> kChatter{{
    "anyone got spare iron ore?", "base under attack at Tessar, need help", "gg",
    "where do I find titanium?", "server lag again?", "trading 200 cobalt for a warp drive",
    "brb", "who parked a capital ship on my landing pad", "thanks for the restart!",
    "is the trade station on Aster Belt restocked?",
}};

// Filler without an IAC byte: a subnegotiation body that never ends.
const QByteArray &fillerPattern()
{
    static const QByteArray pattern = [] {
        QByteArray p(64 * 1024, Qt::Uninitialized);
        // A remainder modulo 255 lies between 0 and 254, so 255, which is IAC, cannot occur. At i
        // = 35, for example, 258 becomes 3.
        for (int i = 0; i < p.size(); ++i)
            p[i] = char((i * 7 + 13) % 255);
        return p;
    }();
    return pattern;
}

// Exactly 64 KB of words without CR or LF, so that a stream which repeats it remains one single
// line.
const QByteArray &textPattern()
{
    static const QByteArray pattern = [] {
        const QByteArray words = "playfield structure entity sync ok warp drive cobalt iron ore "
                                 "autosave physics step trade station restock drone base ";
        QByteArray p;
        while (p.size() < 64 * 1024)
            p += words;
        return p.left(64 * 1024);
    }();
    return pattern;
}

// Reads the pattern as a ring and leaves in offset where the next call goes on. With 65536 bytes,
// offset 65000 and count 1000 it copies 536 bytes, wraps, copies 464 and ends at offset 464. The
// pattern must not be empty and offset must lie inside it.
void appendPattern(QByteArray &out, const QByteArray &pattern, qint64 count, qint64 &offset)
{
    while (count > 0) {
        const qint64 n = std::min(count, qint64(pattern.size()) - offset);
        out.append(pattern.constData() + offset, n);
        offset = (offset + n) % pattern.size();
        count -= n;
    }
}

} // namespace

// Each name needs its branch in startHostile(); one without a branch would leave the connection
// open with nothing sent and no close queued. The comparison is case-sensitive.
bool Session::isHostileMode(const QString &mode)
{
    static const QStringList modes{"endless-sb", "iac-storm", "nul", "long-line",
                                   "reset-mid-command", "close-mid-negotiation", "silent", "slow-reader"};
    return modes.contains(mode);
}

// The session takes over the socket but not the record file, which may be null. The seed of
// m_random includes the id, so sessions differ from each other while the same id repeats its
// sequence.
Session::Session(QTcpSocket *socket, const SimOptions &options, QFile *record, int id,
                 QObject *parent)
    : QObject(parent), m_socket(socket), m_options(options), m_record(record), m_id(id),
      m_stepTimer(new QTimer(this)), m_churnRandom(kChurnSeed), m_random(uint32_t(0x4b6f7276 + id))
{
    if (m_options.playerList) {
        // A large server, for measuring: made-up names, one of them of several words.
        for (int i = 0; i < m_options.players; ++i)
            m_online.push_back({20000 + i, "Player " + QByteArray::number(i), i % 2 ? "Red Comet" : "Free Traders",
                                kPlayfields[size_t(i) % kPlayfields.size()].name, 20 + i % 180});
    } else {
        for (const Player &p : kPlayers)
            m_online.push_back({p.id, p.name, p.faction, p.playfield, p.ping});
    }
    uptime();
    socket->setParent(this);
    m_stepTimer->setSingleShot(true);
    connect(m_stepTimer, &QTimer::timeout, this, &Session::runNextStep);
    connect(socket, &QTcpSocket::readyRead, this, &Session::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (m_phase == Phase::Closed)
            return;
        // The phase changes before anything else because pump() looks at it as soon as flush()
        // returns, to learn that the session ended inside that call.
        m_phase = Phase::Closed;
        m_steps.clear();
        m_stepTimer->stop();
        m_generator = nullptr;
        log(QStringLiteral("closed"));
        if (onClosed)
            onClosed();
        // Deletion waits for the event loop: this handler can run inside flush() within pump(),
        // which still uses members afterwards.
        deleteLater();
    });
    log(QStringLiteral("connected from %1:%2")
            .arg(socket->peerAddress().toString()).arg(socket->peerPort()));
    // Nothing is sent from the constructor; the greeting starts on a later turn of the event loop,
    // when the creator has had the chance to finish its own setup.
    QTimer::singleShot(0, this, &Session::greet);
}

void Session::log(const QString &text) const
{
    std::fprintf(stderr, "console-sim #%d: %s\n", m_id, qPrintable(text));
}

// ---- input -------------------------------------------------------------------------------------

void Session::onReadyRead()
{
    if (m_readSlowly)
        return;   // its timer reads
    // The record holds the bytes as they came, telnet commands included, because it is written
    // before consume() takes them apart.
    const QByteArray in = m_socket->readAll();
    if (m_record && !in.isEmpty())
        m_record->write(in);   // the file is unbuffered: every byte is on disk at once
    consume(in);
}

// A state machine that handles one byte at a time. Its state, the pending verb and the
// subnegotiation body are members, so a command may be split between reads: IAC can end one chunk
// and DO with its option begin the next.
void Session::consume(const QByteArray &in)
{
    for (const char c : in) {
        const auto b = uint8_t(c);
        switch (m_in) {
        case In::Data:
            if (b == IAC)
                m_in = In::Iac;
            else
                lineByte(c);
            break;
        case In::Iac:
            // A doubled IAC stands for one data byte of value 255. With that case gone, b >= WILL
            // below can only be one of the four verbs.
            if (b == IAC) {
                m_in = In::Data;
                lineByte(c);
            } else if (b >= WILL) {
                m_verb = b;
                m_in = In::Verb;
            } else if (b == SB) {
                m_sb.clear();
                m_in = In::Sb;
            } else {
                // Commands without an option, such as NOP or GA, are dropped without an answer.
                m_in = In::Data;
            }
            break;
        case In::Verb:
            m_in = In::Data;
            peerVerb(m_verb, b);
            break;
        // Only the first 64 bytes of a body are kept. The rest is read and dropped until IAC SE,
        // so a body that never ends takes no more memory.
        case In::Sb:
            if (b == IAC)
                m_in = In::SbIac;
            else if (m_sb.size() < 64)
                m_sb += c;
            break;
        case In::SbIac:
            if (b == SE) {
                m_in = In::Data;
                peerSubnegotiation(m_sb);
            } else {
                // Anything but SE after IAC belongs to the body, so a doubled IAC adds one byte of
                // 255 and the subnegotiation goes on.
                m_in = In::Sb;
                if (m_sb.size() < 64)
                    m_sb += c;
            }
            break;
        }
    }
}

// Handles the answers to the requests made in greet() first and refuses any other WILL or DO.
// Without negotiation, or in a hostile mode, the peer's verbs get no reply at all.
void Session::peerVerb(uint8_t verb, uint8_t option)
{
    if (!m_options.negotiate || m_phase == Phase::Hostile)
        return;
    // Answers to what we asked on connecting.
    if (verb == WILL && option == OPT_TTYPE) {
        // The request for the terminal type goes out once; a client that repeats its WILL is not
        // asked again.
        if (!m_askedTerminal) {
            m_askedTerminal = true;
            write(bytes({IAC, SB, OPT_TTYPE, 1, IAC, SE}));
        }
        return;
    }
    if (verb == DO && option == OPT_EOR) {
        // From now on record() appends the end mark. Texts already queued get it too, as
        // sendLater() calls record() only when the step runs.
        m_eor = true;
        return;
    }
    if (verb == DONT && option == OPT_EOR) {
        m_eor = false;
        return;
    }
    // These answer our own WILL ECHO. If DO ECHO went on to the refusal below, a WONT would take
    // back what we had just offered.
    if ((verb == DO || verb == DONT) && option == OPT_ECHO)
        return;
    if (verb == WONT && option == OPT_TTYPE)
        return;
    // A request of the client's own (an interactive telnet does that): refuse it.
    if (verb == WILL)
        write(bytes({IAC, DONT, option}));
    else if (verb == DO)
        write(bytes({IAC, WONT, option}));
}

void Session::peerSubnegotiation(const QByteArray &body)
{
    // The body is the option, a zero that marks a reply and then the name. The size is checked
    // first because both leading bytes are read; with just two bytes the name is empty.
    if (body.size() >= 2 && uint8_t(body[0]) == OPT_TTYPE && body[1] == 0)
        log(QStringLiteral("terminal type %1").arg(QString::fromLatin1(body.mid(2))));
}

// CR LF, CR LF LF (what the tool sends before it has seen a telnet command), CR NUL and a bare LF
// each end one line.
void Session::lineByte(char c)
{
    if (c == '\r') {
        handleLine(std::exchange(m_line, {}));
        // CR ends the line at once, and up to two LF or NUL after it are swallowed. "pw\r\n\n" is
        // thus one line, while a third LF would end a second, empty one.
        m_swallowAfterCr = 2;
        return;
    }
    if ((c == '\n' || c == '\0') && m_swallowAfterCr > 0) {
        --m_swallowAfterCr;
        return;
    }
    // Any other byte ends the swallowing. In "a\r\nb\n" the first LF uses up one of the two;
    // without this reset the LF after b would be swallowed as well and b would never be handled.
    m_swallowAfterCr = 0;
    if (c == '\n') {
        handleLine(std::exchange(m_line, {}));
        return;
    }
    if (m_line.size() < kMaxLine)
        m_line += c;
}

void Session::handleLine(const QByteArray &line)
{
    // The echo comes before the switch, so it is queued or written ahead of the reply, and while
    // m_phase still tells whether this line was a password.
    if (m_options.echo && m_phase == Phase::Password)
        echoPassword(line);
    else if (m_options.echo && m_phase == Phase::LoggedIn)
        write(record(line + "\r\n"));
    switch (m_phase) {
    case Phase::Password:
        // With askTwice the first right password is treated as wrong. m_answers rises only when
        // the line matches, so the first match makes it 1 and is refused, and the second makes it
        // 2 and logs in; wrong lines in between do not count.
        if (line == m_options.password && !(m_options.askTwice && ++m_answers == 1)) {
            log(QStringLiteral("logged in"));
            login();
            return;
        }
        ++m_failedLogins;
        log(QStringLiteral("wrong password (%1. attempt)").arg(m_failedLogins));
        // Until prompt() sets the password phase again, further lines reach the default branch and
        // are dropped, so input sent ahead does not count as another attempt.
        m_phase = Phase::Greeting;
        if (m_failedLogins >= 3) {
            sendLater(0, "Too many failed login attempts, closing the connection.\r\n");
            later(100, [this] { closeGracefully(); });
        } else {
            sendLater(0, "Wrong password, access denied.\r\n");
            // Apart from the line before it, so that the prompt arrives as a chunk of its own.
            later(300, [this] { prompt(); });
        }
        return;
    case Phase::LoggedIn:
        command(line);
        return;
    // Lines that arrive during the greeting, a flood, a hostile mode or the closing have no
    // effect.
    default:
        return;
    }
}

// As consoles and login programs pack it: after other lines, trimmed, or in two pieces with a pause.
void Session::echoPassword(const QByteArray &line)
{
    for (int i = 1; i <= m_options.echoAfter; ++i)
        sendLater(0, "Checking the password, step " + QByteArray::number(i) + " ...\r\n");
    const QByteArray echo = m_options.echoTrim ? line.trimmed() : line;
    // A split needs at least two bytes, so that neither half is empty. Seven bytes go out as
    // three, then after the pause four with the line end.
    if (m_options.echoSplitMs > 0 && echo.size() > 1) {
        sendLater(0, echo.left(echo.size() / 2));
        sendLater(m_options.echoSplitMs, echo.mid(echo.size() / 2) + "\r\n");
    } else {
        sendLater(0, echo + "\r\n");
    }
}

void Session::command(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const QByteArray verb = trimmed.split(' ').first();
    // Only the first word is logged, cut to 40 bytes; the arguments stay out of the log.
    log(QStringLiteral("command %1").arg(QString::fromLatin1(verb.left(40))));

    if (verb == "help") {
        sendLater(0, "Commands: dedis, plys, restartplayfields, say '<text>', saveandexit, help\r\n");
    } else if (verb == "dedis") {
        sendLater(0, playfieldTable());
    } else if (verb == "plys") {
        sendLater(0, playerTable());
    } else if (verb == "restartplayfields") {
        sendLater(0, QByteArray("Restarting all ") + QByteArray::number(int(kPlayfields.size()))
                         + " playfields ...\r\n");
        // Four playfields to a batch makes three batches for the twelve, each 150 ms after the one
        // before.
        for (size_t i = 0; i < kPlayfields.size(); i += 4) {
            QByteArray batch;
            for (size_t j = i; j < std::min(i + 4, kPlayfields.size()); ++j)
                batch += QByteArray("Playfield '") + kPlayfields[j].name + "' restarted (pid "
                         + QByteArray::number(kPlayfields[j].pid + 1000) + ")\r\n";
            sendLater(150, batch);
        }
        sendLater(150, "All playfields restarted.\r\n");
    } else if (verb == "say") {
        // The tool sends say '<text> ' : the text sits between the apostrophes.
        QByteArray text = trimmed.mid(3).trimmed();
        // A single apostrophe both starts and ends the text, so the size check keeps it from being
        // stripped as a pair. The second trim removes the blank before the closing one: 'hello '
        // becomes hello.
        if (text.size() >= 2 && text.startsWith('\'') && text.endsWith('\''))
            text = text.mid(1, text.size() - 2).trimmed();
        sendLater(0, "Server CHAT: " + text + "\r\n");
        sendLater(60, "Message sent to all clients.\r\n");
    } else if (verb == "kick" && m_options.playerChurnMs > 0) {
        kick(trimmed.mid(4).trimmed());
    } else if (verb == "saveandexit") {
        // The phase changes at once, so later commands are ignored while the queued texts still go
        // out. The gaps add up: the close comes about 350 ms after the first line.
        m_phase = Phase::Closing;
        sendLater(0, "Saving game ...\r\n");
        sendLater(300, "Game saved. The server is shutting down.\r\n");
        later(50, [this] { closeGracefully(); });
    } else {
        // Bytes outside printable ASCII become question marks. A 255 sent back as it came would be
        // read by the client as the start of a telnet command.
        QByteArray shown;
        for (const char c : verb.left(40))
            shown += (c >= 32 && c < 127) ? c : '?';
        sendLater(0, "Unknown command: '" + shown + "'. Type 'help' for the list of commands.\r\n");
    }
}

// ---- output ------------------------------------------------------------------------------------

void Session::later(int gapMs, std::function<void()> step)
{
    // A gap counts from the step before it, not from this call: gaps of 0, 80 and 80 run at about
    // 0, 80 and 160 ms. The timer is started here only for a lone step; otherwise runNextStep()
    // starts it for the next one in line.
    m_steps.emplace_back(gapMs, std::move(step));
    if (m_steps.size() == 1 && !m_stepTimer->isActive())
        m_stepTimer->start(gapMs);
}

void Session::sendLater(int gapMs, const QByteArray &text)
{
    later(gapMs, [this, text] { write(record(text)); });
}

void Session::runNextStep()
{
    if (m_steps.empty())
        return;
    // The step leaves the queue before it runs, because it may add steps through later() or end
    // the session, which clears m_steps. A reference to the front element would not survive that.
    auto step = std::move(m_steps.front().second);
    m_steps.pop_front();
    step();
    if (!m_steps.empty() && m_phase != Phase::Closed)
        m_stepTimer->start(m_steps.front().first);
}

// Output is dropped when the socket is not connected, since a queued step or a timer can still
// fire while the connection is closing.
void Session::write(const QByteArray &out)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(out);
}

// Once the client agreed to end-of-record marks, each record ends with one, which tells the client
// where a record ends even when two arrive together.
QByteArray Session::record(const QByteArray &text) const
{
    return m_eor ? text + bytes({IAC, EOR_MARK}) : text;
}

void Session::greet()
{
    if (!m_options.hostile.isEmpty()) {
        startHostile();
        return;
    }
    int settle = 0;
    if (m_options.negotiate) {
        write(bytes({IAC, DO, OPT_TTYPE, IAC, WILL, OPT_ECHO, IAC, WILL, OPT_EOR}));
        settle = 250;   // the answers and the terminal type come back before the prompt goes out
    }
    // An immediate flood takes the place of the prompt: no password is asked, and unless the flood
    // is set to close, it ends in the LoggedIn phase.
    if (m_options.floodImmediately && (m_options.floodMb > 0 || !m_options.floodFrom.isEmpty()))
        later(settle, [this] { startFlood(); });
    else
        later(settle, [this] { prompt(); });
}

void Session::prompt()
{
    // Lines count as passwords from here on. The prompt bypasses record(), so no end mark follows
    // it even when the client agreed to those marks.
    m_phase = Phase::Password;
    write(m_options.prompt);   // one write, nothing else in it: the tool matches the whole chunk
    if (m_options.closeAfterPrompt)
        later(200, [this] { closeGracefully(); });
}

void Session::login()
{
    m_phase = Phase::LoggedIn;
    // A silent login still answers commands, but sends no welcome and starts neither a flood nor
    // the periodic lines. The terse one differs only by its single line.
    if (m_options.silent)
        return;
    if (m_options.terse) {
        sendLater(0, "Welcome to the console.\r\n");
        return;
    }
    sendLater(0, "Welcome to the Korvane dedicated server console.\r\n"
                 "Type 'help' for the list of commands.\r\n");
    sendLater(80, infoLine(uptime().elapsed() / 1000));
    if (m_options.floodMb > 0 || !m_options.floodFrom.isEmpty())
        later(80, [this] { startFlood(); });
    else
        later(0, [this] { startPeriodic(); });
}

void Session::startPeriodic()
{
    // Reached from login() or from the end of a flood. An interval of 0 leaves its timer out, and
    // the null checks keep a repeated call from starting a second one.
    if (m_options.infoEveryMs > 0 && !m_infoTimer) {
        m_infoTimer = new QTimer(this);
        connect(m_infoTimer, &QTimer::timeout, this, [this] { write(record(infoLine(uptime().elapsed() / 1000))); });
        m_infoTimer->start(m_options.infoEveryMs);
    }
    if (m_options.chatEveryMs > 0 && !m_chatTimer) {
        m_chatTimer = new QTimer(this);
        connect(m_chatTimer, &QTimer::timeout, this, [this] { write(record(chatLine())); });
        m_chatTimer->start(m_options.chatEveryMs);
    }
    if (m_options.playerChurnMs > 0 && !m_churnTimer) {
        m_churnTimer = new QTimer(this);
        connect(m_churnTimer, &QTimer::timeout, this, &Session::churn);
        m_churnTimer->start(m_options.playerChurnMs);
    }
}

// ---- players -----------------------------------------------------------------------------------

void Session::churn()
{
    std::bernoulli_distribution joins(0.5);
    // The coin is tossed only between the bounds: with two or fewer online someone joins, with
    // nine or more someone leaves.
    if (m_online.size() <= kFewestOnline || (m_online.size() < kMostOnline && joins(m_churnRandom))) {
        join();
        return;
    }
    std::uniform_int_distribution<size_t> who(0, m_online.size() - 1);
    // The null reason tells leave() that the player went unprompted; kick() passes one that is
    // never null.
    leave(who(m_churnRandom), {});
}

void Session::join()
{
    // Newcomers are taken in turn and start over after twelve, but the id keeps rising: when
    // m_nextJoin is 12, "Captain Vex" comes with id 10212.
    const Newcomer &n = kNewcomers[size_t(m_nextJoin) % kNewcomers.size()];
    std::uniform_int_distribution<int> ping(15, 180);
    std::uniform_int_distribution<size_t> field(0, kPlayfields.size() - 1);
    // The values in the braces are evaluated from left to right, so the playfield is drawn before
    // the ping and the same seed gives the same players.
    const Online player{10200 + m_nextJoin++, n.name, n.faction, kPlayfields[field(m_churnRandom)].name, ping(m_churnRandom)};
    m_online.push_back(player);
    log(QStringLiteral("player joined: %1 (id %2)").arg(QString::fromUtf8(player.name)).arg(player.id));
    write(record("Player joined: " + player.name + " (id " + QByteArray::number(player.id) + ")\r\n"));
}

void Session::leave(size_t index, const QByteArray &why)
{
    // A copy, because the element is erased before its name and id are used. The index must be
    // below the size of m_online.
    const Online player = m_online[index];
    m_online.erase(m_online.begin() + qsizetype(index));
    const QByteArray who = player.name + " (id " + QByteArray::number(player.id) + ")";
    QByteArray out;
    // Null and empty differ here: null is a player leaving unprompted, empty is a kick without a
    // reason, which still gets its "Kicked" line.
    if (!why.isNull()) {
        log(QStringLiteral("kicked %1 (id %2)").arg(QString::fromUtf8(player.name)).arg(player.id));
        out += "Kicked " + who + (why.isEmpty() ? QByteArray() : ": " + why) + "\r\n";
    } else {
        log(QStringLiteral("player left: %1 (id %2)").arg(QString::fromUtf8(player.name)).arg(player.id));
    }
    write(record(out + "Player left: " + who + "\r\n"));
}

// "kick <id or name> [reason]", the reason in apostrophes or not.
void Session::kick(const QByteArray &arguments)
{
    for (size_t i = 0; i < m_online.size(); ++i) {
        const Online &p = m_online[i];
        for (const QByteArray &key : {QByteArray::number(p.id), p.name}) {
            // The key must be the whole argument or be followed by a blank, so 10013 does not
            // match 100130, while a name of several words still works: "Captain Vex spam" gives
            // the reason "spam".
            if (arguments == key || arguments.startsWith(key + ' ')) {
                QByteArray why = arguments.mid(key.size()).trimmed();
                if (why.size() >= 2 && why.startsWith('\'') && why.endsWith('\''))
                    why = why.mid(1, why.size() - 2);
                // A null reason would be reported as a player leaving unprompted, so it is turned
                // into an empty one. The call erases the element p refers to, hence the return
                // right after it.
                leave(i, why.isNull() ? QByteArray("") : why);
                return;
            }
        }
    }
    QByteArray shown;
    for (const char c : arguments.left(40))
        shown += (c >= 32 && c < 127) ? c : '?';
    sendLater(0, "No player '" + shown + "' online.\r\n");
}

QByteArray Session::onlineName(std::mt19937 &random) const
{
    // Besides giving a name to show, this keeps size() - 1 below from wrapping round to the
    // largest size_t when kicks have emptied the list.
    if (m_online.empty())
        return "Nobody";
    std::uniform_int_distribution<size_t> who(0, m_online.size() - 1);
    return m_online[who(random)].name;
}

void Session::closeGracefully()
{
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closing;
    if (m_infoTimer)
        m_infoTimer->stop();
    if (m_chatTimer)
        m_chatTimer->stop();
    m_socket->disconnectFromHost();   // after what is still queued
    // A client that stops reading would keep that forever.
    QTimer::singleShot(30000, this, [this] {
        // The session is the context of this timer, so the call is dropped if the socket closed in
        // time and the session is gone. abort() discards whatever is still unsent.
        if (m_phase != Phase::Closed)
            m_socket->abort();
    });
}

// A hard reset (RST) rather than an orderly close.
void Session::reset()
{
    // Lingering switched on with a time of zero makes the close send RST and discard unsent data.
    // It has to be set before abort(), which closes the descriptor.
    const linger hard{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_socket->abort();
}

// ---- streams -----------------------------------------------------------------------------------

void Session::stream(qint64 total, Generator generator, std::function<void()> done)
{
    // All three are set before pump(), which starts sending at once. A generator gets a size and
    // may return more, but it must not return nothing, or the loop in pump() would make no
    // progress. A total of 0 goes straight to done.
    m_streamLeft = total;
    m_generator = std::move(generator);
    m_streamDone = std::move(done);
    pump();
}

qint64 Session::nextPieceSize()
{
    // Log-uniform between 4 bytes and 64 KB: many small writes, some large ones, so lines and their
    // markers are cut at any place.
    std::uniform_real_distribution<double> exponent(2.0, 16.0);
    // The exponent is uniform, not the size: 2 gives 4 bytes, 16 gives 65536, and half of the
    // pieces stay below 2^9 = 512.
    return qint64(std::exp2(exponent(m_random)));
}

void Session::pump()
{
    m_pumpQueued = false;
    // Writing and flushing can emit bytesWritten, which calls pump() again; m_pumping turns that
    // inner call away so that pieces are not made out of order.
    if (m_pumping || !m_generator || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_pumping = true;
    qint64 budget = kPumpBudget;
    while (m_streamLeft > 0 && budget > 0 && m_socket->bytesToWrite() < kLowWater) {
        const QByteArray piece = m_generator(std::min(m_streamLeft, nextPieceSize()));
        // Lowered only after the generator has run. The generators in startFlood() read
        // m_streamLeft as the amount left including the piece they are making.
        m_streamLeft -= piece.size();
        budget -= piece.size();
        m_socket->write(piece);
        m_socket->flush();   // each piece its own send, so the sizes vary on the wire too
        // A client that left makes the send fail, and the socket ends the session inside flush().
        if (m_phase == Phase::Closed) {
            m_pumping = false;
            return;
        }
    }
    m_pumping = false;
    // The count can fall below zero, as the last piece of a generated flood may be longer than
    // asked. The generator and the callback are both taken out before the callback runs, so it
    // finds no stream in progress.
    if (m_streamLeft <= 0) {
        m_generator = nullptr;
        if (auto done = std::exchange(m_streamDone, nullptr))
            done();
        return;
    }
    // Still room: go on after the client had its turn. Otherwise bytesWritten calls again.
    if (m_socket->bytesToWrite() < kLowWater && !m_pumpQueued) {
        m_pumpQueued = true;
        QTimer::singleShot(0, this, [this] { pump(); });
    }
}

qint64 Session::sizeBytes(qint64 defaultMb) const
{
    // A negative sizeMb selects the default of the mode, while 0 asks for an empty stream. A
    // default of 100 gives 104857600 bytes.
    return (m_options.sizeMb >= 0 ? m_options.sizeMb : defaultMb) * MiB;
}

void Session::startFlood()
{
    // While streaming, handleLine() ignores input. The line count, the carried rest and the seed
    // are reset so that the generated text starts from the same point each time.
    m_phase = Phase::Streaming;
    m_floodLines = 0;
    m_floodCarry.clear();
    m_floodRandom.seed(kFloodSeed);
    Generator generator;
    qint64 total = m_options.floodMb * MiB;
    if (!m_options.floodFrom.isEmpty()) {
        // A capture replayed costs next to nothing to produce, so a benchmark measures the client,
        // not the making of 64 MB of lines on the same cores.
        QFile capture(m_options.floodFrom);
        if (!capture.open(QIODevice::ReadOnly)) {
            log(QStringLiteral("cannot read %1").arg(m_options.floodFrom));
            closeGracefully();
            return;
        }
        m_replay = capture.readAll();
        total = m_replay.size();
        log(QStringLiteral("flood of %1 bytes from %2").arg(total).arg(m_options.floodFrom));
        generator = [this](qint64 size) {
            // The position follows from what is left: of 1000 bytes with 600 still to send, the
            // next piece starts at 400. No line is generated here, so the final log message counts
            // 0 lines.
            const qint64 at = m_replay.size() - m_streamLeft;
            return m_replay.mid(at, size);
        };
    } else {
        log(QStringLiteral("flood of %1 MB").arg(m_options.floodMb));
        // The last piece runs on to the end of its line, so the flood ends with a whole line.
        generator = [this](qint64 size) {
            QByteArray out = std::exchange(m_floodCarry, {});
            while (out.size() < size)
                out += floodLine();
            // Unless this is the last piece, the text is cut to the size asked and the tail opens
            // the next piece. For the last one size equals m_streamLeft, nothing is cut, and the
            // stream runs over by less than one line.
            if (size < m_streamLeft) {
                m_floodCarry = out.mid(size);
                out.truncate(size);
            }
            return out;
        };
    }
    stream(total, std::move(generator), [this] {
        log(QStringLiteral("flood done, %1 lines").arg(m_floodLines));
        if (m_options.closeAfterFlood) {
            closeGracefully();
        } else {
            m_phase = Phase::LoggedIn;
            startPeriodic();
        }
    });
}

void Session::startHostile()
{
    m_phase = Phase::Hostile;
    const QString mode = m_options.hostile;
    log(QStringLiteral("hostile mode %1").arg(mode));
    // Passed as the callback of the streams below, so the hold time starts only when the last
    // piece has been handed to the socket.
    const auto holdThenClose = [this] {
        later(m_options.holdMs, [this] { closeGracefully(); });
    };

    if (mode == "silent") {
        holdThenClose();
    } else if (mode == "reset-mid-command") {
        // DO without its option byte leaves the client in the middle of a command. The flush sends
        // both bytes off before reset() discards what is unsent.
        write(bytes({IAC, DO}));
        m_socket->flush();
        later(200, [this] { reset(); });
    } else if (mode == "close-mid-negotiation") {
        write(bytes({IAC, WILL}));
        later(200, [this] { closeGracefully(); });
    } else if (mode == "endless-sb") {
        // The position is shared because std::function may copy the lambda; each copy goes on
        // where the last one stopped.
        auto offset = std::make_shared<qint64>(0);
        write(bytes({IAC, SB, OPT_TTYPE}));
        stream(sizeBytes(100), [offset](qint64 size) {
            QByteArray out;
            appendPattern(out, fillerPattern(), size, *offset);
            return out;
        }, holdThenClose);
    } else if (mode == "long-line") {
        auto offset = std::make_shared<qint64>(0);
        stream(sizeBytes(10), [offset](qint64 size) {
            QByteArray out;
            appendPattern(out, textPattern(), size, *offset);
            return out;
        }, holdThenClose);
    } else if (mode == "iac-storm") {
        stream(sizeBytes(8), [this](qint64 size) {
            QByteArray out = std::exchange(m_floodCarry, {});
            // Draws 0 to 3 give a verb with a random option, three bytes; 4, 5 and 6 give NOP, GA
            // and SE, two bytes each.
            std::uniform_int_distribution<int> kind(0, 6), option(0, 255);
            static constexpr uint8_t verbs[4] = {DO, DONT, WILL, WONT};
            while (out.size() < size) {
                const int k = kind(m_random);
                if (k < 4)
                    out += bytes({IAC, verbs[k], uint8_t(option(m_random))});
                else
                    out += bytes({IAC, k == 4 ? NOP : k == 5 ? GA : SE});
            }
            m_floodCarry = out.mid(size);   // a command cut here goes on in the next piece
            out.truncate(size);
            return out;
        }, holdThenClose);
    } else if (mode == "slow-reader") {
        // Option requests without end; the answers are taken, but only a little now and then, so
        // some always get through.
        m_readSlowly = true;
        // Without a limit QTcpSocket would take in all that arrives, read or not. With it, unread
        // data stays in the system's buffers, and once these are full the client can send no more.
        m_socket->setReadBufferSize(kSlowReadBytes);
        auto *reader = new QTimer(this);
        connect(reader, &QTimer::timeout, this, [this] {
            // Read here rather than in onReadyRead(), and not passed to consume(): the answers are
            // recorded but never interpreted.
            const QByteArray in = m_socket->read(kSlowReadBytes);
            if (m_record && !in.isEmpty())
                m_record->write(in);
        });
        reader->start(kSlowReadEveryMs);
        stream(sizeBytes(64), [this](qint64 size) {
            QByteArray out = std::exchange(m_floodCarry, {});
            std::uniform_int_distribution<int> verb(0, 3), option(0, 255);
            static constexpr uint8_t verbs[4] = {DO, DONT, WILL, WONT};
            while (out.size() < size)
                out += bytes({IAC, verbs[verb(m_random)], uint8_t(option(m_random))});
            m_floodCarry = out.mid(size);
            out.truncate(size);
            return out;
        }, holdThenClose);
    } else if (mode == "nul") {
        stream(sizeBytes(4), [this](qint64 size) {
            QByteArray out;
            std::uniform_int_distribution<int> kind(0, 5), run(1, 512);
            while (out.size() < size) {
                // A third of the draws are runs of up to 512 zero bytes, the rest line ends, CR
                // and NUL mixtures, and text without a line end.
                switch (kind(m_random)) {
                case 0: case 1: out += QByteArray(run(m_random), '\0'); break;
                case 2: out += "\r\n"; break;
                case 3: out += bytes({'\r', 0, '\n', '\n', '\r'}); break;
                default: out += "Playfield 'Tessar' status ok"; break;
                }
            }
            // The surplus is dropped, not carried over, so a text or line end may simply break off
            // between two pieces.
            out.truncate(size);
            return out;
        }, holdThenClose);
    }
}

// ---- console text ------------------------------------------------------------------------------

QByteArray Session::floodLine()
{
    // The clock of the flood advances with its lines, not with the wall clock, so that a flood is
    // the same byte for byte every time and a capture of it can be checked line by line.
    const qint64 ms = m_floodLines++ * 7;
    // Every draw moves this generator on, so adding, removing or reordering one changes all the
    // lines after it. The clock gains 7 ms a line: with 1000 lines before it, a line is stamped
    // 00:00:07.000.
    std::mt19937 &random = m_floodRandom;
    std::uniform_int_distribution<int> perMille(0, 999), percent(0, 99), small(1, 999), big(1000, 99999);
    const int kind = perMille(random);
    // About one status line in 50 and one chat line in 20, scattered at random.
    if (kind < 20)
        return infoLine(ms / 1000);
    if (kind < 70) {
        std::uniform_int_distribution<size_t> who(0, kPlayers.size() - 1), what(0, kChatter.size() - 1);
        return QByteArray(kPlayers[who(random)].name) + " CHAT: " + kChatter[what(random)] + "\r\n";
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", int(ms / 3600000 % 24), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    const char *field = kPlayfields[size_t(percent(random)) % kPlayfields.size()].name;
    char line[256];
    // Of the 1000 values 930 remain, from 70 to 999, so each last digit, and with it each kind of
    // line, has 93 of them.
    switch (kind % 10) {
    case 0: std::snprintf(line, sizeof line, "Playfield '%s': saved %d structures (%d blocks) in %d ms",
                          field, small(random), big(random), small(random)); break;
    case 1: std::snprintf(line, sizeof line, "Entity %d entered playfield '%s'", big(random), field); break;
    case 2: std::snprintf(line, sizeof line, "Playfield '%s': %d drones spawned near base %d",
                          field, small(random) % 12 + 1, big(random)); break;
    case 3: std::snprintf(line, sizeof line, "Autosave: %d of %d playfields written",
                          small(random) % 12 + 1, int(kPlayfields.size())); break;
    // The player is chosen from kind, without another draw: 74 % 3 = 2 is "ThunderGoat".
    case 4: std::snprintf(line, sizeof line, "Player %s: inventory synced (%d items)",
                          kPlayers[size_t(kind) % kPlayers.size()].name, small(random)); break;
    case 5: std::snprintf(line, sizeof line, "Playfield '%s': physics step took %d ms", field, small(random)); break;
    case 6: std::snprintf(line, sizeof line, "Structure %d on '%s' decayed: %d blocks removed",
                          big(random), field, small(random)); break;
    case 7: std::snprintf(line, sizeof line, "ok"); break;
    case 8: std::snprintf(line, sizeof line, "Sync %d", big(random)); break;
    default: {
        // Now and then a long diagnostic line, up to about 2 KB.
        QByteArray dump = QByteArray(stamp) + "Debug dump of entity " + QByteArray::number(big(random)) + ":";
        // Between 0 and 249 words of at most eight hex digits and a blank, about 2.2 KB at the
        // longest. That would not fit into line, so this case builds and returns its own text.
        const int words = small(random) / 4;
        for (int i = 0; i < words; ++i)
            dump += ' ' + QByteArray::number(uint32_t(random()), 16);
        return dump + "\r\n";
    }
    }
    return QByteArray(stamp) + line + "\r\n";
}

// The caller supplies the seconds: the uptime for live lines, the flood's own clock inside a
// flood. 3725 becomes 01:02:05, and the hours are not wrapped at 24.
QByteArray Session::infoLine(qint64 s) const
{
    char line[128];
    std::snprintf(line, sizeof line, "INFO: Server running, %d players, %d playfields, uptime %02d:%02d:%02d\r\n",
                  int(m_online.size()), int(kPlayfields.size()), int(s / 3600), int(s / 60 % 60), int(s % 60));
    return line;
}

QByteArray Session::chatLine()
{
    // Who says something is one of those online; with the three who stay, the same as always.
    const QByteArray name = onlineName(m_random);
    std::uniform_int_distribution<size_t> what(0, kChatter.size() - 1);
    return QByteArray("Global CHAT: ") + name + ": " + kChatter[what(m_random)] + "\r\n";
}

QByteArray Session::playfieldTable() const
{
    QByteArray out = "Playfields: " + QByteArray::number(int(kPlayfields.size())) + " running\r\n";
    out += " Id  Name             Type     Players  Pid\r\n";
    char line[128];
    for (size_t i = 0; i < kPlayfields.size(); ++i) {
        const Playfield &p = kPlayfields[i];
        // The widths match the heading above and have to change with it. They pad but do not cut;
        // the longest name, "Solace Station" with 14 characters, fits into 15.
        std::snprintf(line, sizeof line, " %2d  %-15s  %-7s  %7d  %d\r\n", int(i + 1), p.name, p.type,
                      p.players, p.pid);
        out += line;
    }
    return out;
}

QByteArray Session::playerTable() const
{
    QByteArray out = "Players online: " + QByteArray::number(int(m_online.size())) + "\r\n";
    out += " Id     Name         Faction       Playfield       Ping\r\n";
    char line[160];
    // Built from m_online at the time of the call, so joins, leaves and kicks show up. A name of
    // more than eleven characters would push the columns after it to the right.
    for (const Online &p : m_online) {
        std::snprintf(line, sizeof line, " %-5d  %-11s  %-12s  %-14s  %4d\r\n", p.id, p.name.constData(),
                      p.faction.constData(), p.playfield.constData(), p.ping);
        out += line;
    }
    return out;
}
