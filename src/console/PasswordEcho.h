#pragma once

#include <QString>
#include <QStringView>

// Keeps the password the tool answered a login prompt with out of what the window shows and the
// transcript keeps, when the console echoes what it receives.
//
// The echo is looked for in the first kLines lines that are not blank after each answer. There
// every place where the password stands on its own is replaced by kMask: the whole line ("korvane"),
// or after a prompt the console repeats ("Enter password: korvane", "> korvane"). The same letters
// inside a longer word stay ("pass" in "password"), and so does the password when it comes later on
// the connection: masking it wherever it appears would point it out to whoever reads the transcript.
// Where the console could not take a character of the password (the wire carries 7-bit ASCII),
// the echo holds a "?" in its place; that form is masked too.
class PasswordEcho
{
public:
    static constexpr int kLines = 3;
    static constexpr QStringView kMask = u"********";

    // The tool has sent `password` in answer to a prompt.
    void answered(const QString &password);
    // A new connection: nothing has been answered on it yet.
    void reset();

    // The line as it may be shown and recorded: `line` itself, or its masked copy, kept in `storage`.
    QStringView filter(QStringView line, QString &storage);

private:
    QString m_password;
    QString m_ascii;   // the password as a 7-bit console echoes it; empty when that is the same
    int m_linesLeft = 0;
};
