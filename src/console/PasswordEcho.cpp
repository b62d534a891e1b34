#include "console/PasswordEcho.h"

#include "console/ReceivedText.h"

#include <algorithm>

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool startsAlone(QStringView line, qsizetype at, QStringView what)
{
    return at == 0 || !isWordChar(line[at - 1]) || !isWordChar(what.front());
}

// Whether `what` at `at` in `line` is not part of a longer word: at each end, either the line ends,
// or one of the two characters that meet there is not a word character.
bool standsAlone(QStringView line, qsizetype at, QStringView what)
{
    const qsizetype end = at + what.size();
    const bool endOk = end == line.size() || !isWordChar(line[end]) || !isWordChar(what.back());
    return startsAlone(line, at, what) && endOk;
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

// The length of the longest start of `form` that ends `text` and starts a word there; 0 for none.
qsizetype startAtEnd(QStringView text, QStringView form)
{
    for (qsizetype k = std::min(text.size(), form.size()); k > 0; --k) {
        const qsizetype at = text.size() - k;
        if (text.sliced(at) == form.first(k) && startsAlone(text, at, form))
            return k;
    }
    return 0;
}

QString sevenBit(QString text)
{
    for (QChar &c : text)
        if (c.unicode() > 127)
            c = u'?';
    return text;
}

} // namespace

void PasswordEcho::answered(const QString &password)
{
    const QString trimmed = trimControl(password).toString();
    // A password of blanks alone never shows: a blank line is not shown.
    if (trimmed.isEmpty())
        return;
    for (const QString &form : {password, trimmed, sevenBit(password), sevenBit(trimmed)})
        if (!m_forms.contains(form))
            m_forms.append(form);
    std::stable_sort(m_forms.begin(), m_forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

void PasswordEcho::reset()
{
    m_forms.clear();
}

QStringView PasswordEcho::filter(QStringView line, QString &storage, bool unfinished, bool *masked)
{
    if (masked)
        *masked = false;
    if (m_forms.isEmpty() || trimControl(line).isEmpty())
        return line;
    storage = line.toString();
    bool any = false;
    for (const QString &form : std::as_const(m_forms))
        any = maskIn(storage, form) || any;
    if (unfinished) {
        qsizetype cut = 0;
        for (const QString &form : std::as_const(m_forms))
            cut = std::max(cut, startAtEnd(storage, form));
        if (cut > 0) {
            storage.replace(storage.size() - cut, cut, kMask.toString());
            any = true;
        }
    }
    if (masked)
        *masked = any;
    return any ? QStringView(storage) : line;
}

bool PasswordEcho::mayContinue(QStringView held) const
{
    // Blanks and a CR after the echo may still belong to it, before its line end.
    while (!held.isEmpty() && (held.back() == u'\r' || held.back() == u' '))
        held.chop(1);
    return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString &form) { return startAtEnd(held, form) > 0; });
}
