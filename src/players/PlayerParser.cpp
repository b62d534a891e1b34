/*
 * Turns console text into player lists and join or leave changes. load() builds the patterns from
 * the settings by way of compile(), with built-in ones to fall back on, and Parser::feed() then
 * takes the console's lines one at a time. A line matching the begin pattern opens a reply, its
 * rows gather in m_rows, and complete() hands them over once the announced count is reached. A
 * reply without a count ends at the first other line after its rows, or in finish(). The parser
 * keeps its place between calls, so lines must arrive in order.
 */
#include "players/PlayerParser.h"

#include "common/IntConv.h"

#include <algorithm>
#include <utility>

namespace players {

namespace {

const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kCount = QStringLiteral("count");

// The simulator's join and leave lines, which the bundled console writes too.
const QString kJoined = QStringLiteral(R"(/^Player joined: (?<name>.+) \(id (?<id>\d+)\)$/)");
// The name is greedy and the id is tied to the line's end, so "Player left: Bob (id 7) (id 42)"
// gives the name "Bob (id 7)" and the id 42.
const QString kLeft = QStringLiteral(R"(/^Player left: (?<name>.+) \(id (?<id>\d+)\)$/)");

// Asks the pattern itself, not a match, so load() can refuse a pattern before any line has come.
bool has(const QRegularExpression &re, const QString &group)
{
    return re.namedCaptureGroups().contains(group);
}

QRegularExpressionMatch matchLine(const QRegularExpression &re, QStringView line)
{
    // An empty expression would match every line; here it means "no such pattern" and matches
    // none.
    if (!re.isValid() || re.pattern().isEmpty() || line.size() > kLineMax)
        return {};
    return re.match(line);
}

// A captured value: blanks at either end are the table's, not the player's.
QString value(const QRegularExpressionMatch &m, const QString &group)
{
    // A group that the pattern lacks comes back as an empty string, so callers test for empty and
    // need no has() first.
    return m.captured(group).trimmed();
}

} // namespace

QString defaultCommand()
{
    return QStringLiteral("plys");
}

QString defaultBegin()
{
    return QStringLiteral(R"(/^Players online:\s*(?<count>\d+)\s*$/)");
}

QString defaultHeader()
{
    return QStringLiteral(R"(/^\s*Id\s+Name\s/)");
}

// The text groups are lazy and stop at the first gap of two blanks: "42  Big Bear  Red  Moon  35"
// gives id 42, name "Big Bear", faction "Red", playfield "Moon", ping 35. A line with a cell
// missing does not match.
QString defaultRow()
{
    // Columns stand two blanks or more apart; a name may hold single blanks.
    return QStringLiteral(R"(/^\s*(?<id>\d+)\s{2,}(?<name>\S.*?)\s{2,}(?<faction>\S.*?)\s{2,})"
                          R"((?<playfield>\S.*?)\s{2,}(?<ping>\d+)\s*$/)");
}

std::optional<QRegularExpression> compile(const QString &text, QString *problem)
{
    const QString t = text.trimmed();
    // The last slash closes the pattern, so slashes inside need no escape: "/a/b/i" has the body
    // "a/b" and the flag "i". A lone "/" has its last slash at 0 and is refused.
    const qsizetype close = t.lastIndexOf(u'/');
    if (!t.startsWith(u'/') || close < 1) {
        *problem = QStringLiteral("nicht in /…/ / not in /…/");
        return std::nullopt;
    }
    const QString flags = t.mid(close + 1);
    if (!flags.isEmpty() && flags != u"i") {
        *problem = QStringLiteral("unbekannte Schalter / unknown flags: ") + flags;
        return std::nullopt;
    }
    const QString body = t.mid(1, close - 1);
    // A pattern's own limits would come after ours and lift them.
    if (body.startsWith(QStringLiteral("(*"))) {
        *problem = QStringLiteral("(*…) am Anfang nicht erlaubt / (*…) at the start not allowed");
        return std::nullopt;
    }
    QRegularExpression re(QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMatchLimit) + body,
                          flags == u"i" ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    if (!re.isValid()) {
        *problem = re.errorString();
        return std::nullopt;
    }
    // Compiles now, while the settings load, and not on the first line that is matched.
    re.optimize();
    return re;
}

Loaded load(const Settings &s)
{
    Loaded out;
    Patterns &p = out.patterns;
    QString problem;
    // Blank text takes the fallback silently; text that does not compile or fails `check` is
    // reported first. `check` returns what is missing, or an empty string when the pattern will
    // do.
    const auto take = [&](const QString &key, const QString &text, const QString &fallback,
                          auto check) -> QRegularExpression {
        if (!text.trimmed().isEmpty()) {
            if (std::optional<QRegularExpression> re = compile(text, &problem)) {
                if (const QString missing = check(*re); missing.isEmpty())
                    return *re;
                else
                    problem = missing;
            }
            out.problems << QStringLiteral("%1=%2: %3").arg(key, text, problem);
        }
        // No fallback means no pattern: the empty expression returned here is one that matchLine()
        // never matches.
        if (fallback.isEmpty())
            return {};
        // Dereferenced without a test, so a fallback passed in must itself compile.
        return *compile(fallback, &problem);
    };
    const auto anything = [](const QRegularExpression &) { return QString(); };
    const auto idOrName = [](const QRegularExpression &re) {
        return has(re, kId) || has(re, kName) ? QString()
                                              : QStringLiteral("ohne (?<id>…) oder (?<name>…) / without (?<id>…) or (?<name>…)");
    };
    p.command = s.command.trimmed().isEmpty() ? defaultCommand() : s.command.trimmed();
    p.begin = take(QStringLiteral("Begin"), s.begin, defaultBegin(), anything);
    // Absent: the bundled console's; set empty: the first line after the count that is no row.
    p.header = s.header.isNull() ? *compile(defaultHeader(), &problem)
                                 : take(QStringLiteral("Header"), s.header, {}, anything);
    p.row = take(QStringLiteral("Row"), s.row, defaultRow(), [](const QRegularExpression &re) {
        return has(re, kId) && has(re, kName) ? QString()
                                              : QStringLiteral("ohne (?<id>…) und (?<name>…) / without (?<id>…) and (?<name>…)");
    });
    // Absent: the bundled console's lines. Set empty on purpose ("Joined=" with nothing): none.
    p.joined = s.joined.isNull() ? *compile(kJoined, &problem) : take(QStringLiteral("Joined"), s.joined, {}, idOrName);
    p.left = s.left.isNull() ? *compile(kLeft, &problem) : take(QStringLiteral("Left"), s.left, {}, idOrName);
    // Qt lists unnamed groups, the whole match among them, as empty names, hence the test. The
    // order kept here is the order of Player::values, so the default row gives faction, playfield,
    // ping.
    for (const QString &group : p.row.namedCaptureGroups())
        if (!group.isEmpty() && group != kId && group != kName)
            p.columns << group;
    // Blank or "0" leaves the refresh off, "5" is raised to 10 and reported, "100000" is cut to
    // 86400 without a word, and "-1" or "abc" is reported and leaves it off.
    if (!s.refresh.trimmed().isEmpty()) {
        const std::optional<int32_t> seconds = tryStrToInt(s.refresh.trimmed());
        if (!seconds || *seconds < 0) {
            out.problems << QStringLiteral("Refresh=%1: keine Zahl / no number").arg(s.refresh);
        } else if (*seconds > 0 && *seconds < kRefreshMin) {
            p.refreshSeconds = kRefreshMin;
            out.problems << QStringLiteral("Refresh=%1: mindestens / at least %2 s").arg(s.refresh).arg(kRefreshMin);
        } else {
            p.refreshSeconds = std::min<int32_t>(*seconds, 86400);
        }
    }
    return out;
}

Parser::Parser(Patterns patterns) : m_patterns(std::move(patterns)) {}

// Drops the reply in progress but keeps the patterns. An m_expected of -1 means that no count is
// known, which 0 could not say, since 0 is a valid count.
void Parser::reset()
{
    m_collecting = false;
    m_headerTaken = false;
    m_afterBegin = false;
    m_expected = -1;
    m_rows.clear();
}

// The rows must be moved out before reset() clears them. The list is set even when it has no rows:
// an empty list says that nobody is online, an absent one that no reply ended here.
Parser::Result Parser::complete()
{
    Result r;
    r.list = std::move(m_rows);
    reset();
    return r;
}

Parser::Result Parser::finish()
{
    // With no reply open there is nothing to report, so a late call does no harm.
    if (!m_collecting)
        return {};
    // Without a count the rows end where the reply goes quiet.
    if (m_expected < 0)
        return complete();
    // Fewer rows came than were announced, say 2 of 3. They are dropped, as a partial list would
    // make the missing player look gone.
    reset();
    Result r;
    r.unreadable = true;
    return r;
}

// Tries the begin pattern first, then the column heads, then a row, and last the join and leave
// lines, so a line taken as part of the reply is not also read as a change.
Parser::Result Parser::feed(QStringView line)
{
    Result r;
    // Reads and clears the flag in one step: only the line directly after the begin line can match
    // the header pattern.
    const bool afterBegin = std::exchange(m_afterBegin, false);
    if (const QRegularExpressionMatch begin = matchLine(m_patterns.begin, line); begin.hasMatch()) {
        // A reply begun and not finished before the next one cannot be trusted.
        if (m_collecting && m_expected >= 0)
            r.unreadable = true;
        else if (m_collecting)
            r.list = std::move(m_rows);
        reset();
        m_collecting = true;
        m_expected = -1;
        if (has(m_patterns.begin, kCount)) {
            bool ok = false;
            const int count = begin.captured(kCount).toInt(&ok);
            // A count that does not fit an int, such as 99999999999, is treated as no count at
            // all.
            m_expected = ok ? count : -1;
        }
        r.role = Role::Begin;
        // No row will come to close a reply that announces 0, so it is complete with this very
        // line.
        if (m_expected == 0) {
            Result done = complete();
            done.role = Role::Begin;
            done.unreadable = r.unreadable;
            r = done;
        }
        // Must come after complete(), whose reset() clears the flag; otherwise the column heads
        // below an empty list would not be recognised.
        m_afterBegin = true;
        return r;
    }
    const bool headed = m_patterns.header.isValid() && !m_patterns.header.pattern().isEmpty();
    // Right after the count (an empty list too, whose console still writes the column heads).
    if (afterBegin && headed && matchLine(m_patterns.header, line).hasMatch()) {
        m_headerTaken = true;
        r.role = Role::Header;
        return r;
    }
    if (m_collecting) {
        if (const QRegularExpressionMatch row = matchLine(m_patterns.row, line); row.hasMatch()) {
            Player player{value(row, kId), value(row, kName), {}};
            for (const QString &column : m_patterns.columns)
                player.values << value(row, column);
            // A row that names nobody is not a player.
            if (!player.id.isEmpty()) {
                // Once a row was read, a later line that is no row can no longer pass for the
                // column heads.
                m_headerTaken = true;
                m_rows << player;
                // The row that reaches the count closes the reply at once, without waiting for
                // finish(): with a count of 2, the second row already carries the list.
                if (m_expected >= 0 && m_rows.size() >= m_expected) {
                    Result done = complete();
                    done.role = Role::Row;
                    return done;
                }
                r.role = Role::Row;
                return r;
            }
        }
        // Without a header pattern, one line that is no row is let through as the column heads, so
        // it does not end the reply.
        if (!m_headerTaken && !headed) {
            m_headerTaken = true;
            r.role = Role::Header;
            return r;
        }
        // Without a count, the first line after the rows that is none ends them.
        if (m_expected < 0 && !m_rows.isEmpty())
            r = complete();
    }
    // Also reached while a counted reply is open, so a join line between two rows is reported and
    // collecting goes on. The line that ends an uncounted reply gets here too, and its result can
    // then hold both a list and a change.
    for (const auto &[re, kind] : {std::pair{&m_patterns.joined, Change::Kind::Joined},
                                   std::pair{&m_patterns.left, Change::Kind::Left}}) {
        if (const QRegularExpressionMatch m = matchLine(*re, line); m.hasMatch()) {
            Change change{kind, value(m, kId), value(m, kName)};
            // The joined pattern needs only one of the two groups, so either value may be empty;
            // with both empty there is nobody to report.
            if (!change.id.isEmpty() || !change.name.isEmpty())
                r.change = change;
            break;
        }
    }
    return r;
}

} // namespace players
