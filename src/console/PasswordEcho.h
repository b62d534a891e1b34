#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Keeps every password sent on one connection (answered by the tool or typed by the operator) out of
// what the window shows and the transcript keeps, when the console echoes what it receives.
//
// Every place where a password stands on its own is replaced by kMask: the whole line ("korvane"),
// or after a prompt the console repeats ("Enter password: korvane", "> korvane"). The same letters
// inside a longer word stay ("pass" in "password"). A console may trim the echo, so the password
// without its blanks at either end counts too; where the console could not take a character of the
// password (the wire carries 7-bit ASCII), the echo holds a "?" in its place, and that form counts
// as well. The filter lasts until the connection's owner says the login is settled (reset).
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
    // `unfinished`: the line is text the connection ended on, so a password cut short there is masked
    // as well. `masked`, when given, tells whether anything was masked.
    QStringView filter(QStringView line, QString &storage, bool unfinished = false, bool *masked = nullptr);

    // Whether the end of a held, unfinished line may be the start of an echo still coming in pieces.
    bool mayContinue(QStringView held) const;

private:
    QStringList m_forms;   // longest first, so that a shorter form never cuts into a longer one
};
