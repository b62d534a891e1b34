#pragma once

#include "history/HistoryDb.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;
class THistoryReader;

// A search's rows, read a page at a time as the table scrolls to its end: a million rows cost what
// is on screen. Newest first.
class THistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kPage = 500;
    enum Column { Time, Server, Kind, Player, Text, How, User, Columns };

    explicit THistoryModel(THistoryReader *reader, QObject *parent = nullptr);
    void setQuery(const history::Query &query);
    const history::Query &query() const { return m_query; }
    const history::Row *row(int index) const;
    // The search has been answered at least once, and whether it has more rows than are read.
    bool answered() const { return m_answered; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void failed(const QString &message);
    void pageRead();

private:
    THistoryReader *m_reader;
    history::Query m_query;
    history::Cursor m_cursor;
    std::vector<history::Row> m_rows;
    quint64 m_generation = 0;
    bool m_pending = false;
    bool m_answered = false;
};

// The window "Verlauf / History": one search box over the history of every server, filters for the
// servers, a player, the kinds of rows and the time, the result newest first, a player's record, the
// export of the result and of the players as CSV, and the plot of the player counts.
class THistoryWindow : public QWidget
{
    Q_OBJECT
public:
    explicit THistoryWindow(const QString &path, QWidget *parent = nullptr);
    ~THistoryWindow() override;

    THistoryModel *model() const { return m_model; }
    QLineEdit *searchField() const { return m_search; }
    QLineEdit *playerField() const { return m_player; }
    QTableView *table() const { return m_table; }
    // Runs the search the fields ask for now, not after the pause for typing.
    void searchNow();
    // The record of `nameOrId`, in a window of its own, not waited for.
    void openPlayer(const QString &nameOrId);
    // Exports, to the file given, without asking for it; `done` gets the rows written or why not.
    void exportResult(const QString &file, std::function<void(qint64, QString)> done = {});
    void exportPlayers(const QString &file, std::function<void(qint64, QString)> done = {});
    void openPlot();

private:
    history::Query queryOfFields() const;
    void refreshServers();
    void showStatus();

    QString m_path;
    THistoryReader *m_reader = nullptr;
    THistoryModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QLineEdit *m_player = nullptr;
    QToolButton *m_servers = nullptr;
    QMenu *m_serverMenu = nullptr;
    QComboBox *m_time = nullptr;
    QCheckBox *m_kinds[4] = {};
    QTableView *m_table = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_typing = nullptr;
    QString m_problem;
};
