#pragma once

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "widgets/PasswordBar.h"
#include "common/TTimer.h"
#include "console/TelnetClient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// Records every box the tool would show instead of blocking on it. Of several recorders alive at once
// the newest, or the one that claimed the boxes last, gets them; when it goes, the one before it does.
class BoxRecorder
{
public:
    struct Box
    {
        errorbox::Kind kind;
        QString title;
        QString text;
    };
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;
    void claim();   // the boxes shown from now on are this recorder's
    QList<Box> boxes;
    QStringList texts() const;
};

// A window as the operator gets it, with its settings file in a private folder.
class FormFixture
{
public:
    FormFixture();
    ~FormFixture();
    TForm1 &form() { return *m_form; }
    TForm1 *operator->() { return m_form.get(); }
    QString iniPath() const;
    // Types host and port and clicks Connect; true when that opened a connection without a box.
    bool clickConnect(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));
    void destroy();   // ends the window the way the tool does at shutdown
    void recreate();  // a new run on the same settings file
    // Ends this run, puts the given text in the settings file and starts a new run on it; false when
    // the file could not be written.
    bool restartWith(const QByteArray &settings);
    BoxRecorder recorder;

private:
    QTemporaryDir m_dir;
    QString m_account;
    std::unique_ptr<TForm1> m_form;
};

// A console server on 127.0.0.1 inside the test, for exact bytes on the wire.
class FakeConsole : public QObject
{
    Q_OBJECT
public:
    FakeConsole();
    quint16 port() const { return m_server.serverPort(); }
    // Waits for a connection that no earlier call returned, so that after a reconnect it is the new one.
    bool waitForClient(int ms = 5000);
    QTcpSocket *client() const { return m_client; }
    QByteArray received;                     // every byte the tool sent
    bool waitForReceived(qsizetype bytes, int ms = 5000);
    void send(const QByteArray &bytes);      // one write, flushed
    void closeClient();                      // graceful close
    void resetClient();                      // connection reset

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    int m_connections = 0;
    int m_seen = 0;
};

// A port on 127.0.0.1 that refuses every connection for as long as this object lives: bound, so no
// one else can take it, and not listening.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A listening socket on 127.0.0.1 that the test drives without an event loop. NeverAnswers fills its
// accept queue first, so the kernel drops every further SYN: a host that never answers. NeverReads
// takes connections into a tiny receive buffer and never reads: a server that has stopped reading.
class RawListener
{
public:
    enum Mode { Plain, NeverAnswers, NeverReads };
    explicit RawListener(Mode mode = Plain);
    ~RawListener();
    quint16 port() const { return m_port; }
    // Takes the next connection and closes it at once; false when none came within `ms`.
    bool acceptAndClose(int ms = 5000);

private:
    int m_fd = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// The console simulator as a separate process on 127.0.0.1, on a port of its own choosing.
class ConsoleSim
{
public:
    explicit ConsoleSim(const QStringList &arguments);
    ~ConsoleSim();
    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The console simulator as a server that goes down and comes back on the same port, recording every
// byte the tool sent it over all its runs.
class ReturningSim
{
public:
    explicit ReturningSim(QStringList arguments);
    bool start();   // again, on its port once it has one
    // Gone at once; the tool hears of it only when its event loop next looks.
    void kill();
    void pause(bool paused);   // stopped and continued, as a server that hangs
    quint16 port() const { return m_port; }
    QByteArray received() const;

private:
    QStringList m_arguments;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<ConsoleSim> m_sim;
};

// Beats every 10 ms on the event loop from its creation on. A window that waits on the slow thing
// itself beats not once while that thing is pending; one that goes on beats while it is. Tests assert
// that, never a duration: a busy machine may hold any beat for long. The longest gap is for the log.
class Heartbeat
{
public:
    explicit Heartbeat(std::function<bool()> pending = {});
    int beatsWhilePending() const { return m_beatsWhilePending; }
    qint64 longestGapMs() const { return m_longest; }

private:
    std::function<bool()> m_pending;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_beatsWhilePending = 0;
};

// The page's password bar once a prompt has opened it, waiting up to `ms`; null when none came.
TPasswordBar *waitForPasswordBar(TForm1 &form, int ms = 5000);
// Types `text` key by key into the bar's field and presses Enter, as the operator does.
void typePassword(TPasswordBar *bar, const QString &text);

// Runs the event loop until the condition holds or the time is up. Unlike QTest::qWaitFor it never
// sleeps between turns, so a stream is received as fast as the tool can take it.
bool runUntil(const std::function<bool()> &condition, int ms);

// The resident memory of this process, in bytes.
qint64 residentBytes();

// A file's bytes, or "<unreadable>" when it cannot be read (so that a comparison shows why).
QByteArray fileBytes(const QString &path);

// Writes the bytes as the whole file.
bool writeFileBytes(const QString &path, const QByteArray &bytes);

// Bytes written as hex pairs, for readable failure messages.
QByteArray hex(const QByteArray &bytes);

// The lines of a memo without the stamp of the activity log.
QStringList unstamped(const QStringList &lines);

// A memo's lines as the document holds them, unwrapped, without the empty block after the last line
// end. (TMemo::lines() gives the lines as shown, wrapped at the memo's width.)
QStringList blockTexts(const TMemo *memo);

// The activity log's lines as appended, not as the memo wraps them, without their stamps.
QStringList logLines(TForm1 &form);
QStringList logLines(FormFixture &f);

// Every transcript day file and part in the folder's `logs`, oldest first, one after the other: a run
// that crossed midnight wrote to two days.
QByteArray transcriptBytes(const QString &folder);

// Where a password shows after a run: the window's memos, fields and status bar while it is up, then,
// once the run has ended (the fixture's window is destroyed here), the settings file and the
// transcript. Each text in `forms` is looked for (the password as typed, as the wire carried it, ...).
// Each trace is "<place>: <form>"; none, and the password left no trace.
QStringList passwordTraces(FormFixture &f, const QStringList &forms);

// Path of the console simulator, when it is built.
QString consoleSimPath();

// Runs one test function of this program again in a child process, with `env` added: for what only a
// process of its own can have (another session bus, mounts of its own). Fails when it failed there;
// a skip there is a skip here.
void runInChild(const char *function, const QMap<QString, QString> &env);
