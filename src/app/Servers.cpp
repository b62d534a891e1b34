/*
 * Binds a list of servers to their pages, the window's tabs, the files on disk and the stored
 * passwords. A page comes in through openPage and goes out through closePage; m_pages is the state
 * they share, and index 0 is kept for the first server, which can be neither renamed nor removed.
 * Signals of the pages pass through lambdas to the tabs and the alert centre, and the all-servers
 * row sends one line through several pages. Adding is finished when the call returns, while
 * renaming and removing end in password store callbacks, with m_busy holding off a second one.
 * After construction, show() starts the pages.
 */
#include "app/Servers.h"

#include "alerts/AlertCenter.h"
#include "history/History.h"
#include "history/PageHistory.h"
#include "alerts/PageAlerts.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/ServerWindow.h"
#include "transcript/Transcript.h"
#include "app/WindowLayout.h"
#include "settings/PasswordStore.h"
#include "settings/SafeFile.h"
#include "settings/SettingsStore.h"
#include "widgets/Question.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>
#include <QShortcut>
#include <QMessageBox>

namespace {

// With kPage it names the entry in the first server's file for the page last shown. The destructor
// writes it and show() reads it, so both have to use the same pair.
const QString kWindow = QStringLiteral("Window");
// The answer of renameServer and removeServer while m_busy is set.
const QString kBusy = QStringLiteral("Eine Umbenennung oder Entfernung läuft noch, bitte gleich noch einmal / "
                                     "A rename or removal is still under way, please try again in a moment");
const QString kPage = QStringLiteral("Page");

// Turns a page's state word into the state of its tab. An unknown or empty word falls through to
// Disconnected, so a new word shows as not connected until it has a line here.
TServerWindow::PageState pageState(const QString &state)
{
    using S = TServerWindow::PageState;
    if (state == QStringLiteral("connecting"))
        return S::Connecting;
    if (state == QStringLiteral("loggingIn"))
        return S::LoggingIn;
    if (state == QStringLiteral("connected") || state == QStringLiteral("silent"))   // silent: still open
        return S::Connected;
    if (state == QStringLiteral("waiting"))
        return S::Reconnecting;
    if (state == QStringLiteral("gaveUp"))
        return S::GaveUp;
    if (state == QStringLiteral("password"))
        return S::PasswordPrompt;
    return S::Disconnected;
}

// The form of a settings file's path that keys its password entry. renameServer and removeServer
// take it before they move or delete the file. The path goes through the file system's byte
// encoding both ways, as the safefile call works on bytes.
QString canonical(const QString &path)
{
    return QFile::decodeName(safefile::canonicalPath(QFile::encodeName(path)));
}

} // namespace

