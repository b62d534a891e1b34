// What the page hands to the capabilities that watch it: its send path, its log, its name and server,
// and the "Mehr / More" menu they add their entries to.
#include "app/Main.h"

#include "commands/LineHistory.h"
#include "console/TelnetClient.h"
#include "settings/SettingsStore.h"
#include "templates/TemplateMenu.h"

#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QToolButton>

namespace {

// The button shows while its menu holds an entry: a capability adds its own when it is made.
class ShowWhileFilled : public QObject
{
public:
    explicit ShowWhileFilled(QToolButton *button) : QObject(button), m_button(button) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)
            QMetaObject::invokeMethod(this, [this] { m_button->setVisible(!m_button->menu()->actions().isEmpty()); },
                                      Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QToolButton *m_button;
};

} // namespace

void TForm1::setUpLink()
{
    // Beside the connect button, above it, where the form has room: every other control keeps its place.
    Extras = new QToolButton(this);
    Extras->setObjectName(QStringLiteral("Extras"));
    Extras->setText(QStringLiteral("Mehr / More"));
    Extras->setAccessibleName(QStringLiteral("Mehr / More"));
    Extras->setPopupMode(QToolButton::InstantPopup);
    Extras->setGeometry(375, 0, 122, 20);
    auto *menu = new QMenu(Extras);
    Extras->setMenu(menu);
    Extras->setVisible(false);
    menu->installEventFilter(new ShowWhileFilled(Extras));

    PageLink::Hooks hooks;
    // The schedules send through `send`, the templates as typed.
    hooks.send = [this](PageLink::Kind kind, const QString &text) { return sendForLink(kind, text, PageLink::Via::Schedule); };
    hooks.sendAsTyped = [this](const QString &text) {
        // The console line's own way to every server, the history as it keeps it.
        if (toAllOn && toAllOn() && sendToAll && sendToAll(false, text)) {
            if (m_commandLines->add(text))
                storeHistory();
            return PageLink::Refusal::None;
        }
        return sendForLink(PageLink::Kind::Console, text, PageLink::Via::Template);
    };
    hooks.sendsToAll = [this] { return toAllOn && toAllOn(); };
    hooks.log = [this](const QString &message) { AppendLog(message); };
    // The file's name is the server's name; it follows a rename.
    hooks.pageName = [this] { return QFileInfo(ini->filePath()).completeBaseName(); };
    hooks.server = [this] {
        return m_session ? m_session->target().name() : Server->text() + u':' + Port->text();
    };
    hooks.settings = ini.get();
    hooks.pageWidget = this;
    hooks.extrasMenu = menu;
    hooks.ask = [this](const QString &command) {
        // The tool's own asking waits for the login as well, and leaves the log and the history alone.
        if (const PageLink::Refusal refusal = lineRefusal(true); refusal != PageLink::Refusal::None)
            return refusal;
        if (!Telnet->sendText(command + QStringLiteral("\r\n")))
            return PageLink::Refusal::Failed;
        m_session->lineSent();
        return PageLink::Refusal::None;
    };
    hooks.addOutput = [this](const QString &line) { Output->appendLineSoon(line); };
    hooks.addTemplates = [this](QMenu *into, const QList<QPair<QString, QString>> &values, const QString &line) {
        // The page's templates are made after its link.
        if (auto *templates = findChild<TTemplateMenu *>(QString(), Qt::FindDirectChildrenOnly))
            templates->addRowTo(into, values, line);
    };
    hooks.putIntoCommandLine = [this](const QString &text) {
        Command->setText(text);
        window()->activateWindow();
        Command->setFocus();
    };
    m_link = new PageLink(std::move(hooks), this);
}

PageLink::Refusal TForm1::sendForLink(PageLink::Kind kind, const QString &text, PageLink::Via via)
{
    // What a capability sends waits for the login, as the tool's own lines do.
    if (const PageLink::Refusal refusal = lineRefusal(true); refusal != PageLink::Refusal::None)
        return refusal;
    if (kind == PageLink::Kind::Chat)
        return sayLine(text, via) ? PageLink::Refusal::None : PageLink::Refusal::Failed;
    if (!sendConsoleLine(text, via))
        return PageLink::Refusal::Failed;
    if (m_commandLines->add(text))
        storeHistory();
    return PageLink::Refusal::None;
}
