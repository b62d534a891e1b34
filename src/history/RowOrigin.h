#pragma once

#include <QString>

namespace history {

// Where and by whom a row was recorded, kept with every row, so that a team's shared history tells
// who saw or did what; and the row's own id, made when it is recorded, so that sending it again (after
// a lost connection, or a copy run twice) never makes two of it.
QString osUserName();
QString machineName();
// `when`: the row's time, ms since the epoch (0: now).
QString newRowId(qint64 when = 0);

} // namespace history