// The order matters: openPage and serversChanged use the window, the check box and the alert
// centre, so these stand before the first page is opened. An error of the first server's page
// leaves the constructor as an exception.
TServers::TServers(const Options &options)
    : m_firstIni(options.firstIniPath.isEmpty() ? TSettingsStore::defaultFilePath() : options.firstIniPath),
      m_account(options.secretAccount), m_window(std::make_unique<TServerWindow>())
{
    // The window the tool always had: no minimise button, the pages inside it.
    m_window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                             | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("ServerWindow"));

    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("AllServersRow"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 2, 7, 3);
    row->addStretch(1);
    m_toAll = new QCheckBox(QStringLiteral("An alle Server / To all servers"), footer);
    m_toAll->setObjectName(QStringLiteral("ToAllServers"));
    m_toAll->setAccessibleName(m_toAll->text());
    m_toAll->setToolTip(QStringLiteral("Befehlszeile und Chat an jeden verbundenen Server / "
                                       "The console line and the chat line to every connected server"));
    row->addWidget(m_toAll);
    m_window->setFooter(footer);

    m_alerts = new TAlertCenter(m_window.get());
    // An alert counts as seen when the window is active and the link is that of the page shown.
    // The index is -1 when no page is shown, and a page that could not be opened has no form, so
    // both are tested before the link is read.
    m_alerts->seenNow = [this](PageLink *link) {
        const int shown = indexOf(m_window->currentPage());
        return m_window->isActiveWindow() && shown >= 0 && m_pages[size_t(shown)].form
               && m_pages[size_t(shown)].form->link() == link;
    };
    // The alert centre knows a page by its link, the window by its widget; the loop finds one from
    // the other.
    connect(m_alerts, &TAlertCenter::pageAlerted, this, [this](PageLink *link) {
        for (const Page &p : m_pages)
            if (p.form && p.form->link() == link)
                m_window->noteAlert(p.form);
    });
    connect(m_alerts, &TAlertCenter::showRequested, this, [this] {
        // Out of the tray or the taskbar as the operator left it: maximised stays maximised.
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        // show() is for a window that was hidden, raise() and activateWindow() for one that is
        // visible but behind others.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    });

    // The tab's menu offers the page's players view, as its "Mehr / More" menu does.
    m_window->pageActions = [this](QWidget *page) {
        QList<QAction *> actions;
        // A page that could not be opened has no form and adds nothing. The action is found by its
        // object name, so changing that name in the page makes the entry vanish here without an
        // error.
        for (const Page &p : m_pages)
            if (p.widget == page && p.form && p.form->link()->extrasMenu())
                if (auto *players = p.form->link()->extrasMenu()->findChild<QAction *>(QStringLiteral("ShowPlayers")))
                    actions << players;
        return actions;
    };

    QStringList skipped;
    const QList<serverlist::Server> servers = serverlist::list(m_firstIni, &skipped);
    for (const serverlist::Server &server : servers)
        openPage(server);
    // openPage leaves this call to its caller, so here it runs once, with the final number of
    // servers.
    serversChanged();
    // Nothing in the servers folder is passed over without a word.
    if (TForm1 *first = page(0))
        for (const QString &line : skipped)
            first->AppendLog(QStringLiteral(": Server übergangen / Server skipped: ") + line);
    // The mute switch is the window's: the first server's file remembers it.
    if (!m_pages.empty() && m_pages.front().form)
        m_alerts->setStore(m_pages.front().form->ini.get());

    connect(m_window.get(), &TServerWindow::addRequested, this, &TServers::askAdd);
    connect(m_window.get(), &TServerWindow::renameRequested, this, &TServers::askRename);
    connect(m_window.get(), &TServerWindow::removeRequested, this, &TServers::askRemove);
    m_window->mayClose = [this] { return mayClose(); };
    // Connected after the pages are opened, so page changes during the opening send no pageShown.
    connect(m_window.get(), &TServerWindow::currentPageChanged, this, [this](QWidget *shown) {
        for (const Page &p : m_pages)
            if (p.form && p.widget == shown)
                emit p.form->link()->pageShown();
    });

    // The history of every server, from wherever the window has the focus.
    auto *historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), m_window.get());
    historyKey->setObjectName(QStringLiteral("HistoryShortcut"));
    connect(historyKey, &QShortcut::activated, this, [this] {
        if (m_history)
            m_history->openWindow();
    });

    // The layout is worked out now so that its minimum size counts the pages just added.
    // expandedTo takes the larger value for width and height separately: a minimum of 900x300 and
    // a default of 800x600 would give 900x600.
    m_window->layout()->activate();
    m_window->resize(m_window->layout()->minimumSize().expandedTo(windowlayout::kDefaultSize));
}

// The alert centre lets go of its store first, because that store is the first page's settings
// object and ends with the page. The pages are closed here, while m_window still exists, as
// closePage calls into it.
TServers::~TServers()
{
    m_alerts->setStore(nullptr);
    if (m_pages.empty())
        return;
    // The page shown is remembered in the first server's file, which its page writes as it ends.
    if (count() > 1 && m_pages.front().form) {
        // With a single server this is passed over and the entry stays as it was.
        if (const int shown = indexOf(m_window->currentPage()); shown >= 0)
            m_pages.front().form->ini->writeString(kWindow, kPage, m_pages[shown].server.name);
    }
    // The first page last: it remembers the window it stands in.
    for (int i = count() - 1; i >= 0; --i)
        closePage(i);
}

