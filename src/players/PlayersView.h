#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;
class TPagePlayers;

// "Spieler / Players": the page's players as a table, sortable, with a filter over all columns, when
// the list was read and whether it is stale. A row's menu offers the page's templates with the row's
// columns as placeholders; a double-click puts the id into the console line.
class TPlayersView : public QDialog
{
    Q_OBJECT
public:
    TPlayersView(TPagePlayers *players, QWidget *parent);

    QLineEdit *filter = nullptr;
    QTableView *table = nullptr;
    QLabel *state = nullptr;
    QSpinBox *refreshEvery = nullptr;
    QPushButton *refreshNow = nullptr;
    QPushButton *showReply = nullptr;
    QPlainTextEdit *reply = nullptr;
    QSortFilterProxyModel *proxy = nullptr;

    // The menu of the row at `proxyRow` (of the table as shown), filled as the context menu is.
    void fillRowMenu(QMenu *menu, int proxyRow);

private:
    void showState();
    void rowMenu(const QPoint &pos);

    TPagePlayers *m_players;
};
