#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// A memo as the operator knows it: wraps at its width, scrolls vertically, stays editable.
// Appending puts the text and a line end at the end and scrolls there; inside appended text only a
// CR LF pair starts a new line, a lone CR or LF stays inside its line as a visible mark.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    void appendLine(const QString &text);

    // The memo's displayed lines, top to bottom: a wrapped block counts once per displayed line, an
    // empty line after the last line break does not count.
    QStringList lines() const;

    // The text as the memo holds it, line ends as CR LF, as the platform's memo reports it.
    QString text() const;

    // Text prepared for appending: CR LF pairs become line breaks, lone CR and LF become marks.
    static QString toDocumentText(const QString &text);
};
