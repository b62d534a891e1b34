#include "app/Main.h"

#include "app/ErrorBox.h"
#include "transcript/Transcript.h"
#include "widgets/PasswordBar.h"

#include "common/IntConv.h"
#include "console/ReceivedText.h"
#include "console/Silence.h"
#include "console/TelnetClient.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A socket error's text on one line, as the log takes it.
QString oneLine(const QString &text)
{
    return text.simplified();
}

} // namespace

bool TForm1::IsConnected() const
{
    return Telnet->connected();
}

void TForm1::ConnectClick()
{
    // One attempt at a time; its outcome comes to TelnetConnected or TelnetConnectFailed.
    if (Telnet->connecting() || m_connectWaiting)
        return;
    // The password the login will need may still be on its way from the credential storage.
    if (!passwordLookupAnswered()) {
        m_connectWaiting = true;
        afterPasswordLookup([this] {
            m_connectWaiting = false;
            ConnectClick();
        });
        return;
    }
    // A close not noticed yet is told first, and may start a wait that this attempt then pauses.
    Telnet->noticeClose();
    AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    const QString host = Server->text();
    const uint16_t port = checkedPort(strToInt(Port->text()));
    // The password is taken now: one typed later applies from the next click.
    const ConsoleSession::Target target{host, port, Pass->text()};
    try {
        // Raises, changing nothing, while connected or for an empty host or port 0.
        Telnet->connectToServer(host, port);
    } catch (const KError &e) {
        connectFailed(target.name(), e);
        return;
    }
    m_reconnectWait->stop();
    Reconnect.operatorAttempt({host, port, target.password});
    startSession(target, false);
}

void TForm1::connectFailed(const QString &where, const KError &error)
{
    guarded(this, [&error] { throw error; });
    const QString why = error.message().trimmed().isEmpty() ? QStringLiteral("kein Server angegeben / no server given")
                                                            : oneLine(error.message());
    AppendLog(QStringLiteral(": Verbindung fehlgeschlagen / Connection failed: %1 – %2").arg(where, why));
}

void TForm1::startSession(const ConsoleSession::Target &target, bool automatic)
{
    endSession();
    if (!automatic)
        stopJobsForAnotherServer(target.name());
    auto *session = new ConsoleSession(target, automatic, Reconnect.acceptMs(), this);
    m_session = session;
    session->onLine = [this](QStringView line, bool echo) { routeReceivedLine(line, echo); };
    session->onSend = [this, session](const QString &text) {
        if (Telnet->connectionId() == session->connectionId())
            Telnet->sendText(text);
    };
    session->onAnswered = [this] { Reconnect.passwordPrompt(nowMs()); };
    session->onRejected = [this] { passwordRejected(); };
    session->onPromptOpened = [this, session] { openPasswordBar(session); };
    session->onPromptWithdrawn = [this](bool lineEnded) {
        AppendLog(lineEnded ? QStringLiteral(": Passwortabfrage geschlossen: die Zeile endete dort / Password prompt closed: its line ended there")
                            : QStringLiteral(": Passwortabfrage geschlossen: der Server schrieb weiter / Password prompt closed: the server went on"));
    };
    session->onTypedLoginAccepted = [this, session](const QString &password) { typedLoginAccepted(session, password); };
    session->onChanged = [this] { sessionChanged(); };
    session->dataWaiting = [this] { return Telnet->dataWaiting(); };
    showConnectionState();
}

void TForm1::endSession()
{
    closePasswordBar();
    ConsoleSession *session = m_session;
    if (!session)
        return;
    m_session = nullptr;
    session->end();
    session->deleteLater();
}

