/*
 * Shows one page widget at a time in a single window, with a tab for each page that tells its
 * state, unread chat and alerts. The tab bar and the stacked pages keep the same order, so one
 * index serves both. Switching pages goes through the tab bar: its change handler brings the page
 * forward, clears its marks and announces it. What a tab shows is kept per page in m_info; the
 * setters change that entry and have the tab rewritten from it, and they ignore a page that
 * addPage has not registered. Adding, renaming and removing are only requested here by signals,
 * for the owner of the pages to carry out.
 */
#include "app/ServerWindow.h"

#include "widgets/AccessibleTree.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A sign for each state, so that the tab does not tell it by colour alone.
QString stateSign(TServerWindow::PageState state)
{
    using S = TServerWindow::PageState;
    // There is no default label, so a compiler can warn when a new state is left out. Disconnected
    // leaves the switch and takes the sign at the end.
    switch (state) {
    case S::Connected: return QStringLiteral("\u25CF");      // ●
    case S::Connecting:
    case S::LoggingIn: return QStringLiteral("\u25D0");      // ◐
    case S::Reconnecting: return QStringLiteral("\u21BB");   // ↻
    case S::GaveUp: return QStringLiteral("\u2715");         // ✕
    case S::PasswordPrompt: return QStringLiteral("\u25C8"); // ◈
    case S::Disconnected: break;
    }
    return QStringLiteral("\u25CB");   // ○
}

QColor stateColour(TServerWindow::PageState state)
{
    using S = TServerWindow::PageState;
    // Grouped as in stateSign: Connecting and LoggingIn share sign and colour, and only the words
    // of stateText tell them apart.
    switch (state) {
    case S::Connected: return QColor(0x6a, 0xc4, 0x6a);
    case S::Connecting:
    case S::LoggingIn: return QColor(0xe8, 0xc3, 0x4a);
    case S::Reconnecting: return QColor(0xe8, 0x9a, 0x3c);
    case S::GaveUp: return QColor(0xe0, 0x5d, 0x5d);
    case S::PasswordPrompt: return QColor(0xc0, 0x8c, 0xf0);
    case S::Disconnected: break;
    }
    return QColor(0xa0, 0xa2, 0xa6);
}

const QString kUnreadText = QStringLiteral("neue Chatzeilen / new chat lines");
const QString kAlertText = QStringLiteral("Alarm / alert");

} // namespace

TServerWindow::TServerWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Korvane Server Tool"));
    // A screen reader hears what a person sees: no hidden tab row or footer, and which tab is shown.
    accessibletree::listOnlyShownChildren(QStringLiteral("TServerWindow"));
    accessibletree::describeTabsOf(QStringLiteral("ServerTabs"));
    m_tabs = new QTabBar(this);
    // The same string as handed to describeTabsOf above; change both together.
    m_tabs->setObjectName(QStringLiteral("ServerTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Server"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    // Dragging a tab would reorder the bar but not m_pages, and every index shared by the two
    // would then name the wrong page.
    m_tabs->setMovable(false);
    m_tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("AddServer"));
    m_add->setText(QStringLiteral("+"));
    m_add->setAccessibleName(QStringLiteral("Server hinzufügen / Add server"));
    m_add->setToolTip(m_add->accessibleName());
    m_add->setAutoRaise(true);

    m_tabRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_tabRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The bar takes the row, so that every tab shows; the "+" closes it at the right.
    row->addWidget(m_tabs, 1);
    row->addWidget(m_add);
    m_tabRow->setVisible(false);

    m_pages = new QStackedWidget(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_tabRow);
    column->addWidget(m_pages, 1);

    // The index is -1 once the last tab is gone; page() then gives null and nothing happens. The
    // marks are cleared before updateTab so that the rewritten text no longer carries them, and
    // the signal comes last, when page, tab and title already agree.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        QWidget *shown = page(index);
        if (!shown)
            return;
        m_pages->setCurrentWidget(shown);
        m_info[shown].unread = false;
        m_info[shown].alert = false;
        updateTab(index);
        updateTitle();
        emit currentPageChanged(shown);
    });
    connect(m_tabs, &QTabBar::customContextMenuRequested, this, &TServerWindow::showTabMenu);
    connect(m_add, &QToolButton::clicked, this, &TServerWindow::addRequested);

    const auto shortcut = [this](const QKeySequence &keys, auto action) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { step(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { step(-1); });
    // Ctrl+1 to Ctrl+9 pick by position: Ctrl+3 selects index 2. With fewer pages than the digit,
    // the key does nothing.
    for (int n = 1; n <= 9; ++n)
        shortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), [this, n] {
            if (n <= count())
                m_tabs->setCurrentIndex(n - 1);
        });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { emit addRequested(); });
}

