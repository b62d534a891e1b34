#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The text of received console output as it reads, for telling prompts and echoes: without escape
// sequences (ESC [ … final, ESC ] … BEL or ESC \, ESC and one character) and without control
// characters (codes below 32, 127 and 128 to 159). Blanks stay.
QString bareText(QStringView text);

// The text as a terminal shows it on one row: escape sequences and control characters gone as in
// bareText, and each backspace taking back the character before it ("Ech\bho" shows "Echo").
QString terminalText(QStringView text);

// Whether received text ends in a password prompt: its last row (after the last CR or LF), as a
// terminal shows it, ends in one of these words, any letter case, then a colon, blanks allowed before
// and after the colon:
//   password, passwort, kennwort, passphrase, pass phrase, passcode
// each optionally followed by " for <who>" ("[sudo] password for admin: ", "Enter passphrase for key
// '/root/.ssh/id_ed25519': ") or by a short remark in brackets ("Password (again): ").
bool asksForPassword(QStringView text);

// Whether received text is the echo of a password sent on the connection.
//
// The rule: the text is cut into rows at every CR and LF, whatever the console's line ends; a row is
// taken as a terminal shows it (backspaces applied) and as its bytes stand (control characters
// dropped), without blanks, any letter case. A row is an echo when either form equals the password
// (taken the same way), on its own ("korvane", "KORVANE"), after stars a console shows for it
// ("********korvane", "*\bkorvane") or after the prompt the console repeats before it ("Password:
// korvane", "> korvane"). The text as a whole counts too, so that an echo with a CR inside
// ("kor\rvane") is one. The password as part of other text ("example.invalid/korvane") is no echo.
// `Start`: the last row (or the text) is the beginning of such an echo, whose rest may still come, in
// however many pieces and after however long a pause. `maskBegin` and `maskEnd`, for a whole echo,
// get the part of `line` to hide: the row after its repeated prompt, without blanks around it.
enum class EchoMatch { None, Start, Whole };
EchoMatch passwordEcho(QStringView line, QStringView password, qsizetype *maskBegin = nullptr,
                       qsizetype *maskEnd = nullptr);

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
