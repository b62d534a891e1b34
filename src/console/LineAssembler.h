#pragma once

#include <QString>
#include <QStringView>

// Turns the stream of received chunks into whole lines, however the network cut it. Only a CR LF pair
// ends a line; a lone CR or LF stays inside it. The text after the last line end is held until the
// rest of its line comes, or until the caller says it waits no longer (flush). A line longer than the
// longest piece is handed on in pieces, cut at fixed places counted from the start of the line, so that
// where the network cut the stream never shows: a server that never ends its line can neither fill
// our memory nor hand the editor a single line too long to lay out quickly.
class LineAssembler
{
public:
    static constexpr qsizetype kLongestPiece = 64 * 1024;

    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void line(QStringView line) = 0;   // a line, or a piece of one, without its CR LF
        virtual void passwordPrompt() = 0;         // the console asks for the password
    };

    // `longestPiece` is at least 2, so that a piece never splits a surrogate pair, and no shorter than
    // the password prompt, which is only known once it is held whole.
    explicit LineAssembler(qsizetype longestPiece = kLongestPiece);

    // The prompt is a chunk that is exactly "Enter password:" (a held text then goes out first as a
    // line of its own), or the text after the last line end once it is exactly that. It is answered at
    // once and never goes out as a line.
    void feed(QStringView chunk, Sink &sink);

    // Sends a held text out as a line of its own.
    void flush(Sink &sink);

    bool holding() const { return !m_held.isEmpty(); }
    // The unfinished line held so far.
    QStringView held() const { return m_held; }

    // Where a line longer than `longestPiece` is cut first: after `longestPiece` characters, or one
    // fewer when that would split a surrogate pair. Needs `line.size() > longestPiece`.
    static qsizetype firstPiece(QStringView line, qsizetype longestPiece);

private:
    void hold(QStringView rest, Sink &sink);
    void handOn(QStringView line, Sink &sink) const;

    qsizetype m_longestPiece;
    QString m_held;
};