void TServerWindow::addPage(QWidget *page, const QString &name, int index)
{
    // A negative or too large index appends. count() does not include the new page yet: with two
    // pages, both -1 and 7 become 2.
    if (index < 0 || index > count())
        index = count();
    // Registered before the tab is written: updateTab reads the entry with operator[], which would
    // otherwise create one without a name.
    m_info.insert(page, Tab{name, PageState::Disconnected, false, false, {}, {}});
    m_pages->insertWidget(index, page);
    // The bar shows the page it is given first: the one shown so far stays shown.
    QWidget *shown = currentPage();
    // Blocked because the bar makes its first tab current by itself, which would run the change
    // handler in the middle of the insertion. The first page is therefore shown without
    // currentPageChanged.
    m_tabs->blockSignals(true);
    m_tabs->insertTab(index, name);
    m_tabs->blockSignals(false);
    if (shown && shown != page)
        m_tabs->setCurrentIndex(indexOf(shown));
    else
        m_pages->setCurrentIndex(m_tabs->currentIndex());
    updateTab(index);
    showRows();
}

void TServerWindow::setFooter(QWidget *footer)
{
    m_footer = footer;
    // The cast holds because the constructor installs a QVBoxLayout. The footer lands below the
    // pages and, having no stretch, leaves them the spare height.
    static_cast<QVBoxLayout *>(layout())->addWidget(footer);
    showRows();
}

void TServerWindow::showRows()
{
    // With a single page there is nothing to choose between, so the tab row and the footer both
    // stay away.
    m_tabRow->setVisible(count() > 1);
    if (m_footer)
        m_footer->setVisible(count() > 1);
}

void TServerWindow::removePage(QWidget *page)
{
    // With tabs A, B and C and B shown, removing B shows A first.
    const int index = indexOf(page);
    if (index < 0)
        return;
    // The neighbour before it is shown, not the one that slides into its place.
    if (m_tabs->currentIndex() == index && index > 0)
        m_tabs->setCurrentIndex(index - 1);
    m_tabs->removeTab(index);
    m_pages->removeWidget(page);
    // Still inside the window until the caller deletes it: a page that ends remembers the window
    // it stands in.
    page->hide();
    m_info.remove(page);
    showRows();
}

void TServerWindow::renamePage(QWidget *page, const QString &name)
{
    if (!m_info.contains(page))
        return;
    m_info[page].name = name;
    updateTab(indexOf(page));
}

void TServerWindow::setPageState(QWidget *page, PageState state)
{
    // A repeated state stops here, so a caller may report it as often as it likes without the tab
    // being rewritten.
    if (!m_info.contains(page) || m_info[page].state == state)
        return;
    m_info[page].state = state;
    updateTab(indexOf(page));
}

void TServerWindow::noteChat(QWidget *page)
{
    // The page on show gets no mark, since the operator already sees its chat. A mark lasts until
    // its tab is selected.
    if (!m_info.contains(page) || page == currentPage() || m_info[page].unread)
        return;
    m_info[page].unread = true;
    updateTab(indexOf(page));
}

void TServerWindow::noteAlert(QWidget *page)
{
    if (!m_info.contains(page) || page == currentPage() || m_info[page].alert)
        return;
    m_info[page].alert = true;
    updateTab(indexOf(page));
}

int TServerWindow::count() const
{
    return m_pages->count();
}

QWidget *TServerWindow::page(int index) const
{
    // Null for an index out of range, -1 included; the tab handler, updateTab and the tab menu
    // rely on that.
    return m_pages->widget(index);
}

int TServerWindow::indexOf(QWidget *page) const
{
    return m_pages->indexOf(page);
}

QWidget *TServerWindow::currentPage() const
{
    return m_pages->currentWidget();
}

void TServerWindow::setCurrentPage(QWidget *page)
{
    const int index = indexOf(page);
    if (index >= 0)
        m_tabs->setCurrentIndex(index);
}

bool TServerWindow::hasUnreadChat(QWidget *page) const
{
    // value() gives a default entry for an unknown page and, unlike operator[], adds none to
    // m_info.
    return m_info.value(page).unread;
}

bool TServerWindow::hasAlert(QWidget *page) const
{
    return m_info.value(page).alert;
}

TServerWindow::PageState TServerWindow::state(QWidget *page) const
{
    return m_info.value(page).state;
}

QColor TServerWindow::stateColor(PageState state)
{
    return stateColour(state);
}

