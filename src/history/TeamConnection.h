#pragma once

#include "history/PostgresAddress.h"

#include <QString>

class QSqlError;

namespace history {

// A connection to the team's PostgreSQL database and what its failures mean to the history. Opening
// is bounded (connect_timeout) so that the writer's thread never hangs on a dead network for long.
namespace team {

enum class Problem {
    None,
    Unreachable,   // the network, the server down or restarting: keep the rows, try again later
    Password,      // the server refused the password: nothing helps until it is changed
    Rights,        // the role may not connect from here or do what the history needs, or no such database
    Full,          // the server's disk or memory is out: try again later
    Busy,          // a deadlock with another copy's writes, or a statement cancelled: try again
    Other,
};

// Seconds that opening a connection may take when the address does not say.
constexpr int kConnectSeconds = 10;

// Opens the connection `name` (a QSqlDatabase connection of the calling thread) to `address`; an empty
// password leaves it to PostgreSQL's password file (~/.pgpass). Returns whether it opened; why not is
// QSqlDatabase::database(name, false).lastError().
bool open(const QString &name, const PostgresAddress &address, const QString &password);

Problem problemOf(const QSqlError &error);

// One line for the log and the history window's state, naming the database by its key; the server's own
// words follow where they say more.
QString messageOf(Problem problem, const PostgresAddress &address, const QSqlError &error);

// The database's password from the credential storage, one entry per address (its key) and user,
// whatever settings file names it; empty when there is none or the storage cannot be reached (then
// PostgreSQL's password file may still let the role in). Waits for the storage, bounded: never on the
// window's thread.
QString storedPassword(const PostgresAddress &address);
// Stores it there.
void storePassword(const PostgresAddress &address, const QString &password);

} // namespace team
} // namespace history
