// Renders the real main window, as a newcomer first sees it after connecting and looking for a
// playfield in the server's table, to a PNG file.
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "widgets/TFindBar.h"
#include "widgets/TMemoMenu.h"

#include "console/TelnetClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Turns the event loop until `done` holds or the time is up.
template<class Condition>
bool turnUntil(Condition done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: window-shot OUT.png");
        return 2;
    }
    // No desktop keyring is needed for a picture; a box would only block the run.
    errorbox::setHook([](errorbox::Kind, const QString &, const QString &) {});
    initKorvaneResources();
    applyStyle(app, QStringLiteral("Carbon"));

    QTemporaryDir dir;
    TForm1 form(TForm1Options{dir.filePath(QStringLiteral("KorvaneCon.ini")), QStringLiteral("window-shot")});
    form.show();
    // A console on this machine, as the tool meets one: it asks for the password, then talks.
    QTcpServer console;
    if (!console.listen(QHostAddress::LocalHost, 30004) && !console.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&console, &QTcpServer::newConnection, &console, [&console] {
        QTcpSocket *peer = console.nextPendingConnection();
        peer->write("Enter password:");
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            if (!peer->readAll().contains('\n'))
                return;
            peer->disconnect();
            peer->write("Welcome to the Korvane dedicated server console.\r\n"
                        "Playfields: 4 running\r\nId  Name            Type    Players  Pid\r\n"
                        "1   Akua            Planet        2  41210\r\n"
                        "2   Omicron         Planet        1  41233\r\n"
                        "3   Ningues Orbit   Space         0  41251\r\n"
                        "4   Haven           Moon          0  41277\r\n");
            peer->flush();
            peer->waitForBytesWritten(1000);
            peer->write("INFO: Server running, 3 players online, 12 playfields\r\n");
            peer->write("Players connected (3):\r\n  Anna     id=1001  playfield=Akua\r\n"
                        "  Bjorn    id=1002  playfield=Omicron\r\n  Chen     id=1003  playfield=Akua\r\n");
            peer->write("Anna CHAT: hello everyone\r\nBjorn CHAT: anyone up for a trade run?\r\n");
        });
    });
    form.Server->setText(QStringLiteral("127.0.0.1"));
    form.Port->setText(QString::number(console.serverPort()));
    form.Pass->setText(QStringLiteral("korvane"));
    form.TChat->setPlainText(QStringLiteral("Welcome to our server!\nRules: be nice, no griefing.\n"));
    turnUntil([&form] { return form.passwordLookupAnswered(); }, 10000);
    form.Pass->setText(QStringLiteral("korvane"));
    form.ConnectClick();
    if (!turnUntil([&form] { return form.session() && form.session()->loginAccepted()
                                    && form.Status->panelText().contains(QStringLiteral("INFO:")); }, 15000))
        return 1;
    form.AppendLog(QStringLiteral(": Lade Playfield-Daten / loading Playfield-Data ..."));
    form.AppendLog(QStringLiteral(": Lade Spieler-Daten / loading Player-Data ..."));
    turnUntil([] { return false; }, 300);   // the rest of the burst
    form.Command->setText(QStringLiteral("kick Bjorn"));
    form.Output->flushPending();
    form.UserChat->flushPending();
    // The server's table in the fixed-width font, and the find field open on it.
    if (TMemoMenu *menu = form.findChild<TMemoMenu *>())
        menu->setFixedFont(true);
    form.Output->setFocus();
    QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    QCoreApplication::sendEvent(form.Output, &find);
    if (TFindBar *bar = form.Output->findChild<TFindBar *>()) {
        bar->setText(QStringLiteral("akua"));
        while (bar->searching())
            app.processEvents();
    }
    app.processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
