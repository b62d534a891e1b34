#pragma once

#include <QLineEdit>
#include <QStringMatcher>
#include <QTextCursor>
#include <optional>

class QPlainTextEdit;
class QTimer;
class TFoldedText;

// A small find field over a memo's top right corner. Ctrl+F in the memo opens it; typing selects the
// next match (case-insensitive) from the top of what the memo shows, Enter or F3 the next one,
// Shift+Enter or Shift+F3 the previous one, going round at either end; Esc closes it. The matches in
// view are highlighted.
//
// A search never holds the window for more than a slice of a frame; one that needs longer goes on in
// the next turns of the event loop. While the field is open, it searches a case-folded copy of the
// memo's text (made in the background when the field opens, following the lines dropped from the
// top at once and taking those appended since when a search starts), which a whole memo of console
// lines passes through within a frame; where the copy does not reach yet, and for needles beyond
// Latin-1, it searches the memo itself, far slower. Every position kept is a cursor of
// the memo's document, which follows its edits, so lines appended at the end or dropped from the top
// while the field is open only change what is found.
class TFindBar : public QLineEdit
{
    Q_OBJECT
public:
    explicit TFindBar(QPlainTextEdit *memo);

    void open();
    void dismiss();
    void findNext();
    void findPrevious();

    // A search is still going through the memo.
    bool searching() const { return m_search.running; }
    // The selected match; null when there is none.
    const QTextCursor &currentMatch() const { return m_match; }
    // The memo's text is looked at in pieces of this many characters, as many as fit into a slice;
    // its folded copy, once made, in far larger ones.
    static constexpr int kChunkChars = 16 * 1024;
    static constexpr int kCopyChunkChars = 1024 * 1024;
    static constexpr int kSliceMs = 4;

signals:
    // A search has ended: with a selected match, or with none in the memo.
    void answered(bool found);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Direction { Forward, Backward };
    struct Search
    {
        bool running = false;
        Direction direction = Direction::Forward;
        QTextCursor from;       // where it started; it ends there after going round
        QTextCursor frontier;   // the next position to look at
        QTextCursor end;        // going forward: the end of the text when it started
        bool wrapped = false;
        bool typed = false;     // started by typing, from the anchor
    };
    // What the last search through the whole memo found for a needle, to begin a longer one with.
    struct Outcome
    {
        QString needle;
        bool valid = false;
        bool found = false;
        bool wrapped = false;
        QTextCursor at;          // the match's start
    };

    void needleEdited(const QString &text);
    void start(Direction direction, int from, int frontier, bool wrapped, bool typed);
    void runSlice();
    // Looks at one piece of text; true when the search has ended.
    bool step();
    // A match found in the folded copy, checked against the memo; true when the search has ended.
    bool foundInCopy(int position);
    void finish(int matchStart);
    void place();
    void scheduleHighlights();
    void updateHighlights();
    void setNoMatch(bool noMatch);
    int viewTop() const;

    QPlainTextEdit *m_memo;
    QString m_needle;
    QStringMatcher m_matcher;
    std::optional<QByteArray> m_foldedNeedle;   // empty: the copy cannot hold the needle
    TFoldedText *m_folded;
    Search m_search;
    Outcome m_outcome;
    QTextCursor m_match;
    QTextCursor m_anchor;   // where typing searches from: the view's top, then the last match stepped to
    QTimer *m_slice = nullptr;
    QTimer *m_highlight = nullptr;
    // Edits of the memo other than lines dropped from the top or appended at the end, and appends,
    // since the last search ended: what a longer needle may take over from it.
    bool m_editedInside = false;
    bool m_appended = false;
};