void TForm1::TelnetConnected()
{
    if (!m_session) {   // given up by the operator meanwhile
        Telnet->disconnectQuietly();
        return;
    }
    if (IsConnected()) {
        m_session->opened(Telnet->connectionId());
        watchSilence();
        // Another server's last status is not this one's.
        if (const QString where = m_session->target().name(); where.compare(m_lastServer, Qt::CaseInsensitive) != 0) {
            Status->setPanelText(QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ..."));
            m_lastServer = where;
        }
        // An automatic connection says so once its login is accepted.
        if (!Reconnect.opened())
            AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
        recordConnection(true, m_session->target().name());
        showConnectionState();
        return;
    }
    // The server closed the new connection at once: the attempt came to nothing.
    Telnet->disconnectQuietly();
    endSession();
    const bool automatic = Reconnect.phase() == ReconnectPolicy::Phase::Retrying;
    if (!automatic)
        AppendLog(QStringLiteral(": Keine Verbindung! / No Connection!"));
    attemptFailed(automatic, QStringLiteral("Keine Verbindung! / No Connection!"));
    showConnectionState();
}

void TForm1::TelnetConnectFailed(const KError &error)
{
    const bool automatic = Reconnect.phase() == ReconnectPolicy::Phase::Retrying;
    const QString where = m_session ? m_session->target().name() : QString();
    endSession();
    attemptFailed(automatic, error.message().trimmed());
    showConnectionState();
    // An attempt of its own shows no box: nobody may be at the desk, and the next one would follow.
    if (!automatic)
        connectFailed(where, error);
}

void TForm1::attemptFailed(bool automatic, const QString &why)
{
    const std::optional<int> wait = Reconnect.attemptFailed();
    if (!wait)
        return;
    const QString seconds = startReconnectWait(*wait);
    if (automatic)
        AppendLog(QStringLiteral(": Wiederverbinden fehlgeschlagen, neuer Versuch in %1 s / Reconnect failed, next attempt in %1 s: %2")
                      .arg(seconds, why));
    else   // the operator's attempt interrupted a wait, which goes on
        AppendLog(QStringLiteral(": Neuer Verbindungsversuch in %1 s / Reconnecting in %1 s").arg(seconds));
}

void TForm1::TelnetSendFailed(const KError &error)
{
    throw error;
}

void TForm1::TelnetClosed()
{
    const QString where = m_session ? m_session->target().name() : QString();
    const bool expected = m_session && m_session->closeExpected();
    endSession();   // what it held goes out first
    AppendLog(QStringLiteral(": Verbindung getrennt / Connection closed"));
    recordConnection(false, where);
    emit m_link->connectionEvent(expected ? PageLink::Event::Ended : PageLink::Event::Lost, where);
    if (expected)
        Reconnect.stop();
    if (const std::optional<int> wait = Reconnect.closed(nowMs())) {
        AppendLog(QStringLiteral(": Neuer Verbindungsversuch in %1 s / Reconnecting in %1 s").arg(startReconnectWait(*wait)));
    } else if (Reconnect.enabled() && Reconnect.rejected() && !expected) {
        AppendLog(QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting"));
        emit m_link->connectionEvent(PageLink::Event::GaveUp, where);
    }
    showConnectionState();
}

void TForm1::recordConnection(bool opened, const QString &where)
{
    Transcript->add(TTranscript::Place::Log, (opened ? QStringLiteral("Verbindung geöffnet / Connection opened: ")
                                                     : QStringLiteral("Verbindung geschlossen / Connection closed: "))
                                                 + where);
}

void TForm1::DisconnectClick()
{
    if (!m_session && !m_reconnectWait->isActive())
        return;
    const std::optional<ReconnectPolicy::Target> waitingFor = Reconnect.target();
    QString ended = waitingFor ? ConsoleSession::Target{waitingFor->host, waitingFor->port, {}}.name() : QString();
    // Not to be undone by an automatic attempt; the server is told nothing.
    Reconnect.stop();
    m_reconnectWait->stop();
    if (m_session) {
        const QString where = m_session->target().name();
        ended = where;
        const bool wasOpen = m_session->isOpen();
        Telnet->disconnectQuietly();
        endSession();
        if (wasOpen)
            recordConnection(false, where);
    }
    AppendLog(QStringLiteral(": Verbindung vom Bediener getrennt / Disconnected by the operator"));
    emit m_link->connectionEvent(PageLink::Event::Ended, ended);
    showConnectionState();
}

void TForm1::ReconnectTimer()
{
    if (IsConnected() || Telnet->connecting())
        return;
    const std::optional<ReconnectPolicy::Target> target = Reconnect.retry();
    if (!target)
        return;
    try {
        Telnet->connectToServer(target->host, target->port);
    } catch (const KError &e) {
        attemptFailed(true, e.message().trimmed());
        showConnectionState();
        return;
    }
    // The password the lost connection was opened with, whatever the field holds by now.
    startSession({target->host, target->port, target->password}, true);
}

QString TForm1::startReconnectWait(int delayMs)
{
    m_reconnectWait->start(delayMs);
    return QString::number((delayMs + 999) / 1000);   // whole seconds, as the log says them
}

void TForm1::TelnetDataAvailable(const QString &chunk)
{
    if (m_session) {
        if (TSilenceWatch *silence = TSilenceWatch::of(m_session))
            silence->heard();
        m_session->receive(chunk);
        return;
    }
    // Text handed in with no connection (a replay, a benchmark) belongs to none: its lines go out at
    // once, and nothing of it is kept.
    struct Loose : LineAssembler::Sink
    {
        TForm1 &form;
        explicit Loose(TForm1 &f) : form(f) {}
        void line(QStringView line) override { form.routeReceivedLine(line, false); }
        void passwordPrompt() override {}
    } sink(*this);
    LineAssembler lines;
    lines.feed(chunk, sink);
    lines.flush(sink);
}

void TForm1::ReceivedLineWaitTimer()
{
    if (m_session)
        m_session->flushHeld();
}

void TForm1::sessionChanged()
{
    if (!m_session->promptOpen())
        closePasswordBar();
    if (m_session->loginAccepted() && m_session->firstLogin()) {
        const bool again = m_session->automatic();
        if (again)
            AppendLog(QStringLiteral(": Wieder verbunden / Reconnected"));
        emit m_link->connectionEvent(again ? PageLink::Event::Reconnected : PageLink::Event::LoggedIn,
                                     m_session->target().name());
    }
    showConnectionState();
}

void TForm1::typedLoginAccepted(ConsoleSession *session, const QString &password)
{
    const ConsoleSession::Target &target = session->target();
    // The rejection was the earlier login's; going back to this connection uses what was accepted.
    Reconnect.typedLoginAccepted(target.host, target.port, password);
    AppendLog(QStringLiteral(": Anmeldung mit dem eingegebenen Passwort angenommen / Login with the typed password accepted"));
    if (password == Pass->text() || password.isEmpty())
        return;
    closeStoreOffer();
    auto *offer = new TStoreOffer(target.name(), password, this);
    m_storeOffer = offer;
    connect(offer, &TStoreOffer::store, this, [this](QString accepted) {
        closeStoreOffer();
        Pass->setText(accepted);
        guarded(this, [&] { storePassword(accepted); });
        accepted.fill(u'\0');
        AppendLog(QStringLiteral(": Passwort übernommen und gespeichert / Password taken over and stored"));
    });
    connect(offer, &TStoreOffer::dismissed, this, [this] { closeStoreOffer(); });
    offer->placeOver(Output->geometry());
    offer->show();
}

TStoreOffer *TForm1::storeOffer() const
{
    return m_storeOffer;
}

void TForm1::closeStoreOffer()
{
    if (TStoreOffer *offer = std::exchange(m_storeOffer, nullptr)) {
        offer->hide();
        offer->deleteLater();
    }
}

void TForm1::passwordRejected()
{
    Reconnect.passwordRejected();
    emit m_link->connectionEvent(PageLink::Event::Rejected, m_session ? m_session->target().name() : QString());
    AppendLog(QStringLiteral(": Passwort abgelehnt, bitte im Passwortfeld eingeben / Password rejected, type it into the password bar"));
}

void TForm1::openPasswordBar(ConsoleSession *session)
{
    closePasswordBar();
    closeStoreOffer();
    auto *bar = new TPasswordBar(session->target().name(), this);
    m_passwordBar = bar;
    const QPointer<ConsoleSession> owner(session);
    connect(bar, &TPasswordBar::sent, this, [this, owner](const QString &text) {
        guarded(this, [&] { sendTypedPassword(owner, text); });
    });
    connect(bar, &TPasswordBar::cancelled, this, [this, owner] {
        closePasswordBar();
        if (owner && owner == m_session && owner->promptOpen()) {
            owner->cancelPrompt();
            AppendLog(QStringLiteral(": Passwortabfrage abgebrochen / Password prompt cancelled"));
        }
    });
    bar->placeOver(Output->geometry());
    bar->show();
    takeKeyboardForBar();
}

bool TForm1::typingInField() const
{
    const QWidget *focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus) || (m_passwordBar && m_passwordBar->isAncestorOf(focus)))
        return false;
    if (const auto *edit = qobject_cast<const QLineEdit *>(focus))
        return !edit->isReadOnly() && !edit->text().isEmpty();
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(focus))
        return !edit->isReadOnly() && !edit->document()->isEmpty();
    if (const auto *edit = qobject_cast<const QTextEdit *>(focus))
        return !edit->isReadOnly() && !edit->document()->isEmpty();
    if (const auto *box = qobject_cast<const QComboBox *>(focus))
        return box->isEditable() && !box->currentText().isEmpty();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(focus))
        return !spin->isReadOnly() && !spin->text().isEmpty();
    return false;
}

