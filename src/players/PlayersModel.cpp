/*
 * Presents a list of players as a flat, read-only table. The owner sets the columns and replaces
 * the entries as a whole; views then read cells through data(), which takes its display text from
 * text() and gives separate values for sorting. The pattern's own columns lie between Id and Name
 * on the left and the online time on the right, so column numbers are shifted by two against
 * Player::values.
 */
#include "players/PlayersModel.h"

// Leaves the entries alone. Their values are matched to columns by position only, so both must
// come from the same pattern.
void TPlayersModel::setColumns(const QStringList &columns)
{
    if (columns == m_columns)
        return;
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

void TPlayersModel::setEntries(const QList<Entry> &entries)
{
    // One reset per list: a sorted, filtered view follows it in one step.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int TPlayersModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int TPlayersModel::columnCount(const QModelIndex &parent) const
{
    // Id, Name and the online time add three: with faction, playfield and ping there are 6
    // columns, the time being column 5.
    return parent.isValid() ? 0 : int(m_columns.size()) + 3;
}

QString TPlayersModel::header(const QString &column)
{
    return column.isEmpty() ? column : column.at(0).toUpper() + column.mid(1);
}

QVariant TPlayersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return QStringLiteral("Id");
    if (section == 1)
        return QStringLiteral("Name");
    if (section - 2 < m_columns.size())
        return header(m_columns.at(section - 2));
    return QStringLiteral("Online seit / Online since");
}

QString TPlayersModel::text(int row, int column) const
{
    // Not range-checked; `row` must be a valid row.
    const Entry &e = m_entries.at(row);
    if (column == 0)
        return e.player.id;
    if (column == 1)
        return e.player.name;
    // value() gives an empty cell when a player has fewer values than there are columns.
    if (column - 2 < m_columns.size())
        return e.player.values.value(column - 2);
    return e.since.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QVariant TPlayersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    if (role == Qt::UserRole) {
        // The time itself, as its text starts with the day and would sort 02.01.2025 before
        // 31.12.2024.
        if (index.column() == columnCount() - 1)
            return m_entries.at(index.row()).since;
        const QString t = text(index.row(), index.column());
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        // As a number 9 sorts before 10, which as text it would not; other text is case-folded so
        // that "bob" and "Bob" sort together.
        return ok ? QVariant(n) : QVariant(t.toCaseFolded());
    }
    return {};
}

QList<QPair<QString, QString>> TPlayersModel::values(int row) const
{
    QList<QPair<QString, QString>> out;
    // An empty result tells the caller that there is no such row, the -1 of an invalid index
    // included.
    if (row < 0 || row >= m_entries.size())
        return out;
    const Entry &e = m_entries.at(row);
    out << qMakePair(QStringLiteral("id"), e.player.id) << qMakePair(QStringLiteral("name"), e.player.name);
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        out << qMakePair(m_columns.at(i), e.player.values.value(i));
    return out;
}

QString TPlayersModel::line(int row) const
{
    QStringList cells;
    // Stops before the last column, so the online time is left out. Unlike values(), this does not
    // check `row`.
    for (int c = 0; c < columnCount() - 1; ++c)
        cells << text(row, c);
    return cells.join(QStringLiteral("  "));
}
