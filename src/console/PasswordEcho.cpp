#include "console/PasswordEcho.h"

#include "console/ReceivedText.h"

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Whether `what` at `at` in `line` is not part of a longer word: at each end, either the line ends,
// or one of the two characters that meet there is not a word character.
bool standsAlone(QStringView line, qsizetype at, QStringView what)
{
    const qsizetype end = at + what.size();
    const bool startOk = at == 0 || !isWordChar(line[at - 1]) || !isWordChar(what.front());
    const bool endOk = end == line.size() || !isWordChar(line[end]) || !isWordChar(what.back());
    return startOk && endOk;
}

// Masks every place where `what` stands alone; true when there was one.
bool maskIn(QString &text, QStringView what)
{
    bool masked = false;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(what, from); at >= 0; at = text.indexOf(what, from)) {
        if (standsAlone(text, at, what)) {
            text.replace(at, what.size(), PasswordEcho::kMask.toString());
            from = at + PasswordEcho::kMask.size();
            masked = true;
        } else {
            from = at + 1;
        }
    }
    return masked;
}

} // namespace

void PasswordEcho::answered(const QString &password)
{
    // A password of blanks alone never shows: a blank line is not shown.
    if (trimControl(password).isEmpty()) {
        reset();
        return;
    }
    m_password = password;
    m_ascii.clear();
    for (const QChar c : password) {
        if (c.unicode() > 127) {
            m_ascii = password;
            for (QChar &a : m_ascii)
                if (a.unicode() > 127)
                    a = u'?';
            break;
        }
    }
    m_linesLeft = kLines;
}

void PasswordEcho::reset()
{
    m_password.clear();
    m_ascii.clear();
    m_linesLeft = 0;
}

QStringView PasswordEcho::filter(QStringView line, QString &storage)
{
    if (m_linesLeft == 0 || trimControl(line).isEmpty())
        return line;
    storage = line.toString();
    bool masked = maskIn(storage, m_password);
    if (!m_ascii.isEmpty())
        masked = maskIn(storage, m_ascii) || masked;
    // No copy of the password is kept longer than it is needed.
    if (--m_linesLeft == 0)
        reset();
    return masked ? QStringView(storage) : line;
}
