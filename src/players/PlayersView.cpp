/*
 * Shows one server's players in a window with a filter, a sortable table, refresh controls and the
 * raw text of the last reply. The table reads the shared model through a sorting and filtering
 * proxy, so a row number from the table must be mapped to the source before the model is asked.
 * Operator actions go to TPagePlayers or its link, and showState() brings the label, the refresh
 * box and the reply text back in line with TPagePlayers, on its changed signal and once a second.
 */
#include "players/PlayersView.h"

#include "players/PagePlayers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

TPlayersView::TPlayersView(TPagePlayers *players, QWidget *parent)
    : QDialog(parent, Qt::Window), m_players(players)
{
    PageLink *link = players->link();
    setWindowTitle(QStringLiteral("Spieler / Players – ") + link->pageName());
    resize(640, 380);

    filter = new QLineEdit(this);
    filter->setObjectName(QStringLiteral("PlayersFilter"));
    filter->setPlaceholderText(QStringLiteral("Filter"));
    filter->setAccessibleName(QStringLiteral("Filter"));
    filter->setClearButtonEnabled(true);

    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(players->model());
    // -1 searches every column, so the filter also finds a match in the pattern's own columns or
    // in the online time.
    proxy->setFilterKeyColumn(-1);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The model gives numbers and times under this role; sorting by the displayed text would put
    // 10 before 9.
    proxy->setSortRole(Qt::UserRole);
    proxy->setDynamicSortFilter(true);
    // Taken as fixed text, so characters such as "(" or "." in a name need no escaping.
    connect(filter, &QLineEdit::textChanged, proxy, &QSortFilterProxyModel::setFilterFixedString);

    table = new QTableView(this);
    table->setObjectName(QStringLiteral("PlayersTable"));
    table->setAccessibleName(QStringLiteral("Spieler / Players"));
    table->setModel(proxy);
    table->setSortingEnabled(true);
    table->sortByColumn(1, Qt::AscendingOrder);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &TPlayersView::rowMenu);
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The index belongs to the proxy, whose order differs from the model's once it is sorted
        // or filtered.
        const QModelIndex source = proxy->mapToSource(index);
        const auto values = m_players->model()->values(source.row());
        // The first pair is the id, so a double click puts the id, not the name, into the console
        // line.
        if (!values.isEmpty())
            m_players->link()->putIntoCommandLine(values.first().second);
    });

    state = new QLabel(this);
    state->setObjectName(QStringLiteral("PlayersState"));

    auto *every = new QLabel(QStringLiteral("Automatisch alle / Refresh every"), this);
    refreshEvery = new QSpinBox(this);
    refreshEvery->setObjectName(QStringLiteral("PlayersRefresh"));
    refreshEvery->setAccessibleName(every->text());
    refreshEvery->setRange(0, 86400);
    refreshEvery->setSuffix(QStringLiteral(" s"));
    // Shown in place of the lowest value, 0, which turns the refresh off.
    refreshEvery->setSpecialValueText(QStringLiteral("aus / off"));
    refreshEvery->setValue(players->refreshSeconds());
    every->setBuddy(refreshEvery);
    // Acts when editing is finished, not at each key: otherwise the "1" of a typed "120" would
    // already be raised to 10 and stored.
    connect(refreshEvery, &QSpinBox::editingFinished, this, [this] {
        int seconds = refreshEvery->value();
        // 1 to 9 become 10, while 0 stays 0 and means off. The box is set too, so it shows the
        // value that is passed on.
        if (seconds > 0 && seconds < players::kRefreshMin)
            seconds = players::kRefreshMin;
        refreshEvery->setValue(seconds);
        m_players->setRefreshSeconds(seconds);
    });

    refreshNow = new QPushButton(QStringLiteral("Jetzt abfragen / Refresh now"), this);
    refreshNow->setObjectName(QStringLiteral("PlayersRefreshNow"));
    connect(refreshNow, &QPushButton::clicked, this, [this] { m_players->refresh(); });

    showReply = new QPushButton(QStringLiteral("Antwort zeigen / Show reply"), this);
    showReply->setObjectName(QStringLiteral("PlayersShowReply"));
    showReply->setCheckable(true);
    reply = new QPlainTextEdit(this);
    reply->setObjectName(QStringLiteral("PlayersReply"));
    reply->setAccessibleName(QStringLiteral("Letzte Antwort / Last reply"));
    reply->setReadOnly(true);
    reply->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Starts hidden to agree with the unchecked button, whose toggled signal drives it from here
    // on.
    reply->setVisible(false);
    connect(showReply, &QPushButton::toggled, reply, &QWidget::setVisible);

    auto *top = new QHBoxLayout;
    top->addWidget(filter, 1);
    top->addWidget(every);
    top->addWidget(refreshEvery);
    top->addWidget(refreshNow);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(state, 1);
    bottom->addWidget(showReply);
    auto *column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(table, 3);
    column->addWidget(reply, 1);
    column->addLayout(bottom);

    connect(players, &TPagePlayers::changed, this, &TPlayersView::showState);
    // Staleness comes with time, not only with a list.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &TPlayersView::showState);
    tick->start(1000);
    // Fills the window at once; without this it would stay blank until the first tick or change.
    showState();
}

