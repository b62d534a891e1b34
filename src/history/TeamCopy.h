#pragma once

#include "history/PostgresAddress.h"

#include <QString>

namespace history {

// Copies a copy's local history file into the team's database (`KorvaneCon --history-copy-to`). Each
// row keeps the id it was recorded with (rows of files older than those ids get one made from their
// content), so a second copy of the same file adds nothing, and a copy that was broken off is simply
// run again. The local file is only read. Returns the process's exit code: 0 done, 1 failed; `problem`
// says why, `rows` how many rows were new to the team's database.
int copyToTeam(const QString &localPath, const PostgresAddress &address, const QString &password, QString *problem,
               qint64 *rows = nullptr);

} // namespace history
