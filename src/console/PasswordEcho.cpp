#include "console/PasswordEcho.h"

#include <algorithm>

namespace {

bool isControl(char16_t c)
{
    return c < 32 || (c >= 127 && c < 160);
}

// The text compared with a password: bare, without blanks, case folded.
QString echoKey(QStringView text)
{
    QString key;
    for (const QChar c : bareText(text))
        if (!c.isSpace())
            key.append(c);
    return key.toCaseFolded();
}

// Whether the key of a line's start is a prompt a console repeats before the echo.
bool isPromptKey(QStringView key)
{
    if (key == u">")
        return true;
    for (QStringView word : {QStringView(u"password:"), QStringView(u"passwort:"), QStringView(u"kennwort:")})
        if (key.endsWith(word))
            return true;
    return false;
}

EchoMatch compareKey(QStringView key, QStringView pw)
{
    if (key.isEmpty())
        return EchoMatch::None;
    if (key == pw)
        return EchoMatch::Whole;
    return pw.startsWith(key) ? EchoMatch::Start : EchoMatch::None;
}

QString sevenBit(QString text)
{
    for (QChar &c : text)
        if (c.unicode() > 127)
            c = u'?';
    return text;
}

} // namespace

QString bareText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1B) {
            if (i + 1 >= text.size())
                break;
            const char16_t kind = text[i + 1].unicode();
            qsizetype j = i + 2;
            if (kind == u'[') {   // parameters and intermediates up to the final byte
                while (j < text.size() && !(text[j].unicode() >= 0x40 && text[j].unicode() <= 0x7E))
                    ++j;
            } else if (kind == u']' || kind == u'P' || kind == u'_' || kind == u'^') {   // a string up to BEL or ESC "\"
                while (j < text.size() && text[j] != u'\a' && !(text[j] == u'\x1b' && j + 1 < text.size() && text[j + 1] == u'\\'))
                    ++j;
                if (j < text.size() && text[j] == u'\x1b')
                    ++j;
            } else {   // intermediates, then one final character
                j = i + 1;
                while (j < text.size() && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2F)
                    ++j;
            }
            i = j;   // the loop steps past the final character
            continue;
        }
        if (!isControl(c))
            out.append(QChar(c));
    }
    return out;
}

EchoMatch passwordEcho(QStringView line, QStringView password, qsizetype *promptEnd)
{
    if (promptEnd)
        *promptEnd = 0;
    const QString pw = echoKey(password);
    if (pw.isEmpty())
        return EchoMatch::None;
    EchoMatch best = compareKey(echoKey(line), pw);
    if (best == EchoMatch::Whole)
        return best;
    // After a repeated prompt: it ends at a colon or ">" of the line.
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (line[at] != u':' && line[at] != u'>')
            continue;
        if (!isPromptKey(echoKey(line.first(at + 1))))
            continue;
        const EchoMatch rest = compareKey(echoKey(line.sliced(at + 1)), pw);
        if (rest == EchoMatch::Whole) {
            if (promptEnd)
                *promptEnd = at + 1;
            return rest;
        }
        if (rest == EchoMatch::Start)
            best = rest;
    }
    return best;
}

void PasswordEcho::answered(const QString &password)
{
    // A password of blanks alone never shows: a blank line is not shown.
    if (echoKey(password).isEmpty())
        return;
    for (const QString &form : {password, sevenBit(password)})
        if (!m_forms.contains(form))
            m_forms.append(form);
}

void PasswordEcho::reset()
{
    for (QString &form : m_forms)
        form.fill(u'\0');
    m_forms.clear();
}

QStringView PasswordEcho::filter(QStringView line, QString &storage, bool unfinished, bool *masked)
{
    if (masked)
        *masked = false;
    for (const QString &form : std::as_const(m_forms)) {
        qsizetype prompt = 0;
        const EchoMatch match = passwordEcho(line, form, &prompt);
        if (match == EchoMatch::Whole || (unfinished && match == EchoMatch::Start)) {
            // The prompt and the blanks and line ends around the echo stay as they came.
            qsizetype begin = prompt, end = line.size();
            while (begin < end && line[begin].unicode() <= 32)
                ++begin;
            while (end > begin && line[end - 1].unicode() <= 32)
                --end;
            storage = line.first(begin).toString() + kMask.toString() + line.sliced(end).toString();
            if (masked)
                *masked = true;
            return storage;
        }
    }
    return line;
}

bool PasswordEcho::mayContinue(QStringView held) const
{
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [&](const QString &form) { return passwordEcho(held, form) != EchoMatch::None; });
}
