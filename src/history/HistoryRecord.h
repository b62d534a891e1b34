#pragma once

#include <QString>
#include <QtGlobal>

namespace history {

// What one row of the history is about.
enum class Kind {
    Chat,     // a player's chat line: player (as read), text
    Joined,   // a player's session began: playerId, player (the name then), server
    Left,     // a player's session ended: playerId
    Count,    // how many players a server had: count, how (where it was read)
    Event,    // the connection: text (what happened), how (where to)
    Action,   // a line the tool sent or an alert it raised: text, how (the way it went), user
};

// One thing to keep, as the window hands it to the writer. `when` is milliseconds since the epoch (UTC).
struct Record
{
    Kind kind = Kind::Chat;
    qint64 when = 0;
    QString server;
    QString player;
    QString playerId;
    QString text;
    QString how;
    QString user;      // the OS user who recorded it
    QString machine;   // and on which machine
    QString uid;       // the row's own id, made when it was recorded: sent twice, kept once
    int count = -1;
    bool endsSessions = false;   // an event: the connection ended, whoever was on was last seen then
};

} // namespace history