// Runs every second, so each widget is written only when its content differs.
void TPlayersView::showState()
{
    QString text;
    if (!m_players->known()) {
        text = QStringLiteral("Noch keine Liste / No list yet");
    } else {
        // The count comes from the model, not the proxy, so it stays the full number of players
        // while a filter hides some.
        text = QStringLiteral("%1 Spieler / players · Stand / As of %2")
                   .arg(m_players->model()->rowCount())
                   .arg(m_players->lastRead().toString(QStringLiteral("HH:mm:ss")));
        if (m_players->stale())
            text += QStringLiteral(" · veraltet / stale");
    }
    if (state->text() != text) {
        state->setText(text);
        state->setAccessibleName(text);
    }
    // A value set elsewhere is taken over, but not while the operator is in the box, where it
    // would overwrite what is being typed.
    if (refreshEvery->value() != m_players->refreshSeconds() && !refreshEvery->hasFocus())
        refreshEvery->setValue(m_players->refreshSeconds());
    const QString lines = m_players->lastReply().join(u'\n');
    // setPlainText() resets the cursor and selection, so rewriting the same text each second would
    // make it impossible to select and copy from the reply.
    if (reply->toPlainText() != lines)
        reply->setPlainText(lines);
}

// Takes a row of the table as shown, after sorting and filtering. Adds nothing when that row no
// longer exists, and rowMenu() then shows no menu.
void TPlayersView::fillRowMenu(QMenu *menu, int proxyRow)
{
    const int row = proxy->mapToSource(proxy->index(proxyRow, 0)).row();
    TPlayersModel *model = m_players->model();
    const auto values = model->values(row);
    if (values.isEmpty())
        return;
    // Copied now and captured by value: the list may be replaced while the menu is open, and the
    // row could then be another player's.
    const QString id = values.first().second;
    QAction *put = menu->addAction(QStringLiteral("Id in die Befehlszeile / Id into the console line"));
    connect(put, &QAction::triggered, this, [this, id] { m_players->link()->putIntoCommandLine(id); });
    // line() does not check its row; the test for empty values above has already ruled out a bad
    // one.
    m_players->link()->addTemplates(menu, values, model->line(row));
}

void TPlayersView::rowMenu(const QPoint &pos)
{
    // The keyboard's menu key opens it for the current row.
    QModelIndex index = table->indexAt(pos);
    QPoint at = pos;
    if (!index.isValid()) {
        // A click on the empty area below the rows ends here too and gets the current row's menu;
        // with no current row there is none.
        index = table->currentIndex();
        if (!index.isValid())
            return;
        // The requested position lies on no row, so the menu opens at the middle of the current
        // cell instead.
        at = table->visualRect(index).center();
    }
    QMenu menu(this);
    fillRowMenu(&menu, index.row());
    // The position is in the viewport's coordinates, below the column heads, so it is the viewport
    // that must map it to the screen.
    if (!menu.isEmpty())
        menu.exec(table->viewport()->mapToGlobal(at));
}
