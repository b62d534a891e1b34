#pragma once

#include <QString>
#include <optional>

namespace history {

// The filters of an export from the command line.
struct ExportRequest
{
    QString historyPath;
    QString file;     // "-": standard output
    QString since;    // a date ("2026-12-01") or a local time ("2026-12-01T18:00"); empty: from the first
    QString servers;  // comma-separated; empty: every server
    QString player;
};

// A date or local time as the command line takes it, in ms since the epoch; none when it is neither.
std::optional<qint64> parseSince(const QString &text);

// Reads the history (never writes it) and writes the CSV; the file appears whole or not at all.
// Returns the process's exit code: 0 done, 1 the history or the file failed, 2 a filter is wrong.
// `problem` says why, for standard error.
int exportHistory(const ExportRequest &request, QString *problem, qint64 *rows = nullptr);

} // namespace history