void TForm1::takeKeyboardForBar()
{
    TPasswordBar *bar = m_passwordBar;
    // Only a page the operator sees takes the keyboard, and not from a field being typed in: those
    // keys stay what they were typed for. The bar then waits, open, with the state field's mark,
    // until the operator clicks into it.
    if (!bar || !isVisible() || typingInField())
        return;
    QWidget *focus = window()->focusWidget();
    if (focus && isAncestorOf(focus) && !bar->isAncestorOf(focus))
        m_focusBeforeBar = focus;
    bar->field()->setFocus(Qt::OtherFocusReason);
}

void TForm1::returnKeyboard()
{
    // Back where it was before the bar took it, else to the console line; never into a field with
    // its text selected, where the next key would replace it.
    QWidget *to = std::exchange(m_focusBeforeBar, nullptr);
    if (!to || !isAncestorOf(to) || !to->isVisible() || !to->isEnabled() || (m_passwordBar && m_passwordBar->isAncestorOf(to)))
        to = Command;
    to->setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(to); edit && edit->hasSelectedText())
        edit->deselect();
}

TPasswordBar *TForm1::passwordBar() const
{
    return m_passwordBar;
}

void TForm1::closePasswordBar()
{
    TPasswordBar *bar = m_passwordBar;
    if (!bar)
        return;
    m_passwordBar = nullptr;
    // It may be the one whose signal runs now.
    bar->field()->clear();
    // Before it hides: a focused widget that hides hands the keyboard to the next in the tab order.
    const QWidget *focus = window()->focusWidget();
    if (focus && (focus == bar || bar->isAncestorOf(focus)))
        returnKeyboard();
    else
        m_focusBeforeBar = nullptr;
    bar->hide();
    bar->deleteLater();
}