// Takes the start notices first, then shows the window, starts the pages, picks the remembered
// page and puts up the box last.
void TServers::show()
{
    // Another copy holding the files is said once for the window, not once per server: each page
    // keeps its line in its own log, and one box names every file.
    QString firstNotice;
    QStringList files;
    TForm1 *owner = nullptr;
    for (const Page &p : m_pages) {
        if (!p.form)
            continue;
        const QString notice = p.form->takeStartNotice();
        if (notice.isEmpty())
            continue;
        files << QDir::toNativeSeparators(p.form->ini->filePath());
        // The first page with a notice becomes the parent of the box; later ones get their line in
        // the log straight away.
        if (!owner) {
            owner = p.form;
            firstNotice = notice;   // its line goes to its log with the box
        } else {
            p.form->AppendLog(QStringLiteral(": Fehler / Error: ") + errorbox::standardText(notice));
        }
    }
    m_window->show();
    for (const Page &p : m_pages)
        if (p.form)
            p.form->start();
    // A remembered name that no longer belongs to a server changes nothing: showPageOf ignores it.
    if (count() > 1 && m_pages.front().form)
        showPageOf(m_pages.front().form->ini->readString(kWindow, kPage));
    // One held file shows that page's own notice. With two of three files held, the first notice
    // is replaced by the common text and both paths are listed under it, one per line. With none
    // held there is no box.
    if (files.size() == 1)
        errorbox::showError(owner, firstNotice);
    else if (files.size() > 1)
        errorbox::showError(owner, QStringLiteral("Die Einstellungsdateien sind schon in einer anderen Kopie des Programms "
                                                  "geöffnet; diese Kopie speichert nichts und schreibt keine Mitschrift. / "
                                                  "The settings files are already open in another copy of the tool; this "
                                                  "copy saves nothing and keeps no transcript:\n")
                                      + files.join(u'\n'));
}

int TServers::count() const
{
    return int(m_pages.size());
}

// Null has two meanings: the index is out of range, or the server is there but its page could not
// be opened. Callers have to test for it.
TForm1 *TServers::page(int index) const
{
    return index >= 0 && index < count() ? m_pages[size_t(index)].form : nullptr;
}

// An unknown name gives index -1 and so null.
TForm1 *TServers::page(const QString &name) const
{
    return page(indexOf(name));
}

QString TServers::name(int index) const
{
    return index >= 0 && index < count() ? m_pages[size_t(index)].server.name : QString();
}

// Compares names exactly, upper and lower case included, unlike the ordering in addServer.
int TServers::indexOf(const QString &name) const
{
    for (int i = 0; i < count(); ++i)
        if (m_pages[size_t(i)].server.name == name)
            return i;
    return -1;
}

// The test of `widget` keeps a null argument from matching an entry whose own widget pointer is
// null.
int TServers::indexOf(const QWidget *widget) const
{
    for (int i = 0; i < count(); ++i)
        if (widget && m_pages[size_t(i)].widget == widget)
            return i;
    return -1;
}

void TServers::showPageOf(const QString &name)
{
    if (const int index = indexOf(name); index >= 0)
        m_window->setCurrentPage(m_pages[size_t(index)].widget);
}