QString TServerWindow::stateText(PageState state)
{
    switch (state) {
    case PageState::Connected: return QStringLiteral("Verbunden / Connected");
    case PageState::Connecting: return QStringLiteral("Verbinde … / Connecting");
    case PageState::LoggingIn: return QStringLiteral("Anmeldung … / Logging in");
    case PageState::Reconnecting: return QStringLiteral("Neuer Versuch / Reconnecting");
    case PageState::GaveUp: return QStringLiteral("Aufgegeben / Gave up");
    case PageState::PasswordPrompt: return QStringLiteral("Passwortabfrage offen / Waiting for a password");
    case PageState::Disconnected: break;
    }
    return QStringLiteral("Getrennt / Disconnected");
}

void TServerWindow::updateTab(int index)
{
    QWidget *shown = page(index);
    if (!shown)
        return;
    const Tab &tab = m_info[shown];
    // A connected page "Alpha" with the note "3" and unread chat reads "● Alpha 3 ✱"; an alert
    // sign would follow last.
    m_tabs->setTabText(index, stateSign(tab.state) + u' ' + tab.name + (tab.note.isEmpty() ? QString() : u' ' + tab.note)
                                  + (tab.unread ? QStringLiteral(" \u2731") : QString())
                                  + (tab.alert ? QStringLiteral(" \u26A0") : QString()));
    m_tabs->setTabTextColor(index, stateColour(tab.state));
    // Tooltip and screen reader get the same facts in words, since the signs and the colour say
    // little when read aloud.
    QString words = tab.name + QStringLiteral(": ") + stateText(tab.state);
    if (tab.unread)
        words += QStringLiteral(", ") + kUnreadText;
    if (tab.alert)
        words += QStringLiteral(", ") + kAlertText;
    if (!tab.noteWords.isEmpty())
        words += QStringLiteral(", ") + tab.noteWords;
    m_tabs->setTabToolTip(index, words);
    m_tabs->setAccessibleTabName(index, words);
    shown->setAccessibleName(tab.name);
}

void TServerWindow::setPageNote(QWidget *page, const QString &note, const QString &words)
{
    const int index = indexOf(page);
    if (index < 0)
        return;
    Tab &tab = m_info[page];
    if (tab.note == note && tab.noteWords == words)
        return;
    tab.note = note;
    tab.noteWords = words;
    updateTab(index);
    // Harmless for a page in the background: the title is built from the page shown, so it comes
    // out unchanged.
    updateTitle();
}

void TServerWindow::updateTitle()
{
    // The title tells the page shown; the tool's name alone until a page has something to say.
    QString title = QStringLiteral("Korvane Server Tool");
    if (QWidget *shown = currentPage(); shown && !m_info.value(shown).noteWords.isEmpty()) {
        const Tab &tab = m_info[shown];
        // The page's name is added only when there are several: "Korvane Server Tool – Alpha: 3
        // online", but "Korvane Server Tool – 3 online" with one page.
        title += QStringLiteral(" – ") + (count() > 1 ? tab.name + QStringLiteral(": ") : QString()) + tab.noteWords;
    }
    if (windowTitle() != title)
        setWindowTitle(title);
}

void TServerWindow::showTabMenu(const QPoint &pos)
{
    // A click beside the tabs gives -1: no page, so the page's own entries are left out and Rename
    // and Remove are disabled, leaving only Add usable.
    const int index = m_tabs->tabAt(pos);
    QMenu menu(this);
    if (pageActions && page(index)) {
        const QList<QAction *> own = pageActions(page(index));
        if (!own.isEmpty()) {
            // The menu does not take ownership of these actions; they outlive it.
            menu.addActions(own);
            menu.addSeparator();
        }
    }
    menu.addAction(QStringLiteral("Server hinzufügen / Add server"), this, &TServerWindow::addRequested);
    // exec() runs an event loop in which the page may be deleted; the guarded pointer is then null
    // and the entry does nothing.
    QPointer<QWidget> target = page(index);
    // The first server is the tool's own settings file: it stays.
    QAction *rename = menu.addAction(QStringLiteral("Umbenennen / Rename"), this, [this, target] {
        if (target)
            emit renameRequested(target);
    });
    QAction *remove = menu.addAction(QStringLiteral("Entfernen / Remove"), this, [this, target] {
        if (target)
            emit removeRequested(target);
    });
    rename->setEnabled(index > 0);
    remove->setEnabled(index > 0);
    menu.exec(m_tabs->mapToGlobal(pos));
}

void TServerWindow::step(int by)
{
    if (count() < 2)
        return;
    // count() is added because % keeps a negative sign in C++. With three pages, stepping back
    // from 0 gives (0 - 1 + 3) % 3 = 2, and stepping on from 2 gives 6 % 3 = 0. The check above
    // also keeps a zero count out of the division.
    m_tabs->setCurrentIndex((m_tabs->currentIndex() + by + count()) % count());
}

void TServerWindow::closeEvent(QCloseEvent *event)
{
    // Without a mayClose callback the window closes unasked; when it returns false, the ignored
    // event keeps the window open.
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
