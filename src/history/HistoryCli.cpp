/*
 * Runs an export from the command line: checks the filters, opens the history for reading and
 * streams the CSV to standard output or a file. Filters come first, so a wrong date ends with 2
 * before any database or file is opened. A DbError from opening or exporting ends with 1.
 */
#include "history/HistoryCli.h"

#include "history/HistoryExport.h"
#include "history/TeamSource.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace history {

std::optional<qint64> parseSince(const QString &text)
{
    const QString t = text.trimmed();
    // The length test keeps "2026-12-01T18:00" out of this branch, where its time would be lost; a
    // bare date means the start of that day in local time.
    if (const QDate day = QDate::fromString(t, Qt::ISODate); day.isValid() && t.size() == 10)
        return day.startOfDay().toMSecsSinceEpoch();
    if (const QDateTime when = QDateTime::fromString(t, Qt::ISODate); when.isValid())
        return when.toMSecsSinceEpoch();
    return std::nullopt;
}

int exportHistory(const ExportRequest &request, QString *problem, qint64 *rows)
{
    Query query;
    if (!request.since.isEmpty()) {
        const auto since = parseSince(request.since);
        if (!since) {
            *problem = QStringLiteral("--since: kein Datum / no date: ") + request.since;
            return 2;
        }
        query.since = *since;
    }
    for (const QString &server : request.servers.split(u',', Qt::SkipEmptyParts))
        query.servers << server.trimmed();
    query.player = request.player.trimmed();
    try {
        const std::unique_ptr<Db> opened = openForReading(request.historyPath);
        const Db &db = *opened;
        qint64 written = 0;
        if (request.file == u"-") {
            QFile out;
            if (!out.open(stdout, QIODevice::WriteOnly)) {
                *problem = out.errorString();
                return 1;
            }
            written = exportCsv(db, query, out);
        } else {
            // Writes to a temporary file that takes the name only at commit(). If a DbError leaves
            // this block earlier, a file already there stays as it was.
            QSaveFile out(request.file);
            if (!out.open(QIODevice::WriteOnly)) {
                *problem = request.file + QStringLiteral(": ") + out.errorString();
                return 1;
            }
            written = exportCsv(db, query, out);
            if (!out.commit()) {
                *problem = request.file + QStringLiteral(": ") + out.errorString();
                return 1;
            }
        }
        // Set only on success; after a failure the caller's value is unchanged.
        if (rows)
            *rows = written;
    } catch (const DbError &error) {
        *problem = error.text;
        return 1;
    }
    return 0;
}

} // namespace history
