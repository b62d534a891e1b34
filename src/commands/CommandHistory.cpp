/*
 * Keeps a bounded list of distinct command lines, oldest first, and walks it with the index m_at,
 * which is -1 while no walk is under way. Loading or adding lines ends a walk.
 */
#include "commands/CommandHistory.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {
bool blank(const QString &line)
{
    return line.trimmed().isEmpty();
}
} // namespace

void CommandHistory::setLines(const QStringList &lines)
{
    // From the newest back, so that the newest place of a repeat is the one kept.
    QSet<QString> seen;
    QStringList kept;
    for (qsizetype i = lines.size() - 1; i >= 0 && kept.size() < m_capacity; --i) {
        const QString &line = lines[i];
        if (blank(line) || seen.contains(line))
            continue;
        seen.insert(line);
        kept.append(line);
    }
    std::reverse(kept.begin(), kept.end());
    m_lines = std::move(kept);
    m_at = -1;
}

bool CommandHistory::add(const QString &line)
{
    m_at = -1;
    if (blank(line) || m_capacity <= 0)
        return false;
    if (!m_lines.isEmpty() && m_lines.last() == line)
        return false;
    // A repeat moves to the end: with a, b, c stored, adding a leaves b, c, a.
    m_lines.removeOne(line);
    m_lines.append(line);
    if (m_lines.size() > m_capacity)
        m_lines.remove(0, m_lines.size() - m_capacity);
    return true;
}

std::optional<QString> CommandHistory::older(const QString &typed)
{
    if (m_at == 0 || m_lines.isEmpty())
        return std::nullopt;
    if (m_at < 0) {
        m_typed = typed;
        // One past the newest line, so that the decrement below lands on it: with three lines, 3
        // becomes 2.
        m_at = m_lines.size();
    }
    return m_lines[--m_at];
}

std::optional<QString> CommandHistory::newer()
{
    if (m_at < 0)
        return std::nullopt;
    if (++m_at < m_lines.size())
        return m_lines[m_at];
    // Stepping past the newest line ends the walk and hands back the text typed before it began.
    m_at = -1;
    return std::exchange(m_typed, QString());
}
