/*
 * Shows the history as a searchable table, with player records, CSV exports and a plot opened from
 * it. A change in the fields leads to searchNow(), which builds a Query and gives it to the model;
 * the model then fetches page after page through the reader and reports back with pageRead or
 * failed. The store is read on the reader's thread, while widgets and model state are touched only
 * on the window's thread. Since answers come late, callbacks check that their target still exists,
 * and the model also checks that its search is still the current one.
 */
#include "history/HistoryWindow.h"

#include "history/CountPlot.h"
#include "history/HistoryExport.h"
#include "history/HistoryReader.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace history;

THistoryModel::THistoryModel(THistoryReader *reader, QObject *parent) : QAbstractTableModel(parent), m_reader(reader) {}

// Starts a new search from the first page. A request of the previous search may still be under
// way: raising m_generation makes its answer be ignored, and clearing m_pending lets the new
// search ask without waiting for it.
void THistoryModel::setQuery(const Query &query)
{
    beginResetModel();
    m_query = query;
    m_cursor = {};
    m_rows.clear();
    ++m_generation;
    m_pending = false;
    m_answered = false;
    endResetModel();
    fetchMore({});
}

// Gives null for an index out of range, including the -1 of an invalid QModelIndex, so callers can
// pass currentIndex().row() unchecked. The pointer lasts only until m_rows changes: a new page may
// move the rows in memory and a new search clears them.
const Row *THistoryModel::row(int index) const
{
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int THistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int THistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

// The tooltip repeats the cell's text, so that a line cut off by the column width can still be
// read whole.
QVariant THistoryModel::data(const QModelIndex &index, int role) const
{
    const Row *r = row(index.row());
    if (!r || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    switch (index.column()) {
    case Time: return QDateTime::fromMSecsSinceEpoch(r->when).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case Server: return r->server;
    case Kind: return kindText(r->kind);
    case Player: return r->player;
    case Text: return r->text;
    case How: return r->how;
    case User: return r->user;
    default: return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Looked up by section number, so the order here must be that of the column enum that data()
    // switches on.
    static const QStringList names{QStringLiteral("Zeit / Time"), QStringLiteral("Server"), QStringLiteral("Art / Kind"),
                                   QStringLiteral("Spieler / Player"), QStringLiteral("Text"), QStringLiteral("Wie / How"),
                                   QStringLiteral("Benutzer / User")};
    return names.value(section);
}

// The view asks this to decide whether to load more. While a page is pending the answer is no;
// otherwise the same cursor would be sent twice and its rows would appear twice.
bool THistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_cursor.done && !m_pending;
}

void THistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    m_pending = true;
    // The worker gets copies of query and cursor, because the model may change on the window's
    // thread while the page is being read. The generation is kept to recognise a late answer.
    const quint64 generation = m_generation;
    const Query query = m_query;
    const Cursor cursor = m_cursor;
    // Carries the moved cursor back together with its rows, so that the model takes over both in
    // one step.
    struct Page
    {
        std::vector<Row> rows;
        Cursor cursor;
    };
    QPointer<THistoryModel> self(this);
    m_reader->ask<Page>(
        [query, cursor](const Db &db) {
            Page page{{}, cursor};
            page.rows = db.next(query, kPage, page.cursor);
            return page;
        },
        [self, generation](Page page) {
            // Both checks are needed: the model may have been destroyed, or setQuery() may have
            // begun another search, whose rows must not be mixed with these.
            if (!self || self->m_generation != generation)
                return;   // a newer search took its place
            self->m_pending = false;
            self->m_answered = true;
            self->m_cursor = page.cursor;
            // beginInsertRows() takes the first and last new index: with 200 rows present and 100
            // arriving, 200 and 299. An empty page would give a last index below the first, so it
            // is skipped.
            if (!page.rows.empty()) {
                self->beginInsertRows({}, int(self->m_rows.size()), int(self->m_rows.size() + page.rows.size()) - 1);
                self->m_rows.insert(self->m_rows.end(), std::make_move_iterator(page.rows.begin()),
                                    std::make_move_iterator(page.rows.end()));
                self->endInsertRows();
            }
            // Sent after the cursor, the flags and the rows are up to date, because the window
            // reads them in response.
            emit self->pageRead();
        },
        [self, generation](const QString &message) {
            if (!self || self->m_generation != generation)
                return;
            self->m_pending = false;
            self->m_answered = true;
            // Ends the paging, so that the view does not keep asking a store that fails. Rows
            // already loaded stay, and the next setQuery() starts with a fresh cursor.
            self->m_cursor.done = true;
            // failed goes before pageRead: the window stores the message on the first signal and
            // shows it on the second.
            emit self->failed(message);
            emit self->pageRead();
        });
}

namespace {

struct TimeRange
{
    QString text;
    qint64 ms;   // back from now; 0: all
};
// The combo box lists these in this order and its index picks the entry, so "all" must stay first.
// The longer spans need the LL: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
const TimeRange kRanges[] = {
    {QStringLiteral("Alles / All time"), 0},
    {QStringLiteral("Letzte Stunde / Last hour"), 3600'000},
    {QStringLiteral("Letzter Tag / Last day"), 24 * 3600'000},
    {QStringLiteral("Letzte Woche / Last week"), 7 * 24 * 3600'000LL},
    {QStringLiteral("Letzter Monat / Last month"), 30 * 24 * 3600'000LL},
};

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Zero stands for a time that is not known, such as the end of a session nobody was seen to leave,
// and becomes a dash instead of a date in 1970.
QString when(qint64 ms)
{
    return ms ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("—");
}

} // namespace

THistoryWindow::THistoryWindow(const QString &path, QWidget *parent) : QWidget(parent, Qt::Window), m_path(path)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("Verlauf / History"));
    setAccessibleName(windowTitle());
    // Reader and model are children of the window and are destroyed with it. The model, the player
    // record, the plot and the exports all share this one reader, so a long export holds back the
    // searches asked after it.
    m_reader = new THistoryReader(path, this);
    m_model = new THistoryModel(m_reader, this);

    const auto named = [](QWidget *w, const QString &object, const QString &name) {
        w->setObjectName(object);
        w->setAccessibleName(name);
        w->setToolTip(name);
        return w;
    };
    m_search = new QLineEdit;
    named(m_search, QStringLiteral("HistorySearch"), QStringLiteral("Suche / Search"));
    m_search->setPlaceholderText(QStringLiteral("Wörter suchen / Search words"));
    m_search->setClearButtonEnabled(true);
    m_player = new QLineEdit;
    named(m_player, QStringLiteral("HistoryPlayer"), QStringLiteral("Spieler (Name oder ID) / Player (name or id)"));
    m_player->setPlaceholderText(m_player->accessibleName());
    m_player->setClearButtonEnabled(true);
    m_servers = new QToolButton;
    named(m_servers, QStringLiteral("HistoryServers"), QStringLiteral("Server"));
    m_servers->setText(QStringLiteral("Server: alle / all"));
    m_servers->setPopupMode(QToolButton::InstantPopup);
    m_serverMenu = new QMenu(m_servers);
    m_servers->setMenu(m_serverMenu);
    // The list is read anew whenever the menu is about to open, so servers recorded since then
    // turn up without reopening the window.
    connect(m_serverMenu, &QMenu::aboutToShow, this, &THistoryWindow::refreshServers);
    m_time = new QComboBox;
    named(m_time, QStringLiteral("HistoryTime"), QStringLiteral("Zeitraum / Time range"));
    // Filled before currentIndexChanged is connected further down: the first item added already
    // changes the index, and would start a search while the window is half built.
    for (const TimeRange &range : kRanges)
        m_time->addItem(range.text);

    auto *top = new QHBoxLayout;
    top->addWidget(m_search, 3);
    top->addWidget(m_player, 2);
    top->addWidget(m_servers);
    top->addWidget(m_time);

    auto *second = new QHBoxLayout;
    // Box i stands for bits[i] in queryOfFields(), so names, object names and bits must keep the
    // same order.
    const QStringList kindNames{QStringLiteral("Chat"), QStringLiteral("Beitritte / Joins"), QStringLiteral("Aktionen / Actions"),
                                QStringLiteral("Verbindung / Events")};
    const char *kindObjects[] = {"KindChat", "KindJoins", "KindActions", "KindEvents"};
    for (int i = 0; i < 4; ++i) {
        m_kinds[i] = new QCheckBox(kindNames[i]);
        m_kinds[i]->setObjectName(QString::fromLatin1(kindObjects[i]));
        m_kinds[i]->setAccessibleName(kindNames[i]);
        // Checked before toggled is connected, because searchNow() needs the timer and the status
        // label, which are created later.
        m_kinds[i]->setChecked(true);
        second->addWidget(m_kinds[i]);
        connect(m_kinds[i], &QCheckBox::toggled, this, &THistoryWindow::searchNow);
    }
    second->addStretch(1);
    const auto button = [&](const QString &object, const QString &text, auto slot) {
        auto *b = new QPushButton(text);
        b->setObjectName(object);
        b->setAccessibleName(text);
        second->addWidget(b);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    button(QStringLiteral("HistoryPlayerRecord"), QStringLiteral("Spielerakte … / Player record …"), [this] {
        QString who = m_player->text().trimmed();
        // The selected row takes precedence over the typed name. Without a selection, or on a row
        // that names no player, the text of the player field is used; if that is empty too,
        // nothing opens.
        if (const Row *r = m_model->row(m_table->currentIndex().row()); r && !r->player.isEmpty())
            who = r->player;
        if (!who.isEmpty())
            openPlayer(who);
    });
    button(QStringLiteral("HistoryExportResult"), QStringLiteral("Ergebnis als CSV … / Result as CSV …"), [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Ergebnis als CSV / Result as CSV"),
                                                          QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"));
        if (!file.isEmpty())
            exportResult(file);
    });
    button(QStringLiteral("HistoryExportPlayers"), QStringLiteral("Spieler als CSV … / Players as CSV …"), [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Spieler als CSV / Players as CSV"),
                                                          QStringLiteral("players.csv"), QStringLiteral("CSV (*.csv)"));
        if (!file.isEmpty())
            exportPlayers(file);
    });
    button(QStringLiteral("HistoryPlot"), QStringLiteral("Spielerzahl … / Player count …"), [this] { openPlot(); });

    m_table = new QTableView;
    named(m_table, QStringLiteral("HistoryResults"), QStringLiteral("Ergebnis / Result"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    // The text column takes up the spare width instead of the last one.
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(THistoryModel::Text, QHeaderView::Stretch);
    m_table->setColumnWidth(THistoryModel::Time, 150);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const Row *r = m_model->row(index.row()); r && !r->player.isEmpty())
            openPlayer(r->player);
    });

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("HistoryStatus"));
    m_status->setAccessibleName(QStringLiteral("Status"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(second);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);

    // Each keystroke restarts the 300 ms, so a word typed quickly causes one search at its end,
    // not one per letter. Enter searches at once.
    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    m_typing->setInterval(300);
    connect(m_typing, &QTimer::timeout, this, &THistoryWindow::searchNow);
    connect(m_search, &QLineEdit::textChanged, m_typing, qOverload<>(&QTimer::start));
    connect(m_player, &QLineEdit::textChanged, m_typing, qOverload<>(&QTimer::start));
    connect(m_search, &QLineEdit::returnPressed, this, &THistoryWindow::searchNow);
    connect(m_player, &QLineEdit::returnPressed, this, &THistoryWindow::searchNow);
    connect(m_time, &QComboBox::currentIndexChanged, this, &THistoryWindow::searchNow);
    // Only remembered here; showStatus() displays it when pageRead follows.
    connect(m_model, &THistoryModel::failed, this, [this](const QString &message) { m_problem = message; });
    connect(m_model, &THistoryModel::pageRead, this, &THistoryWindow::showStatus);
    resize(960, 560);
    // Comes last, since it reads every field and writes to the status label. With the fields still
    // empty it lists the whole history.
    searchNow();
}

THistoryWindow::~THistoryWindow() = default;

Query THistoryWindow::queryOfFields() const
{
    Query query;
    query.words = m_search->text().trimmed();
    query.player = m_player->text().trimmed();
    // Query starts with all kinds set, so the bits are cleared before the checked boxes add
    // theirs: Chat and Actions alone give 1 | 4 = 5.
    query.kinds = 0;
    const int bits[] = {Query::Chat, Query::Joins, Query::Actions, Query::Events};
    for (int i = 0; i < 4; ++i)
        if (m_kinds[i]->isChecked())
            query.kinds |= bits[i];
    // With no server checked the list stays empty, which asks for all of them.
    for (QAction *action : m_serverMenu->actions())
        if (action->isCheckable() && action->isChecked())
            query.servers << action->text();
    // The index is -1 when nothing is selected, which max() turns into the first entry, all time.
    // The start is fixed once per search, so every page uses the same bound however late it is
    // fetched.
    if (const qint64 back = kRanges[std::max(0, m_time->currentIndex())].ms)
        query.since = QDateTime::currentMSecsSinceEpoch() - back;
    return query;
}

void THistoryWindow::searchNow()
{
    // Stops a countdown still running, or pressing Enter right after typing would search a second
    // time.
    m_typing->stop();
    // Clears the failure of an earlier search, which showStatus() would otherwise report again for
    // this one.
    m_problem.clear();
    m_status->setText(QStringLiteral("Suche … / Searching …"));
    m_model->setQuery(queryOfFields());
}

void THistoryWindow::showStatus()
{
    if (!m_problem.isEmpty()) {
        m_status->setText(QStringLiteral("Verlauf nicht lesbar / History not readable: ") + m_problem);
        return;
    }
    const int rows = m_model->rowCount();
    // The plus sign says that more rows can be fetched: 200 rows with an unfinished cursor show as
    // "200+", and as "200" once the last page is in.
    m_status->setText(m_model->canFetchMore({}) ? QStringLiteral("%1+ Zeilen / rows").arg(rows)
                                                : QStringLiteral("%1 Zeilen / rows").arg(rows));
}

void THistoryWindow::refreshServers()
{
    // Noted before the menu is rebuilt, since clear() deletes the actions and their check marks
    // with them.
    QStringList checked;
    for (QAction *action : m_serverMenu->actions())
        if (action->isChecked())
            checked << action->text();
    QPointer<THistoryWindow> self(this);
    // No failure handler is given: if the store cannot be read, the menu keeps the entries it has.
    m_reader->ask<QStringList>([](const Db &db) { return db.servers(); }, [self, checked](QStringList servers) {
        if (!self)
            return;
        // A checked server that the store no longer lists is put back, so that the filter does not
        // vanish unnoticed and can still be unchecked.
        for (const QString &name : checked)
            if (!servers.contains(name))
                servers << name;
        self->m_serverMenu->clear();
        for (const QString &name : servers) {
            QAction *action = self->m_serverMenu->addAction(name);
            action->setCheckable(true);
            action->setChecked(checked.contains(name));
            // Connected after setChecked(), so that restoring the check marks starts no searches.
            // The handler goes through the whole menu, because the label names every checked
            // server and not just the one toggled.
            connect(action, &QAction::toggled, self, [self] {
                QStringList on;
                for (QAction *a : self->m_serverMenu->actions())
                    if (a->isChecked())
                        on << a->text();
                self->m_servers->setText(on.isEmpty() ? QStringLiteral("Server: alle / all")
                                                      : QStringLiteral("Server: ") + on.join(QStringLiteral(", ")));
                self->searchNow();
            });
        }
    });
}

void THistoryWindow::openPlayer(const QString &nameOrId)
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("PlayerRecord"));
    dialog->setWindowTitle(QStringLiteral("Spielerakte / Player record: ") + nameOrId);
    auto *text = new QTextBrowser(dialog);
    text->setObjectName(QStringLiteral("PlayerRecordText"));
    text->setAccessibleName(QStringLiteral("Spielerakte / Player record"));
    text->setPlainText(QStringLiteral("Lese … / Reading …"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(720, 520);
    dialog->show();
    // The dialog is deleted on closing, which may happen before the answer arrives; the pointer is
    // then null and the record is dropped.
    QPointer<QTextBrowser> target(text);
    m_reader->ask<PlayerRecord>(
        [nameOrId](const Db &db) { return db.player(nameOrId); },
        [target, nameOrId](PlayerRecord record) {
            if (!target)
                return;
            // Names and chat come from players, so each is escaped: a typed <b> appears as text
            // and does not change the page. The values go into one arg() call where there are
            // several, because chained calls would also replace a "%2" that somebody wrote in the
            // chat.
            QString html = QStringLiteral("<h3>%1</h3>").arg(escaped(nameOrId));
            html += QStringLiteral("<p><b>Namen / Names:</b> %1<br><b>ID:</b> %2<br><b>Zuletzt gesehen / Last seen:</b> %3</p>")
                        .arg(escaped(record.names.join(QStringLiteral(", "))), escaped(record.ids.join(QStringLiteral(", "))),
                             when(record.lastSeen));
            html += QStringLiteral("<h4>Sitzungen / Sessions</h4><table border=1 cellpadding=3><tr><th>Server</th><th>Name</th>"
                                   "<th>Beitritt / Joined</th><th>Abgang / Left</th></tr>");
            for (const PlayerRecord::Session &s : record.sessions)
                html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                            .arg(escaped(s.server), escaped(s.name), when(s.joined), when(s.left));
            html += QStringLiteral("</table><h4>Chat</h4>");
            for (const Row &r : record.chat)
                html += QStringLiteral("%1 [%2] %3: %4<br>").arg(when(r.when), escaped(r.server), escaped(r.player), escaped(r.text));
            html += QStringLiteral("<h4>Aktionen / Actions</h4>");
            for (const Row &r : record.actions)
                html += QStringLiteral("%1 [%2] %3 (%4, %5)<br>")
                            .arg(when(r.when), escaped(r.server), escaped(r.text), escaped(r.how), escaped(r.user));
            target->setHtml(html);
        },
        [target](const QString &message) {
            if (target)
                target->setPlainText(QStringLiteral("Verlauf nicht lesbar / History not readable: ") + message);
        });
}

namespace {
// Writes whole or not at all; the rows written, or why not.
std::pair<qint64, QString> writeCsv(const QString &file, const std::function<qint64(QIODevice &)> &write)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If write()
    // throws, no commit takes place, a file already there keeps its content, and the DbError
    // travels on to the failure callback of ask().
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return {-1, out.errorString()};
    const qint64 rows = write(out);
    // Errors held back until the data is flushed show up here, so the row count is reported only
    // after this succeeds.
    if (!out.commit())
        return {-1, out.errorString()};
    return {rows, QString()};
}
} // namespace

void THistoryWindow::exportResult(const QString &file, std::function<void(qint64, QString)> done)
{
    // Takes the query of the table, not of the fields, so text typed but not yet searched has no
    // effect. The export reads from the first page again and covers all matches, not only the rows
    // loaded so far.
    const Query query = m_model->query();
    QPointer<QLabel> status(m_status);
    m_status->setText(QStringLiteral("Exportiere … / Exporting …"));
    // Both outcomes end here on the window's thread: a file error comes back as a result with -1
    // and a message, a store error through the failure callback. The label may be gone by then;
    // done, if given, is called regardless of it.
    const auto report = [status, done, file](qint64 rows, const QString &problem) {
        if (status)
            status->setText(problem.isEmpty() ? QStringLiteral("%1 Zeilen exportiert nach / rows exported to %2").arg(rows).arg(file)
                                              : QStringLiteral("Nicht exportiert / Not exported: ") + problem);
        if (done)
            done(rows, problem);
    };
    // The file is written on the reader's thread too, so the window stays usable during a long
    // export.
    m_reader->ask<std::pair<qint64, QString>>(
        [file, query](const Db &db) { return writeCsv(file, [&](QIODevice &out) { return exportCsv(db, query, out); }); },
        [report](std::pair<qint64, QString> result) { report(result.first, result.second); },
        [report](const QString &message) { report(-1, message); });
}

// Works like exportResult(), but takes no query: the fields of the window do not narrow the list
// of players.
void THistoryWindow::exportPlayers(const QString &file, std::function<void(qint64, QString)> done)
{
    QPointer<QLabel> status(m_status);
    const auto report = [status, done, file](qint64 rows, const QString &problem) {
        if (status)
            status->setText(problem.isEmpty() ? QStringLiteral("%1 Zeilen exportiert nach / rows exported to %2").arg(rows).arg(file)
                                              : QStringLiteral("Nicht exportiert / Not exported: ") + problem);
        if (done)
            done(rows, problem);
    };
    m_reader->ask<std::pair<qint64, QString>>(
        [file](const Db &db) { return writeCsv(file, [&](QIODevice &out) { return exportPlayersCsv(db, out); }); },
        [report](std::pair<qint64, QString> result) { report(result.first, result.second); },
        [report](const QString &message) { report(-1, message); });
}

void THistoryWindow::openPlot()
{
    auto *plot = new TCountPlot(m_reader, this);
    // Without this, closing the plot would only hide it, and each click on the button would leave
    // another one in memory.
    plot->setAttribute(Qt::WA_DeleteOnClose);
    plot->show();
}
