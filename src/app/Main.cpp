#include "app/Main.h"

#include "alerts/PageAlerts.h"
#include "players/PagePlayers.h"
#include "app/ErrorBox.h"
#include "common/LogStamp.h"
#include "widgets/SingleLine.h"
#include "widgets/PasswordBar.h"
#include "common/TTimer.h"
#include "transcript/Transcript.h"
#include "app/WindowLayout.h"
#include "widgets/AccessibleTree.h"
#include "console/TelnetClient.h"
#include "settings/PasswordStore.h"
#include "schedules/ScheduleDialog.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <limits>
#include <utility>

namespace {

// Debian ships a Tahoma-compatible face with Wine's fonts; register it when the system lacks Tahoma.
void ensureTahoma()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    // Only the regular face: Wine's bold face is hardly bolder at 8 point, the emboldened regular is.
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
}

const QString kRule(59, u'-');

// Ctrl+D ends the connection wherever the focus is: the edit fields would otherwise take it for
// deleting a character.
class DisconnectKeyFirst : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_D)) {
                key->ignore();   // not the field's: the shortcut goes ahead
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TForm1::TForm1(const TForm1Options &options, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint
                          | Qt::WindowCloseButtonHint)
{
    m_placesWindow = options.placesWindow;
    ensureTahoma();
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    // Application-wide: style-sheet controls inside group boxes take the application's font.
    QApplication::setFont(font);
    setFont(font);

    // Controls that are not shown (an empty menu button) are not read out either.
    accessibletree::listOnlyShownChildren(QStringLiteral("TForm1"));
    setupUi(this);
    setMinimumSize(windowlayout::kDefaultSize);

    // Labels size themselves to their caption, so a wider fallback face never cuts one off.
    for (QLabel *label : findChildren<QLabel *>())
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());

