#pragma once

#include "history/HistoryDb.h"

class QIODevice;

namespace history {

// A search's result as CSV (RFC 4180, UTF-8, CR LF), a header row first, newest first; every row,
// read from the store a page at a time. Returns the rows written; throws DbError.
qint64 exportCsv(const Db &db, const Query &query, QIODevice &out);
// Every player: id, name, first and last seen, one row per name they used.
qint64 exportPlayersCsv(const Db &db, QIODevice &out);
// A time of the history as the CSV and the window show it: local, ISO 8601 with its offset.
QString timeText(qint64 when);
// The words of a row's kind.
QString kindText(const QString &kind);

} // namespace history
