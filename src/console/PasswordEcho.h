#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The text of received console output as it reads, for telling prompts and echoes: without escape
// sequences (ESC [ … final, ESC ] … BEL or ESC \, ESC and one character) and without control
// characters (codes below 32, 127 and 128 to 159). Blanks stay.
QString bareText(QStringView text);

// Whether received text is the echo of a password sent on the connection.
//
// The rule: take the line's bare text, drop its blanks and ignore letter case. The line is an echo
// when what is left equals the password (taken the same way), either on its own ("korvane",
// "kor\0van e", "KORVANE") or after the prompt the console repeats before it ("Password: korvane",
// "> korvane"). A line where the password is part of other text ("example.invalid/korvane") is no
// echo. `Start`: the line so far is the beginning of such an echo, whose rest may still come, in
// however many pieces and after however long a pause. `promptEnd`, for a whole echo, gets the length
// of the repeated prompt at the line's start (0 for none), so that it can be shown.
enum class EchoMatch { None, Start, Whole };
EchoMatch passwordEcho(QStringView line, QStringView password, qsizetype *promptEnd = nullptr);

// Keeps every password sent on one connection (answered by the tool or typed by the operator) out of
// what the window shows and the transcript keeps, when the console echoes what it receives. Where the
// console could not take a character of the password (the wire carries 7-bit ASCII), the echo holds a
// "?" in its place, and that form counts as well. The filter lasts until the connection's owner says
// it ends (reset).
class PasswordEcho
{
public:
    static constexpr QStringView kMask = u"********";

    // `password` was sent on the connection.
    void answered(const QString &password);
    // Nothing is masked from now on, and no copy of a password is kept.
    void reset();
    bool active() const { return !m_forms.isEmpty(); }

    // The line as it may be shown and recorded: `line` itself, or its masked copy, kept in `storage`.
    // `unfinished`: the line is text the connection ended on, so the start of an echo cut short there
    // is masked as well. `masked`, when given, tells whether anything was masked.
    QStringView filter(QStringView line, QString &storage, bool unfinished = false, bool *masked = nullptr);

    // Whether a held, unfinished line may be an echo still coming in pieces, or a whole one whose
    // line end has not come.
    bool mayContinue(QStringView held) const;

private:
    QStringList m_forms;
};
