#pragma once

#include <QString>
#include <QStringView>

// Turns the stream of received chunks into whole lines, however the network cut it. Only a CR LF pair
// ends a line; a lone CR or LF stays inside it. The text after the last line end is held until the
// rest of its line comes, until the caller says it waits no longer (flush), or until it grows past
// kMaxHeld characters: a server that never ends its line can neither fill our memory nor hand the
// editor a single line too long to lay out quickly.
class LineAssembler
{
public:
    static constexpr qsizetype kMaxHeld = 64 * 1024;

    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void line(QStringView line) = 0;   // a line, without its CR LF
        virtual void passwordPrompt() = 0;         // the console asks for the password
    };

    // The prompt is a chunk that is exactly "Enter password:" (a held text then goes out first as a
    // line of its own), or the text after the last line end once it is exactly that. It is answered at
    // once and never goes out as a line.
    void feed(QStringView chunk, Sink &sink);

    // Sends a held text out as a line of its own.
    void flush(Sink &sink);

    bool holding() const { return !m_held.isEmpty(); }
    void reset() { m_held.clear(); }

private:
    void hold(QStringView rest, Sink &sink);

    QString m_held;
};
