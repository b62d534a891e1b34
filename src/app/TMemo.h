#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QLabel;
class QTimer;

// How much of its text a memo keeps: the newest whole lines, at most `lines` of them and at most
// `characters` characters (each line end counts as one). An edit that goes past either starts dropping
// the oldest lines until no more than half of each is held. Zero means no bound. With a `dropStep`,
// the older lines go in steps rather than in one edit: the edit that passed the bound drops
// `dropStep` lines, and each following turn of the event loop `dropStep` more, until half is held
// (meanwhile appends go on and the memo stands a little over its bound); zero drops them all in the
// edit that passed the bound.
struct TMemoBound
{
    qsizetype lines = 0;
    qsizetype characters = 0;
    qsizetype dropStep = 0;
    friend bool operator==(const TMemoBound &, const TMemoBound &) = default;
};

// What `Output` and `UserChat` keep of a server that never stops talking: the newest 100,000 to
// 200,000 lines, and 14 to 28 Mi characters however long the lines are, so that the newest 100,000
// lines of up to 145 characters always stay. The editor fails past 2^31 characters. 28 Mi rather
// than 32: the editor keeps its text in one buffer whose capacity doubles, and at 32 Mi it would just
// pass into the next size, 128 MiB. Dropping 10,000 lines costs the editor a few milliseconds.
inline constexpr TMemoBound kReceivedTextBound{200'000, 28 * 1024 * 1024, 10'000};
inline constexpr qsizetype kReceivedLinesKept = 100'000;
inline constexpr qsizetype kReceivedLineLengthKept = 145;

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
    // frame later, in one edit: the editor's cost is per edit far more than per character.
    void appendLineSoon(const QString &text);
    // Puts every line still waiting into the memo now.
    void flushPending();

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
    // Drops the oldest lines toward half the bound: all of them; a step when an edit passed the bound
    // (none while steps are under way); a step of those under way.
    enum class DropMode { All, Edit, Step };
    void dropOldestLines(DropMode mode);
    void dropLater();

    QString m_pending;
    QTimer *m_flushTimer = nullptr;
    QTimer *m_dropTimer = nullptr;
    bool m_dropping = false;
    TMemoBound m_bound;
    bool m_holdView = false;
    qsizetype m_heldLines = 0;
    QLabel *m_heldMarker = nullptr;
};
