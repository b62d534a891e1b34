#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedWidget;
class QTabBar;
class QToolButton;
class QAction;

// The host of one page per server. With one page it is that page alone, as the window always looked;
// with more, a tab bar above the pages names each server and tells at a glance where its connection
// stands and whether its players said something while it was not shown. It knows nothing of what a
// page holds: the pages tell it their state and their chat, it tells them nothing.
class TServerWindow : public QWidget
{
    Q_OBJECT
public:
    enum class PageState { Disconnected, Connecting, LoggingIn, Connected, Reconnecting, GaveUp, PasswordPrompt };

    explicit TServerWindow(QWidget *parent = nullptr);

    // Takes `page` into the window at `index` (after the others when out of range); `name` is its
    // server's.
    void addPage(QWidget *page, const QString &name, int index = -1);
    // A row under the pages, shown only while there are several: for what acts on all servers.
    void setFooter(QWidget *footer);
    // Takes `page` out again; it is the caller's to delete (until then it stays the window's child,
    // hidden). The page before it is shown.
    void removePage(QWidget *page);
    void renamePage(QWidget *page, const QString &name);
    void setPageState(QWidget *page, PageState state);
    // The page's players said something: marked until the page is shown.
    void noteChat(QWidget *page);
    // One of the page's alert rules fired: marked until the page is shown.
    void noteAlert(QWidget *page);
    // A short note after the server's name on its tab (how many players are online), `words` for a
    // screen reader and the title; empty: none.
    void setPageNote(QWidget *page, const QString &note, const QString &words);

    int count() const;
    QWidget *page(int index) const;
    int indexOf(QWidget *page) const;
    QWidget *currentPage() const;
    void setCurrentPage(QWidget *page);
    bool hasUnreadChat(QWidget *page) const;
    bool hasAlert(QWidget *page) const;
    PageState state(QWidget *page) const;
    QTabBar *tabBar() const { return m_tabs; }

    // How a tab says the state, in words for a tool tip and a screen reader.
    static QString stateText(PageState state);
    // The colour a tab gives the state.
    static QColor stateColor(PageState state);

    // Asked when the window is to close; false keeps it open. Unset: it closes.
    std::function<bool()> mayClose;
    // Entries of the page's own for the tab's context menu.
    std::function<QList<QAction *>(QWidget *page)> pageActions;

signals:
    void addRequested();
    void renameRequested(QWidget *page);
    void removeRequested(QWidget *page);
    void currentPageChanged(QWidget *page);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Tab
    {
        QString name;
        PageState state = PageState::Disconnected;
        bool unread = false;
        bool alert = false;
        QString note;
        QString noteWords;
    };
    void updateTitle();
    void updateTab(int index);
    void showTabMenu(const QPoint &pos);
    void step(int by);
    void showRows();

    QTabBar *m_tabs = nullptr;
    QToolButton *m_add = nullptr;
    QWidget *m_tabRow = nullptr;
    QWidget *m_footer = nullptr;
    QStackedWidget *m_pages = nullptr;
    QHash<QWidget *, Tab> m_info;
};
