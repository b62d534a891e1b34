#pragma once

#include "players/PlayerParser.h"

#include <QAbstractTableModel>
#include <QDateTime>

// The players of one server as a table: Id, Name, the pattern's own columns, and since when each is
// online as far as the tool saw. Sorting takes numbers as numbers (role Qt::UserRole).
class TPlayersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Entry
    {
        players::Player player;
        QDateTime since;
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(const QStringList &columns);
    void setEntries(const QList<Entry> &entries);
    const QList<Entry> &entries() const { return m_entries; }
    QStringList columns() const { return m_columns; }

    // The placeholders of row `row` and their values: id, name, then the columns.
    QList<QPair<QString, QString>> values(int row) const;
    // The row as one line, its cells as the table shows them.
    QString line(int row) const;
    static QString header(const QString &column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(int row, int column) const;

    QStringList m_columns;
    QList<Entry> m_entries;
};
