#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// Reads who is online from the lines a console sends: the reply to the player-list command, and the
// server's own join and leave lines. Plain values in and out; no sockets, no widgets, no clock.
namespace players {

// The longest line a pattern is tried on: a table row is short, and a pattern of the operator's own
// must not hold the window on a megabyte line.
constexpr qsizetype kLineMax = 1024;
// The most work one pattern may do on one line; past it the line counts as not matching.
constexpr int kMatchLimit = 100000;

struct Patterns
{
    QString command;               // what asks for the list
    QRegularExpression begin;      // the reply's first line; a group "count" tells how many rows follow
    QRegularExpression header;     // the column heads after the first line; none: the first line that is no row
    QRegularExpression row;        // one player: groups "id" and "name", every other named group a column
    QRegularExpression joined;     // optional: groups "id" and/or "name"
    QRegularExpression left;
    int refreshSeconds = 0;        // 0: the tool does not ask by itself
    QStringList columns;           // the row's named groups other than id and name, in their order
};

// What the settings file says, in the section's keys; what cannot be used is in `problems` and the
// default takes its place.
struct Settings
{
    QString command, begin, header, row, joined, left, refresh;
};
struct Loaded
{
    Patterns patterns;
    QStringList problems;
};
constexpr int kRefreshMin = 10;
QString defaultCommand();
QString defaultBegin();
QString defaultHeader();
QString defaultRow();
Loaded load(const Settings &settings);
// "/…/" or "/…/i" into an expression bound by the match limit; null with `problem` set when it
// cannot be one.
std::optional<QRegularExpression> compile(const QString &text, QString *problem);

struct Player
{
    QString id;
    QString name;
    QStringList values;   // one per column
    bool operator==(const Player &) const = default;
};

struct Change
{
    enum class Kind { Joined, Left };
    Kind kind;
    QString id;
    QString name;
    bool operator==(const Change &) const = default;
};

// Follows the lines of one connection, a line at a time.
class Parser
{
public:
    enum class Role {
        Other,    // not part of a reply
        Begin,    // the reply's first line
        Header,   // the line right after it that is no row
        Row,
    };
    struct Result
    {
        Role role = Role::Other;
        std::optional<Change> change;          // a join or leave line
        std::optional<QList<Player>> list;     // a reply read whole with this line
        bool unreadable = false;               // a reply was begun and cannot be read
    };

    explicit Parser(Patterns patterns = load({}).patterns);
    const Patterns &patterns() const { return m_patterns; }

    Result feed(QStringView line);
    // The reply has had its time: what was begun and not read whole is unreadable; a reply without
    // a count ends here with the rows it has.
    Result finish();
    // Forgets a reply begun (the connection ended).
    void reset();
    bool collecting() const { return m_collecting; }

private:
    Result complete();

    Patterns m_patterns;
    bool m_collecting = false;
    bool m_headerTaken = false;
    bool m_afterBegin = false;
    int m_expected = -1;
    QList<Player> m_rows;
};

} // namespace players