// Builds the page of `server` and puts it at `index`, at the end when out of range, in m_pages and
// in the window alike, so that both keep the same order. A further server whose page fails gets a
// label as its widget and a null form, which is why the loops over m_pages test p.form. The caller
// has to call serversChanged afterwards.
void TServers::openPage(const serverlist::Server &server, int index)
{
    if (index < 0 || index > count())
        index = count();
    TForm1Options options;
    options.iniPath = server.iniPath;
    options.secretAccount = m_account;
    options.logsFolder = server.logsFolder;
    options.placesWindow = server.first;
    Page p{server, nullptr, nullptr};
    if (server.first) {
        p.form = new TForm1(options);   // its errors end the start
    } else {
        try {
            p.form = new TForm1(options);
        } catch (const KError &error) {
            // Only this server's page is of no use; the others run.
            errorbox::showError(m_window.get(), error.message());
            auto *unusable = new QLabel(errorbox::standardText(error.message()));
            unusable->setObjectName(QStringLiteral("ServerUnavailable"));
            unusable->setAlignment(Qt::AlignCenter);
            unusable->setWordWrap(true);
            p.widget = unusable;
        }
    }
    if (TForm1 *form = p.form) {
        p.widget = form;
        // sendToAll answers false when the box is off or there are fewer than two servers. toAllOn
        // tests the same two conditions, so a change to one belongs in the other too.
        form->sendToAll = [this, form](bool chat, const QString &text) { return sendToAll(form, chat, text); };
        form->toAllOn = [this] { return m_toAll->isChecked() && count() > 1; };
        connect(form, &TForm1::quitRequested, this, [this] {
            endWithoutAsking();   // save and exit asked already, if the page wanted it
            emit quitRequested();
        });
        // The tab is set first, because worstStateChanged reads the states back from the window.
        connect(form, &TForm1::connectionStateChanged, this, [this, form](const QString &state) {
            m_window->setPageState(form, pageState(state));
            worstStateChanged();
        });
        connect(form, &TForm1::chatReceived, this, [this, form] { m_window->noteChat(form); });
        connect(form->link(), &PageLink::showRequested, this, [this, form] { m_window->setCurrentPage(form); });
        // A negative number clears the note; zero is a real count and shows as "(0)". Three
        // players give "(3)" on the tab and "3 Spieler / players" in words.
        connect(form->link(), &PageLink::playerCountChanged, this, [this, form](int players) {
            if (players < 0)
                m_window->setPageNote(form, {}, {});
            else
                m_window->setPageNote(form, QStringLiteral("(%1)").arg(players),
                                      QStringLiteral("%1 Spieler / players").arg(players));
        });
    }
    if (p.form) {
        // The history rests on the first server's settings, so that page has to be opened before
        // the others, or they would get no TPageHistory.
        if (server.first && !m_history)
            m_history = new THistory(*p.form->ini, this);
        if (m_history)
            new TPageHistory(p.form->link(), m_history);
        // The same mute action goes into the menu of each page with alerts, so switching it in one
        // menu shows in the others.
        if (TPageAlerts *alerts = TPageAlerts::of(p.form->link())) {
            m_alerts->addPage(alerts);
            if (QMenu *extras = p.form->link()->extrasMenu())
                extras->addAction(m_alerts->muteAction());
        }
    }
    // The page is in the list before shareConfirm runs, which reads and sets the entries of the
    // listed pages, the new one included.
    m_pages.insert(m_pages.begin() + index, p);
    if (p.form)
        shareConfirm(p.form);
    m_window->addPage(p.widget, server.name, index);
    if (p.form) {
        // A new tab begins as Disconnected and hears of later changes by signal; the state the
        // page has already is read here once.
        m_window->setPageState(p.form, pageState(p.form->ConnState->property("state").toString()));
        worstStateChanged();
        // During construction the window is still hidden and show() starts the pages later. A page
        // added or reopened while the window is visible has to be started here.
        if (m_window->isVisible())
            p.form->start();
    }
}

// Gives the path and the reason when the file of this page is held by another copy. Empty means it
// is not held, or that there is no form to ask.
QString TServers::heldElsewhere(int index) const
{
    const TForm1 *form = page(index);
    if (!form || !form->ini->heldElsewhere())
        return {};
    return form->ini->filePath() + QStringLiteral(": ") + form->ini->readOnlyReason();
}

