#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QTimer;

// How much of its text a memo keeps: the newest whole lines, at most `lines` of them and at most
// `characters` characters (each line end counts as one). Zero means no bound.
struct TMemoBound
{
    qsizetype lines = 0;
    qsizetype characters = 0;
    friend bool operator==(const TMemoBound &, const TMemoBound &) = default;
};

// What `Output` and `UserChat` keep of a server that never stops talking: 200,000 ordinary lines, and
// at most 32 Mi characters (64 MiB of text) however long the lines are. The editor fails past 2^31
// characters, and every character held costs about 4 bytes of memory.
inline constexpr TMemoBound kReceivedTextBound{200'000, 32 * 1024 * 1024};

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

    // Older lines are dropped from the top, whole, in the edit that appends past the bound; only a
    // line that alone is longer than the bound is cut, and then its end is kept. Typing is not bounded.
    void setBound(TMemoBound bound);
    TMemoBound bound() const { return m_bound; }

    // The memo's displayed lines, top to bottom: a wrapped block counts once per displayed line, an
    // empty line after the last line break does not count.
    QStringList lines() const;

    // The text as the memo holds it, line ends as CR LF, as the platform's memo reports it.
    QString text() const;

    // Text prepared for appending: CR LF pairs become line breaks, lone CR and LF become marks.
    static QString toDocumentText(const QString &text);

private:
    void insertAtEnd(const QString &documentText);
    qsizetype keptStart(QStringView documentText) const;
    void dropOldestLines();

    QString m_pending;
    QTimer *m_flushTimer = nullptr;
    TMemoBound m_bound;
};
