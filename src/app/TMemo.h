#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QTimer;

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

    // The memo's displayed lines, top to bottom: a wrapped block counts once per displayed line, an
    // empty line after the last line break does not count.
    QStringList lines() const;

    // The text as the memo holds it, line ends as CR LF, as the platform's memo reports it.
    QString text() const;

    // Text prepared for appending: CR LF pairs become line breaks, lone CR and LF become marks.
    static QString toDocumentText(const QString &text);

private:
    void insertAtEnd(const QString &documentText);

    QString m_pending;
    QTimer *m_flushTimer = nullptr;
};