// Ties the page's "ask first" entry to those of the other pages. A page without such an entry is
// left out.
void TServers::shareConfirm(TForm1 *form)
{
    QAction *entry = form->confirmEntry();
    if (!entry)
        return;
    // The question is the window's: on for one server, on for all, each keeping it in its own file.
    // Where the files differ, asking wins.
    const auto setAll = [this](bool on) {
        // setChecked sends toggled again, so setAll calls itself, and it ends because an entry
        // that already has the value sends nothing. With A, B and C off, switching A on sets B,
        // whose signal sets C; back in the outer loop C is on already.
        for (const Page &p : m_pages)
            if (p.form)
                if (QAction *e = p.form->confirmEntry())
                    e->setChecked(on);   // a page already so does nothing
    };
    connect(entry, &QAction::toggled, this, setAll);
    // One page with the question on is enough to switch it on for the rest. When none has it on,
    // nothing is touched.
    const bool anyOn = std::any_of(m_pages.cbegin(), m_pages.cend(), [](const Page &p) { return p.form && p.form->confirmFirst(); });
    if (anyOn)
        setAll(true);
}

// Asks up to two questions, first about unsaved fields, then about what is still running. A
// refusal leaves m_ending unset, so the next attempt asks again. Fields saved after the first
// question stay saved even when the second one keeps the window open.
bool TServers::mayClose()
{
    if (m_ending)
        return true;
    QStringList unsaved;
    // A page whose operator switched the question off is not named here, and the save below passes
    // it over by the same test.
    for (const Page &p : m_pages)
        if (p.form && p.form->confirmFirst() && p.form->fieldsUnsaved())
            unsaved << p.server.name;
    if (!unsaved.isEmpty()) {
        switch (question::choose(m_window.get(),
                                 QStringLiteral("Ungespeicherte Änderungen in den Feldern von %1. Vor dem Schließen speichern? / "
                                                "Unsaved changes in the fields of %1. Save them before closing?")
                                     .arg(unsaved.join(QStringLiteral(", "))),
                                 QStringLiteral("Speichern / Save"), QStringLiteral("Verwerfen / Discard"))) {
        case question::Choice::Cancel:
            return false;
        case question::Choice::Act:
            for (const Page &p : m_pages)
                if (p.form && p.form->confirmFirst() && p.form->fieldsUnsaved())
                    p.form->saveFieldsNow();
            break;
        case question::Choice::Other:
            break;
        }
    }
    QStringList running;
    for (const Page &p : m_pages)
        if (p.form && p.form->confirmFirst() && p.form->running())
            running << p.server.name;
    if (!running.isEmpty()) {
        const QString names = running.join(QStringLiteral(", "));
        if (!question::ask(m_window.get(),
                           QStringLiteral("Verbindung oder Job läuft noch: %1. Fenster schließen? / "
                                          "A connection or job is still running: %1. Close the window?")
                               .arg(names),
                           QStringLiteral("Schließen / Close")))
            return false;
    }
    // Asked once: the end of the run that follows closes the window again.
    m_ending = true;
    return true;
}

// Tells the alert centre the worst state among the pages and which servers are in it. With A
// connected and B and C reconnecting, the text is that of Reconnecting followed by ": B, C", and A
// is not mentioned.
void TServers::worstStateChanged()
{
    using S = TServerWindow::PageState;
    // From the worst down: a server given up on, one waiting for a password, one being reconnected, one
    // not connected.
    constexpr S kOrder[] = {S::GaveUp, S::PasswordPrompt, S::Reconnecting, S::Disconnected, S::Connecting, S::LoggingIn,
                            S::Connected};
    // The first state that some page has ends the search. A new PageState needs its place in
    // kOrder, or servers in that state would be missing from the text.
    for (S state : kOrder) {
        QStringList names;
        for (const Page &p : m_pages)
            if (p.form && m_window->state(p.form) == state)
                names << p.server.name;
        if (!names.isEmpty()) {
            m_alerts->setWorstState(TServerWindow::stateText(state) + QStringLiteral(": ") + names.join(QStringLiteral(", ")),
                                    TServerWindow::stateColor(state));
            return;
        }
    }
    // No page with a form is left, so text and colour are cleared.
    m_alerts->setWorstState({}, {});
}

