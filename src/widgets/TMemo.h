#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QLabel;
class QTimer;

// How much of its text a memo keeps: the newest whole lines, at most `lines` of them and at most
// `characters` characters (each line end counts as one). An edit that goes past either drops the
// oldest lines until no more than `keptLines` lines and `keptCharacters` characters are held (zero:
// half the bound). Zero as a bound means no bound. Without a `dropStep` they go in one edit, just
// before the text that passes the bound goes in. With one, they go in steps: the edit that passed the
// bound drops `dropStep` lines, and each following turn of the event loop `dropStep` more, until the
// kept size is reached (meanwhile appends go on and the memo stands a little over its bound).
struct TMemoBound
{
    qsizetype lines = 0;
    qsizetype characters = 0;
    qsizetype dropStep = 0;
    qsizetype keptLines = 0;
    qsizetype keptCharacters = 0;
    qsizetype linesAfterDrop() const { return keptLines > 0 ? keptLines : lines - lines / 2; }
    qsizetype charactersAfterDrop() const { return keptCharacters > 0 ? keptCharacters : characters - characters / 2; }
    friend bool operator==(const TMemoBound &, const TMemoBound &) = default;
};

inline constexpr qsizetype kReceivedLinesKept = 100'000;
inline constexpr qsizetype kReceivedLineLengthKept = 145;

// What `Output`, `UserChat` and the log keep: past 120,000 lines or 18 Mi characters, the oldest
// lines go, in one edit, until 100,000 lines and 14,600,000 characters are left, so that the newest
// 100,000 lines of up to 145 characters (each with its line end) always stay. The bound decides what a
// full memo holds in memory: its lines' bookkeeping and the editor's text buffer, whose capacity
// doubles and which the editor copies whole (compacts) when it is nine tenths full after a drop. 18 Mi
// rather than 16: a compaction leaves the buffer exactly full, and with a bound below its next
// capacity (32 MiB, 16 Mi characters) every drop would compact again. Dropping 20,000 lines costs the
// editor 10 to 30 ms.
inline constexpr TMemoBound kReceivedTextBound{120'000, 18 * 1024 * 1024, 0, kReceivedLinesKept,
                                               kReceivedLinesKept * (kReceivedLineLengthKept + 1)};

// A memo as the operator knows it: wraps at its width, scrolls vertically, stays editable.
// Appending puts the text and a line end at the end and scrolls there; inside appended text only a
// CR LF pair starts a new line, a lone CR or LF stays inside its line as a visible mark.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    void appendLine(const QString &text);

    // As appendLine, but lines arriving in quick succession go into the memo together, at most one
    // frame later: the editor's cost is per edit far more than per character. A bounded memo takes at
    // most a slice of a frame's time a frame; lines the bound would drop before they are shown (more
    // arrived meanwhile than it keeps) never go into the editor at all.
    void appendLineSoon(const QString &text);
    // Puts every line still waiting into the memo now.
    void flushPending();
    // Lines handed to appendLineSoon that the bound dropped before they went into the editor.
    qsizetype passedOverLines() const { return m_passedOver; }

    // Older lines are dropped from the top, whole, from the edit that appends past the bound on; only
    // an appended line that alone is longer than the bound is cut, and then its end is kept. The
    // newest line always stays. Typing is not bounded until the next append. Setting a bound drops
    // what is past it at once.
    void setBound(TMemoBound bound);
    // Past the bound, older lines are still waiting to be dropped.
    bool dropping() const { return m_dropping; }
    TMemoBound bound() const { return m_bound; }

    // Held, new lines are added without moving the view, and a marker in the memo's lower right
    // corner counts those that arrived; let go, the view follows the end again. Scroll Lock toggles it
    // while the memo has the focus. Off at the start.
    void setHoldView(bool hold);
    bool holdView() const { return m_holdView; }
    // Lines added since the view was held.
    qsizetype heldLines() const { return m_heldLines; }

    // The memo's displayed lines, top to bottom: a wrapped block counts once per displayed line, an
    // empty line after the last line break does not count.
    QStringList lines() const;

    // The text as the memo holds it, line ends as CR LF, as the platform's memo reports it.
    QString text() const;

    // Text prepared for appending: CR LF pairs become line breaks, lone CR and LF become marks.
    static QString toDocumentText(const QString &text);

signals:
    void holdViewChanged(bool hold);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showHeldLines();
    void insertAtEnd(const QString &documentText);
    qsizetype keptStart(QStringView documentText) const;
    // Drops the oldest lines toward what the bound keeps: all of them; a step when an edit passed the
    // bound (none while steps are under way); a step of those under way. Lines and characters still
    // to come count as held already.
    enum class DropMode { All, Edit, Step };
    // Whether any line went.
    bool dropOldestLines(DropMode mode, qsizetype comingLines = 0, qsizetype comingChars = 0);
    void flushPendingInTurns();
    void dropLater();
    // Drops from the waiting lines what one edit with all of them would drop at once, and then
    // everything the editor holds (the waiting lines alone are past the bound).
    void trimPending();
    QStringView pending() const { return QStringView(m_pending).sliced(m_pendingFrom); }
    void takePending(qsizetype characters, qsizetype lines);

    // Lines waiting for the editor: m_pending from m_pendingFrom, m_pendingLines of them.
    QString m_pending;
    qsizetype m_pendingFrom = 0;
    qsizetype m_pendingLines = 0;
    qsizetype m_passedOver = 0;
    // Characters a frame's slice takes; follows what the editor managed in the time it was given.
    qsizetype m_slice = 0;
    bool m_clearFirst = false;
    QTimer *m_flushTimer = nullptr;
    bool m_insertAfterDrop = false;
    QTimer *m_dropTimer = nullptr;
    bool m_dropping = false;
    TMemoBound m_bound;
    bool m_holdView = false;
    qsizetype m_heldLines = 0;
    QLabel *m_heldMarker = nullptr;
};