void TForm1::sendTypedPassword(ConsoleSession *session, QString text)
{
    closePasswordBar();
    // Meant for this connection's prompt: once it has ended or the prompt has closed, it goes nowhere.
    if (!session || session != m_session || !session->promptOpen() || !IsConnected()
        || Telnet->connectionId() != session->connectionId()) {
        text.fill(u'\0');
        return;
    }
    QString line = text + QStringLiteral("\r\n");
    try {
        Telnet->sendText(line);
    } catch (...) {
        line.fill(u'\0');
        text.fill(u'\0');
        if (session == m_session && session->promptOpen())
            openPasswordBar(session);   // still asked: to be typed again
        throw;
    }
    line.fill(u'\0');
    // A console that echoes sends it back as well; the prompt is answered.
    session->typedPassword(text);
    text.fill(u'\0');
    AppendLog(QStringLiteral(": Passwort gesendet / Password sent"));
}

void TForm1::routeReceivedLine(QStringView line, bool echo)
{
    // The echo of a password is not the server's verdict on it.
    if (!echo)
        Reconnect.line(line);
    const RoutedLine routed = routeLine(line);
    // The status bar at once; the memos take the lines of a burst in one edit.
    if (routed.setStatus) {
        Status->setPanelText(line.toString());
        emit m_link->lineRouted(PageLink::Place::Status, line.toString());
    }
    if (routed.addChat) {
        const QString text = routed.trimmed.toString();
        UserChat->appendLineSoon(text);
        Transcript->add(TTranscript::Place::Chat, text);
        emit chatReceived();
        emit m_link->lineRouted(PageLink::Place::Chat, text);
    }
    if (routed.addOutput) {
        const QString text = routed.trimmed.toString();
        // A reply the tool asked for by itself may be kept out of the memo; the transcript keeps it.
        if (!m_link->readOutput(text))
            Output->appendLineSoon(text);
        Transcript->add(TTranscript::Place::Output, text);
        emit m_link->lineRouted(PageLink::Place::Output, text);
    }
}