// The page leaves the list first, then the window, and is deleted last, since removePage hands the
// widget back to its caller. Code that walks m_pages while the page ends no longer meets it.
void TServers::closePage(int index)
{
    // A copy, because the erase below would invalidate a reference into the vector.
    const Page p = m_pages[size_t(index)];
    m_pages.erase(m_pages.begin() + index);
    m_window->removePage(p.widget);
    delete p.widget.data();   // a server page ends its connection and writes its settings here
    serversChanged();
    worstStateChanged();
}

// To be called after the number of servers has changed; it brings what depends on the count up to
// date.
void TServers::serversChanged()
{
    // With several servers, save and exit is one server's: the tool stays open for the others.
    for (const Page &p : m_pages)
        if (p.form)
            p.form->setSaveAndExitEndsTool(count() == 1);
    // The row with the box is hidden for a single server. A box left ticked would take effect
    // again, unnoticed, as soon as a second server is added.
    if (count() < 2)
        m_toAll->setChecked(false);
}

// Sends one line to the servers, the page it was typed in included, as `from` is one of m_pages.
// True means the line was dealt with here, even if no server got it; false means nothing was sent.
bool TServers::sendToAll(TForm1 *from, bool chat, const QString &text)
{
    if (!m_toAll->isChecked() || count() < 2)
        return false;
    // Each page that did not get it, under the reason it did not.
    QMap<int, QStringList> missed;
    for (const Page &p : m_pages) {
        // The reason that stands for a page without a form.
        PageLink::Refusal refusal = PageLink::Refusal::NotConnected;
        if (TForm1 *form = p.form) {
            refusal = form->lineRefusal(true);
            bool sent = false;
            // Each server through its own send path: one that fails shows its own box, the rest go on.
            if (refusal == PageLink::Refusal::None)
                guarded(form, [&] { sent = chat ? form->sayLine(text) : form->sendConsoleLine(text); });
            if (sent)
                continue;
            // The page raised no objection, yet the sending did not succeed; it is listed as not
            // connected.
            if (refusal == PageLink::Refusal::None)
                refusal = PageLink::Refusal::NotConnected;
        }
        missed[int(refusal)] << p.server.name;
    }
    // One log line per reason, in the page the text came from. If B and C share a reason and D has
    // another, there are two lines, one with "B, C" and one with "D". The map sorts them by the
    // value of the reason.
    for (auto it = missed.cbegin(); it != missed.cend(); ++it)
        from->AppendLog(QStringLiteral(": An alle Server: nicht gesendet an / To all servers: not sent to (%1): ")
                            .arg(PageLink::reasonText(PageLink::Refusal(it.key())))
                        + it.value().join(QStringLiteral(", ")));
    return true;
}

// Returns an empty string on success, otherwise the text to show. The name and the hold on the
// first file are checked before anything is created on disk.
QString TServers::addServer(const QString &name)
{
    QStringList taken;
    for (const Page &p : m_pages)
        taken << p.server.name;
    if (QString problem = serverlist::nameProblem(name, taken); !problem.isEmpty())
        return problem;
    // The servers folder is the copy's that holds the first file.
    if (QString problem = heldElsewhere(0); !problem.isEmpty())
        return problem;
    if (QString problem = serverlist::create(m_firstIni, name); !problem.isEmpty())
        return problem;
    // The list is read again to get the new server's complete entry, with its paths, in the form
    // the start uses.
    const QList<serverlist::Server> servers = serverlist::list(m_firstIni);
    for (int i = 0; i < servers.size(); ++i) {
        if (servers[i].name != name)
            continue;
        // Where the next start puts it: the further servers stand in the order of their names.
        int at = count();
        // Starts at 1 because the first server keeps its place in front. With Main, Alpha, Gamma
        // and the new name "beta", Alpha sorts before it and Gamma after it, so it goes to index
        // 2. A name after the others stays at count(), the end.
        for (int k = 1; k < count(); ++k)
            if (QString::compare(name, m_pages[size_t(k)].server.name, Qt::CaseInsensitive) < 0) {
                at = k;
                break;
            }
        openPage(servers[i], at);
        serversChanged();
        m_window->setCurrentPage(m_pages[size_t(at)].widget);
        return {};
    }
    // Creating reported no problem, but the list read afterwards does not have the name.
    return QStringLiteral("Server nicht gefunden / Server not found: ") + name;
}

