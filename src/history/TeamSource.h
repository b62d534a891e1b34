#pragma once

#include "history/HistoryDb.h"

#include <QString>
#include <memory>

namespace history {

// Where the window, the plot and the export read the history: `source` is the local file's path, or a
// team database's address as `[History] Database=` gives it (never with a password: such an address is
// refused before it gets here). Throws DbError.
std::unique_ptr<Db> openForReading(const QString &source);
bool isTeamAddress(const QString &source);
// `[History] Database=` of the settings file `settingsFile`, read without taking the file over (for
// the command line while the tool may run); empty when there is none.
QString teamAddressIn(const QString &settingsFile);

} // namespace history
