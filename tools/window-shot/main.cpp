// Renders the real main window, as a newcomer first sees it after connecting and looking for a
// playfield in the server's table, to a PNG file.
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/TFindBar.h"
#include "app/TMemoMenu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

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
    form.Server->setText(QStringLiteral("127.0.0.1"));
    form.Port->setText(QStringLiteral("30004"));
    form.Pass->setText(QStringLiteral("korvane"));
    form.TChat->setPlainText(QStringLiteral("Welcome to our server!\nRules: be nice, no griefing.\n"));
    form.AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    form.AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
    form.AppendLog(QStringLiteral(": Lade Playfield-Daten / loading Playfield-Data ..."));
    form.AppendLog(QStringLiteral(": Lade Spieler-Daten / loading Player-Data ..."));
    form.TelnetDataAvailable(QStringLiteral("Welcome to the Korvane dedicated server console.\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Playfields: 4 running\r\nId  Name            Type    Players  Pid\r\n"
                                            "1   Akua            Planet        2  41210\r\n"
                                            "2   Omicron         Planet        1  41233\r\n"
                                            "3   Ningues Orbit   Space         0  41251\r\n"
                                            "4   Haven           Moon          0  41277\r\n"));
    form.TelnetDataAvailable(QStringLiteral("INFO: Server running, 3 players online, 12 playfields\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Players connected (3):\r\n  Anna     id=1001  playfield=Akua\r\n"
                                            "  Bjorn    id=1002  playfield=Omicron\r\n  Chen     id=1003  playfield=Akua\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Anna CHAT: hello everyone\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Bjorn CHAT: anyone up for a trade run?\r\n"));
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
