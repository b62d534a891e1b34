// Renders the real main window, as a newcomer first sees it after connecting, to a PNG file.
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"

#include <QApplication>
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
    form.AppendLog(QStringLiteral(": Lade Spieler-Daten / loading Player-Data ..."));
    form.TelnetDataAvailable(QStringLiteral("Welcome to the Korvane dedicated server console.\r\n"));
    form.TelnetDataAvailable(QStringLiteral("INFO: Server running, 3 players online, 12 playfields\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Players connected (3):\r\n  Anna     id=1001  playfield=Akua\r\n"
                                            "  Bjorn    id=1002  playfield=Omicron\r\n  Chen     id=1003  playfield=Akua\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Anna CHAT: hello everyone\r\n"));
    form.TelnetDataAvailable(QStringLiteral("Bjorn CHAT: anyone up for a trade run?\r\n"));
    form.Output->flushPending();
    form.UserChat->flushPending();
    app.processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
