#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace history {

// Who said a chat line and what: "Name CHAT: text", "Global CHAT: Name: text", "Server CHAT: text"
// (the speaker is then "Server"). A line without the marker has no speaker and is all text.
struct ChatLine
{
    QString player;
    QString text;
};
ChatLine parseChat(const QString &line);

// The "N players" of a status line ("INFO: Server running, 3 players, ..."); none when it has none.
std::optional<int> playerCount(const QString &statusLine);

namespace csv {
// One field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break, quotes
// doubled. A text that a spreadsheet would take for a formula (beginning with = + - @, a tab or a
// carriage return) gets a leading apostrophe first, unless `text` is false (a number of ours).
QString field(const QString &value, bool text = true);
// The fields joined by commas, ended by CR LF.
QString row(const QStringList &fields, bool text = true);
} // namespace csv

} // namespace history