    for (TMemo *memo : {Output, Info, UserChat})
        memo->setUndoRedoEnabled(false);   // an undo history of days of output would only eat memory
    // A server that never stops talking must not fill memory, nor must days of AutoChat ticks; the
    // transcript keeps the whole record.
    for (TMemo *memo : {Output, UserChat, Info})
        memo->setBound(kReceivedTextBound);
    // Every one-line field stops at the platform's usual 32,767 characters, a paste or a stored value
    // too: a field lays out its whole text, and megabytes of it would hold the window for minutes.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        edit->setMaxLength(32767);
        // A pasted line break would otherwise go out inside the line, as a second command.
        singleline::keep(edit);
    }
    TChat->setPlainText(QStringLiteral("\n"));
    Info->setPlainText(QStringLiteral("Korvane Server Tool\n%1\nVersion: 0.1\nvon / by the Korvane Server Tool developers\n%1\n")
                           .arg(kRule));
    Status->setPanelText(QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ..."));

    // Components, in the reverse of the order they are destroyed in.
    Telnet = std::make_unique<TTelnetClient>();
    Telnet->setTerminal(QStringLiteral("dumb"));
    Telnet->onDataAvailable = [this](const QString &chunk) { TelnetDataAvailable(chunk); };
    Telnet->onConnected = [this] { guarded(this, [this] { TelnetConnected(); }); };
    Telnet->onConnectFailed = [this](const KError &e) { guarded(this, [this, &e] { TelnetConnectFailed(e); }); };
    Telnet->onSendFailed = [this](const KError &e) { guarded(this, [this, &e] { TelnetSendFailed(e); }); };
    Telnet->onClosed = [this] { guarded(this, [this] { TelnetClosed(); }); };
    m_reconnectWait = new QTimer(this);
    m_reconnectWait->setSingleShot(true);
    connect(m_reconnectWait, &QTimer::timeout, this, [this] { guarded(this, [this] { ReconnectTimer(); }); });
    m_stateTick = new QTimer(this);
    m_stateTick->setInterval(1000);
    connect(m_stateTick, &QTimer::timeout, this, &TForm1::showConnectionState);
    ini = std::make_unique<TSettingsStore>(options.iniPath.isEmpty() ? TSettingsStore::defaultFilePath()
                                                                     : options.iniPath);
    Vault = std::make_unique<TPasswordStore>(options.secretAccount, ini->canonicalFilePath());
    // Which file this run keeps its settings in: beside the executable, in the user's configuration
    // folder, or one given on the command line.
    Info->appendLine(QStringLiteral("Einstellungen / Settings: ") + QDir::toNativeSeparators(ini->filePath()));
    const QString conn = QStringLiteral("KorvaneConn");
    Reconnect.setEnabled(ini->readString(conn, QStringLiteral("Reconnect")) == QStringLiteral("1"));
    m_confirmFirst = ini->readString(conn, QStringLiteral("Confirm")) == QStringLiteral("1");
    Telnet->setEncoding(textcodec::encodingNamed(ini->readString(conn, QStringLiteral("Encoding"))));
    Transcript = std::make_unique<TTranscript>(QFileInfo(ini->filePath()).absolutePath());
    if (!options.logsFolder.isEmpty())
        Transcript->setLogsFolder(options.logsFolder);
    // The copy that holds the file keeps its transcript; a second one would write into the same day file.
    // A store that writes nothing (read-only, or no file of ours: a device) makes no folder beside it.
    Transcript->setEnabled(ini->readString(conn, QStringLiteral("Transcript")) != QStringLiteral("0")
                           && !ini->readOnly());
    connect(Transcript.get(), &TTranscript::failed, this, [this](const QString &reason) {
        AppendLog(QStringLiteral(": Mitschrift angehalten / Transcript stopped: ") + reason);
    });
    Transcript->setMaxBytes(TTranscript::maxBytesFromSetting(ini->readString(conn, QStringLiteral("TranscriptMaxMB"))));
    connect(Transcript.get(), &TTranscript::notice, this, &TForm1::AppendLog);
    // The activity log's opening lines were there before the transcript.
    for (const QString &line : Info->toPlainText().split(u'\n', Qt::SkipEmptyParts))
        Transcript->add(TTranscript::Place::Log, line);
    if (ini->lockInDoubt()) {
        // The box names the lock file and how to end the doubt.
        m_startNotice = QStringLiteral("%1: %2. Diese Kopie speichert nichts und schreibt keine Mitschrift. / "
                                       "This copy saves nothing and keeps no transcript.")
                            .arg(QDir::toNativeSeparators(ini->filePath()), ini->readOnlyReason());
    } else if (ini->heldElsewhere()) {
        // Said once, in a box when the page first shows; the box's line goes to the log.
        m_startNotice = QStringLiteral("%1: Die Einstellungsdatei ist schon in einer anderen Kopie des Programms "
                                       "geöffnet; diese Kopie speichert nichts und schreibt keine Mitschrift. / "
                                       "The settings file is already open in another copy of the tool; "
                                       "this copy saves nothing and keeps no transcript")
                            .arg(QDir::toNativeSeparators(ini->filePath()));
    } else if (!ini->readOnlyReason().isEmpty()) {
        AppendLog(QStringLiteral(": Einstellungen nur lesbar, nichts wird gespeichert / Settings read-only, "
                                 "nothing is saved: %1: %2")
                      .arg(QDir::toNativeSeparators(ini->filePath()), ini->readOnlyReason()));
    }
    Timer1 = std::make_unique<TTimer>();
    Timer2 = std::make_unique<TTimer>();
    // A job reads its interval when it starts: while it runs, its field shows what it uses.
    for (const auto &job : {std::pair{Timer1.get(), TChatInterval}, std::pair{Timer2.get(), RestartInterval}}) {
        QWidget *field = job.second;
        connect(job.first, &TTimer::enabledChanged, field, [field](bool running) {
            field->setEnabled(!running);
            const QString why = running ? QStringLiteral("Gesperrt, solange der Auftrag läuft / Locked while the job runs")
                                        : QString();
            field->setToolTip(why);
            field->setAccessibleDescription(why);
        });
    }

    bind(Connect, &TForm1::ConnectClick);
    bind(Disconnect, &TForm1::DisconnectClick);
    auto *keyFirst = new DisconnectKeyFirst(this);
    for (QWidget *edit : findChildren<QLineEdit *>())
        edit->installEventFilter(keyFirst);
    for (QWidget *edit : findChildren<QPlainTextEdit *>())
        edit->installEventFilter(keyFirst);
    bind(CMD_dedis, &TForm1::CMD_dedisClick);
    bind(CMD_plys, &TForm1::CMD_plysClick);
    bind(CMD_Restart, &TForm1::CMD_RestartClick);
    bind(CMD_Saveandexit, &TForm1::CMD_SaveandexitClick);
    bind(CMD_say, &TForm1::CMD_sayClick);
    bind(CMD_TChat, &TForm1::CMD_TChatClick);
    bind(CMD_RestartInterval, &TForm1::CMD_RestartIntervalClick);
    bind(BitBtn1, &TForm1::BitBtn1Click);
    bind(Timer1.get(), &TForm1::Timer1Timer);
    bind(Timer2.get(), &TForm1::Timer2Timer);
    connect(Timer2.get(), &TTimer::lead, this, [this](uint32_t leadMs) { guarded(this, [this, leadMs] { Timer2Lead(leadMs); }); });
    bind(CMD_Command, &TForm1::CMD_CommandClick);
    bind(Command, &TForm1::CMD_CommandClick);   // Enter
    bind(Chat, &TForm1::CMD_sayClick);           // Enter
    setUpCommandLine();

    setUpMemoTools();
    setUpLink();
    setUpTemplates();
    setUpConfirm();
    schedules::attach(m_link);
    new TPageAlerts(m_link);   // the page's alert rules, on its link
    new TPagePlayers(m_link);  // who is online, on its link
    errorbox::setLog(this, [this](const QString &line) { AppendLog(line); });
    showConnectionState();

    Vault->loadLater(this, [this](TPasswordStore::Answer answer) {
        passwordAnswered(std::move(answer.password), std::move(answer.error));
    });
}

