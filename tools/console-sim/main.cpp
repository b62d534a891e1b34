// console-sim: a stand-in for the game server's telnet console on 127.0.0.1.
#include "Session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of a socket pair: the handler writes to [1], the event loop watches [0]. They are
// global because a signal handler is passed nothing but the signal number.
int g_signalPipe[2] = {-1, -1};

// A handler may interrupt the program anywhere, so it can only make async-signal-safe calls.
// write() is one, QCoreApplication::quit() is not. One byte is therefore sent to the event loop,
// which does the quitting.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the sockets and the record file are closed properly.
void quitOnSignals(QCoreApplication &app)
{
    // Without the pair no handler is installed, and the two signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // A signal that comes before app.exec() is not lost: its byte waits in the socket until the
    // loop runs and the notifier fires.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        // The byte has to be taken out, or the notifier would fire again on every turn of the
        // loop.
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    // Installed only now that the pair and its notifier exist, so onSignal never writes to
    // descriptor -1. SA_RESTART lets interrupted system calls carry on instead of failing with
    // EINTR.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a socket or pipe whose reader has gone then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Callers rely on this not returning: number() would otherwise hand back the value it has just
// rejected.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "console-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Reads an option as a whole number from 0 to max, or ends the program. With --port 70000 the
// value exceeds 65535 and fail() is called; "abc" and an empty value leave ok false. An option
// without a default must be tested with isSet() first, because its missing value is empty too. The
// callers' casts to int and quint16 lose nothing, as each max fits the target type.
qint64 number(const QCommandLineParser &parser, const QString &name, qint64 max)
{
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < 0 || value > max)
        fail(QStringLiteral("--%1 wants a number from 0 to %2").arg(name).arg(max));
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("console-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A game-server telnet console for trying out and testing Korvane Server Tool. Listens on "
        "127.0.0.1 only. Prints \"listening 127.0.0.1:PORT\" as its first line."));
    parser.addHelpOption();
    parser.addOptions({
        {"port", "TCP port; 0 picks a free one.", "N", "0"},
        {"password", "Console password.", "P", "korvane"},
        {"negotiate", "Ask for telnet options on connecting, like a real console (default)."},
        {"no-negotiate", "Never send a telnet command."},
        {"record", "Append every byte received from clients to FILE.", "FILE"},
        {"info-every", "After login, an \"INFO:\" status line every MS milliseconds (0: never).", "MS", "0"},
        {"chat-every", "After login, a player's chat line every MS milliseconds (0: never).", "MS", "0"},
        {"once", "Exit when the first client disconnects."},
        {"terse", "After a login, greet with one line and say nothing more unless asked."},
        {"flood-mb", "After login, send N MB of console lines, then go on as usual.", "N", "0"},
        {"flood-immediately", "Flood right after connecting, without a login."},
        {"close-after-flood", "Close the connection when the flood is out."},
        {"flood-from", "Flood with the bytes of FILE (a capture) instead of made-up lines.", "FILE"},
        {"hostile", "Misbehave right after connecting: endless-sb, iac-storm, nul, long-line, "
                    "reset-mid-command, close-mid-negotiation, silent or slow-reader (option requests, "
                    "the answers read 256 KB every 10 s).", "MODE"},
        {"size-mb", "Size of the hostile stream (endless-sb 100, iac-storm 8, nul 4, long-line 10, "
                    "slow-reader 64).", "N"},
        {"hold-ms", "How long a hostile connection stays open after its stream, before the simulator "
                    "closes it.", "MS", "3000"},
        {"echo", "Send every line received back, the password included, as a console in line mode may."},
        {"prompt", "The login prompt (\"Password: \" as a login program asks).", "TEXT", "Enter password:"},
        {"echo-split", "With --echo: the password's echo in two writes MS milliseconds apart.", "MS", "0"},
        {"echo-after", "With --echo: N other lines before the password's echo.", "N", "0"},
        {"echo-trim", "With --echo: the password's echo without blanks at either end."},
        {"ask-twice", "Refuse the first answer to the prompt, whatever it is, and ask again."},
        {"close-after-prompt", "Hang up right after the prompt."},
        {"silent", "After a login, say nothing at all."},
        {"player-churn", "After login, a player joins or leaves every MS milliseconds, always the same ones "
                         "in the same order, with the lines \"Player joined: NAME (id N)\" and \"Player left: "
                         "NAME (id N)\"; the console then also knows \"kick ID|NAME [reason]\" (0: the three "
                         "players stay, and kick is unknown).", "MS", "0"},
        {"players", "N made-up players online instead of the three, for measuring long lists.", "N"},
    });
    // Handles --help and unknown options itself and exits, so the code below sees only a command
    // line that parsed.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    SimOptions options;
    options.password = parser.value("password").toUtf8();
    // --no-negotiate decides alone; --negotiate merely spells out the default and does not
    // override it.
    options.negotiate = !parser.isSet("no-negotiate");
    options.infoEveryMs = int(number(parser, "info-every", 86400000));
    options.chatEveryMs = int(number(parser, "chat-every", 86400000));
    options.floodMb = number(parser, "flood-mb", 65536);
    options.floodImmediately = parser.isSet("flood-immediately");
    options.closeAfterFlood = parser.isSet("close-after-flood");
    options.terse = parser.isSet("terse");
    options.floodFrom = parser.value("flood-from");
    options.hostile = parser.value("hostile");
    // Left at -1 when not given, so that 0 remains a size one can ask for.
    if (parser.isSet("size-mb"))
        options.sizeMb = number(parser, "size-mb", 4096);
    options.holdMs = int(number(parser, "hold-ms", 86400000));
    options.echo = parser.isSet("echo");
    options.prompt = parser.value("prompt").toUtf8();
    options.echoSplitMs = int(number(parser, "echo-split", 60000));
    options.echoAfter = int(number(parser, "echo-after", 1000));
    options.echoTrim = parser.isSet("echo-trim");
    options.askTwice = parser.isSet("ask-twice");
    options.closeAfterPrompt = parser.isSet("close-after-prompt");
    options.silent = parser.isSet("silent");
    options.playerChurnMs = int(number(parser, "player-churn", 86400000));
    // The switch is separate from the count, so --players 0 still replaces the three players, with
    // an empty list.
    if (parser.isSet("players")) {
        options.playerList = true;
        options.players = int(number(parser, "players", 100000));
    }
    if (!options.hostile.isEmpty() && !Session::isHostileMode(options.hostile))
        fail(QStringLiteral("unknown hostile mode %1").arg(options.hostile));
    const bool once = parser.isSet("once");
    const auto port = quint16(number(parser, "port", 65535));

    // Must stay declared before the server: locals are destroyed in reverse order, and the
    // sessions hold a plain pointer to this file.
    QFile record;
    if (parser.isSet("record")) {
        record.setFileName(parser.value("record"));
        // Append keeps what earlier runs recorded; Unbuffered passes each write straight to the
        // system, so the file can be read during a run.
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            fail(QStringLiteral("cannot open %1: %2").arg(record.fileName(), record.errorString()));
    }

    // Comes before the "listening" line, so whoever waits for that line can send SIGTERM at once
    // and still get an orderly stop.
    quitOnSignals(app);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port))
        fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString()));
    // Asks the server for the port, since with --port 0 the system has chosen it and this line is
    // how the caller learns it.
    std::printf("listening 127.0.0.1:%u\n", unsigned(server.serverPort()));
    // Into a pipe stdout is fully buffered, and the line would otherwise sit there while the event
    // loop runs.
    std::fflush(stdout);

    int nextId = 1;
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        // Several connections may be waiting, so the queue is emptied until it returns null.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto *session = new Session(socket, options, record.isOpen() ? &record : nullptr,
                                        nextId++, &server);
            // Every session gets the callback, so the first client to leave ends the run even if
            // others are still connected.
            if (once)
                session->onClosed = [] { QCoreApplication::quit(); };
        }
    });

    const int code = app.exec();
    // Only stops the listening; open connections last until the server object is destroyed on
    // return.
    server.close();
    // The sessions are children of the server and end with it, before the record file closes.
    std::fprintf(stderr, "console-sim: stopped\n");
    return code;
}