void TForm1::showConnectionState()
{
    QString state;
    QString text;
    const ConsoleSession *session = m_session;
    if (session) {
        const QString where = session->target().name();
        if (!session->isOpen()) {
            state = QStringLiteral("connecting");
            text = QStringLiteral("Verbinde … / Connecting to ") + where;
        } else if (session->promptOpen()) {
            state = QStringLiteral("password");
            text = QStringLiteral("Passwort … / Password for ") + where;
        } else if (const std::optional<qint64> minutes = silentMinutes()) {
            state = QStringLiteral("silent");
            text = QStringLiteral("Still seit %1 min / Silent for %1 min").arg(*minutes);
        } else if (!session->loginAccepted()) {
            state = QStringLiteral("loggingIn");
            text = QStringLiteral("Anmeldung … / Logging in to ") + where;
        } else {
            state = QStringLiteral("connected");
            text = QStringLiteral("Verbunden / Connected to ") + where;
        }
    } else if (m_reconnectWait->isActive()) {
        const int left = std::min(m_reconnectWait->remainingTime(), m_reconnectWait->interval());   // a coarse timer may run late
        const QString seconds = QString::number((left + 999) / 1000);
        state = QStringLiteral("waiting");
        text = QStringLiteral("Neuer Versuch in %1 s / Reconnecting in %1 s").arg(seconds);
    } else if (Reconnect.enabled() && Reconnect.rejected()) {
        state = QStringLiteral("gaveUp");
        text = QStringLiteral("Aufgegeben: Passwort abgelehnt / Gave up: password rejected");
    } else {
        state = QStringLiteral("disconnected");
        text = QStringLiteral("Getrennt / Disconnected");
    }
    if (state == QStringLiteral("waiting"))
        m_stateTick->start();
    else
        m_stateTick->stop();
    Disconnect->setEnabled(session || state == QStringLiteral("waiting"));
    // What the status bar says is the last word of a connection that is no longer open.
    Status->setDimmed(!session || !session->isOpen() || state == QStringLiteral("silent"));
    if (ConnState->text() != text)
        ConnState->setText(text);
    // The countdown is for the eye: a screen reader's name for the field changes with the state only,
    // and the seconds go in its description.
    const bool counting = state == QStringLiteral("waiting");
    const QString name = counting ? QStringLiteral("Neuer Versuch / Reconnecting") : text;
    if (ConnState->accessibleName() != name)
        ConnState->setAccessibleName(name);
    if (ConnState->accessibleDescription() != (counting ? text : QString()))
        ConnState->setAccessibleDescription(counting ? text : QString());
    if (ConnState->property("state").toString() != state) {
        ConnState->setProperty("state", state);
        ConnState->style()->unpolish(ConnState);
        ConnState->style()->polish(ConnState);
        emit connectionStateChanged(state);
    }
}