TForm1::~TForm1()
{
    // Nothing the server sends is handled once shutdown has begun, and nothing more is logged.
    errorbox::setLog(this, {});
    // The capabilities go first: nothing they do reaches a page that is being taken apart.
    delete m_link;
    m_link = nullptr;
    Telnet->stopDelivery();
    Transcript->disconnect(this);
    if (m_session && m_session->isOpen())
        recordConnection(false, m_session->target().name());
    if (m_saveWaiting) {
        try {
            saveSettings(false);
        } catch (...) {
            // Ending the tool shows no box; the list stays as it was, as after a failed save.
        }
    }
    // A password still on its way to the credential storage is not waited for: its call is cancelled
    // with the window, and the file keeps "Pass" as it was, as after a failed store.
    if (m_placesWindow)
        rememberWindow();
    hide();
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    Timer2.reset();
    Timer1.reset();
    ini.reset();     // writes the settings file
    Telnet.reset();  // closes the connection
    // A transcript read later shows where a run ended, and that it ended in order.
    Transcript->add(TTranscript::Place::Log, QStringLiteral(": Korvane Server Tool beendet / Korvane Server Tool ended"));
    Transcript.reset();   // writes what is left
    Vault.reset();
}

template<class Handler>
void TForm1::bind(QObject *sender, Handler handler)
{
    auto run = [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); };
    if (auto *button = qobject_cast<QAbstractButton *>(sender))
        connect(button, &QAbstractButton::clicked, this, run);
    else if (auto *timer = qobject_cast<TTimer *>(sender))
        connect(timer, &TTimer::tick, this, run);
    else if (auto *edit = qobject_cast<QLineEdit *>(sender))
        connect(edit, &QLineEdit::returnPressed, this, run);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    start();
    // The operator came to the page whose console asks for a password.
    takeKeyboardForBar();
}

void TForm1::start()
{
    if (m_shown)
        return;
    m_shown = true;
    guarded(this, [this] { FormShow(); });
    markFieldsSaved();   // what the start put in is what is stored
    if (!m_startNotice.isEmpty())
        errorbox::showError(this, std::exchange(m_startNotice, QString()));
    if (m_lookupError) {
        const KError error = std::move(*m_lookupError);
        m_lookupError.reset();
        errorbox::showError(this, error.message());
    }
    if (m_placesWindow)
        placeWindow();
    // A page started behind another must not take the focus from the one shown.
    if (isVisible())
        Server->setFocus();
}

void TForm1::AppendLog(const QString &message)
{
    Info->appendLine(logStamp(QDateTime::currentDateTime(), QStringLiteral(" - ")) + message);
    // The transcript stamps each line itself.
    Transcript->add(TTranscript::Place::Log, message);
}

void TForm1::AppendLogPlain(const QString &text)
{
    Info->appendLine(text);
    Transcript->add(TTranscript::Place::Log, text);
}

void TForm1::requestQuit()
{
    emit quitRequested();
}