// `done` gets an empty string on success, else the problem. It can run before this method returns,
// or later from a password store callback. A problem in the password step is reported, but the
// files and the tab keep the new name.
void TServers::renameServer(const QString &from, const QString &to, std::function<void(QString)> done)
{
    const auto finish = [done](const QString &problem) {
        if (done)
            done(problem);
    };
    const int index = indexOf(from);
    // Index 0, the first server, is refused with the same answer as an unknown name.
    if (index <= 0)
        return finish(QStringLiteral("Server nicht gefunden / Server not found: ") + from);
    if (m_busy)
        return finish(kBusy);
    // The server's present name is left out, so it cannot clash with itself.
    QStringList taken;
    for (const Page &p : m_pages)
        if (p.server.name != from)
            taken << p.server.name;
    if (QString problem = serverlist::nameProblem(to, taken); !problem.isEmpty())
        return finish(problem);
    // Copies: the entry in m_pages is overwritten further down, while the old folder is needed to
    // go back and the old path for the password key.
    const serverlist::Server old = m_pages[size_t(index)].server;
    const serverlist::Server renamed = serverlist::further(m_firstIni, to);
    TForm1 *form = m_pages[size_t(index)].form;
    const QString oldKey = canonical(old.iniPath);
    // A page without a form has no settings object to ask, so the first server's file is asked
    // instead.
    if (QString problem = heldElsewhere(form ? index : 0); !problem.isEmpty())
        return finish(problem);
    if (!form) {
        // A page that could not be opened holds nothing: its file just moves.
        if (QString problem = serverlist::rename(m_firstIni, from, to); !problem.isEmpty())
            return finish(problem);
    } else {
        // The page runs on: its connection, its fields and its jobs stay; its transcript goes on in
        // the moved folder and its settings store writes the moved file.
        form->Transcript->moveFolder(renamed.logsFolder);
        // The transcript has been switched already, so a problem here sends it back to the old
        // folder. m_pages and the tab still carry the old name at this point and need no undoing.
        const QString problem = form->ini->moveFile(renamed.iniPath, [&] { return serverlist::rename(m_firstIni, from, to); });
        if (!problem.isEmpty()) {
            form->Transcript->moveFolder(old.logsFolder);
            return finish(problem);
        }
        form->AppendLog(QStringLiteral(": Umbenannt / Renamed: %1 -> %2").arg(from, to));
    }
    // From here on the new name stands.
    m_pages[size_t(index)].server = renamed;
    m_window->renamePage(m_pages[size_t(index)].widget, to);
    const QString newKey = form ? form->ini->canonicalFilePath() : canonical(renamed.iniPath);
    if (form)
        form->Vault->setSettingsFile(newKey);
    // The password follows its server's file: the entry is keyed by the file. Until it has moved, a
    // second rename or a removal waits.
    m_busy = true;
    // Shared pointers, as the callbacks use the stores after the local variables of this method
    // are gone.
    auto oldStore = std::make_shared<TPasswordStore>(m_account, oldKey);
    auto newStore = std::make_shared<TPasswordStore>(m_account, newKey);
    // m_busy is cleared before `done` runs, so `done` may start the next rename or removal itself.
    auto settle = [this, finish](const QString &problem) {
        m_busy = false;
        finish(problem);
    };
    // Three steps, each begun when the one before has succeeded: load under the old key, store
    // under the new one, clear the old one. A failure to store therefore leaves the old entry
    // uncleared. Without a stored password there is nothing to move and the rename is finished.
    oldStore->loadLater(this, [this, oldStore, newStore, settle](TPasswordStore::Answer answer) {
        if (answer.error)
            return settle(answer.error->message());
        if (!answer.password)
            return settle({});
        newStore->storeLater(this, *answer.password, [this, oldStore, settle](std::optional<KError> error) {
            if (error)
                return settle(error->message());
            oldStore->clearLater(this, [settle](std::optional<KError> error) {
                settle(error ? error->message() : QString());
            });
        });
        answer.password->fill(u'\0');
    });
}

