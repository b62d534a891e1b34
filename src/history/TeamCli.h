#pragma once

#include <QString>

namespace history {

// `KorvaneCon --history-copy-to ADDRESS`: the local history file `localPath` into the team's database,
// with the password from the credential storage (or PostgreSQL's password file). Returns the exit
// code: 0 done, 1 failed, 2 the address is wrong; `report` is for standard output, `problem` for
// standard error.
int copyCommand(const QString &localPath, const QString &address, QString *report, QString *problem);

// `KorvaneCon --history-password ADDRESS`: one line from standard input (not echoed on a terminal)
// becomes the database's password in the credential storage. Exit code as above.
int passwordCommand(const QString &address, QString *problem);

} // namespace history
