#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Earlier lines of an edit field, oldest first, each once, walked with Up and Down as in a shell:
// Up goes to older lines, Down back to newer ones, and past the newest the line being typed before the
// walk began comes back.
class CommandHistory
{
public:
    static constexpr qsizetype kDefaultCapacity = 1000;

    explicit CommandHistory(qsizetype capacity = kDefaultCapacity) : m_capacity(capacity) {}

    const QStringList &lines() const { return m_lines; }
    qsizetype capacity() const { return m_capacity; }

    // Replaces the lines by these, oldest first: blank ones are left out, a repeated line keeps its
    // newest place, and only the newest `capacity` stay.
    void setLines(const QStringList &lines);

    // A line that was just sent becomes the newest; a repeat moves there, and the oldest goes when
    // there are too many. Blank lines are not kept. Ends a walk. True when the lines changed.
    bool add(const QString &line);

    // Up: the next older line, or nothing at the oldest or with no lines at all. `typed` is the
    // field's text, kept when the walk begins.
    std::optional<QString> older(const QString &typed);
    // Down: the next newer line, past the newest the text typed before the walk, or nothing when no
    // walk is under way.
    std::optional<QString> newer();

    bool walking() const { return m_at >= 0; }

private:
    QStringList m_lines;
    qsizetype m_capacity;
    qsizetype m_at = -1;   // the line shown by the walk; -1: none, the field holds what was typed
    QString m_typed;
};