// The page is closed before the files are removed, because it writes its settings as it ends and
// could otherwise write the file once more. The password goes last, under a key taken while the
// file was still there.
void TServers::removeServer(const QString &name, std::function<void(QString)> done)
{
    const auto finish = [done](const QString &problem) {
        if (done)
            done(problem);
    };
    const int index = indexOf(name);
    if (index <= 0)
        return finish(QStringLiteral("Server nicht gefunden / Server not found: ") + name);
    if (m_busy)
        return finish(kBusy);
    // A copy that only shows the file (another copy holds it) neither deletes it nor its password.
    if (QString problem = heldElsewhere(index); !problem.isEmpty())
        return finish(problem);
    // A copy, since closePage erases the entry, and the server is needed again if the removal
    // fails.
    const serverlist::Server server = m_pages[size_t(index)].server;
    const QString key = canonical(server.iniPath);
    closePage(index);
    if (QString problem = serverlist::remove(m_firstIni, name); !problem.isEmpty()) {
        // The files could not be removed, so the server gets a new page at its old place. The
        // former page's connection has ended; in a visible window openPage starts the new one.
        openPage(server, index);
        serversChanged();
        return finish(problem);
    }
    m_busy = true;
    auto store = std::make_shared<TPasswordStore>(m_account, key);
    store->clearLater(this, [this, store, finish](std::optional<KError> error) {
        m_busy = false;
        const QString problem = error ? error->message() : QString();
        // Shown here because askRemove passes no `done`. The server itself is gone by now; the
        // message concerns its password.
        if (!problem.isEmpty())
            errorbox::showError(m_window->currentPage(), problem);
        finish(problem);
    });
}

// Blanks around the name are cut off before it is checked, so " Alpha " is taken as "Alpha".
// Cancelling does nothing, while an empty name goes on to the check in addServer.
void TServers::askAdd()
{
    bool ok = false;
    const QString name = QInputDialog::getText(m_window.get(), QStringLiteral("Server hinzufügen / Add server"),
                                               QStringLiteral("Name:"), QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    if (const QString problem = addServer(name.trimmed()); !problem.isEmpty())
        errorbox::showError(m_window->currentPage(), problem);
}

// Does nothing for the first server, a widget that is not in the list, or a name left as it was.
void TServers::askRename(QWidget *widget)
{
    const int index = indexOf(widget);
    if (index <= 0)
        return;
    // The name is kept rather than the index: the dialog runs its own event loop, and renameServer
    // looks the server up afresh afterwards.
    const QString from = m_pages[size_t(index)].server.name;
    bool ok = false;
    const QString to = QInputDialog::getText(m_window.get(), QStringLiteral("Umbenennen / Rename"),
                                             QStringLiteral("Name:"), QLineEdit::Normal, from, &ok);
    if (!ok || to.trimmed() == from)
        return;
    renameServer(from, to.trimmed(), [this](const QString &problem) {
        if (!problem.isEmpty())
            errorbox::showError(m_window->currentPage(), problem);
    });
}

void TServers::askRemove(QWidget *widget)
{
    const int index = indexOf(widget);
    if (index <= 0)
        return;
    // Taken before the question for the same reason: removeServer finds the server by name once it
    // is answered.
    const QString name = m_pages[size_t(index)].server.name;
    // Its buttons in both languages, "Abbrechen / Cancel" the default: Enter keeps the server.
    if (!question::ask(m_window.get(),
                       QStringLiteral("Server „%1“ entfernen? Sein Passwort wird gelöscht, seine Mitschrift bleibt.\n"
                                      "Remove server \"%1\"? Its password is deleted, its transcript stays.")
                           .arg(name),
                       QStringLiteral("Entfernen / Remove")))
        return;
    removeServer(name);
}
