#include "console/PasswordEcho.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QRegularExpression>

namespace {

bool isControl(char16_t c)
{
    return c < 32 || (c >= 127 && c < 160);
}

// The text without escape sequences and control characters; with `erase`, a backspace takes back the
// character before it, as on a terminal.
QString plainText(QStringView text, bool erase)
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
        if (erase && c == u'\b') {
            if (!out.isEmpty())
                out.chop(out.size() >= 2 && out.back().isLowSurrogate() && out[out.size() - 2].isHighSurrogate() ? 2 : 1);
            continue;
        }
        if (!isControl(c))
            out.append(QChar(c));
    }
    return out;
}

// The text compared with a password: without blanks, case folded; as its bytes stand, or as a
// terminal shows it.
QString echoKey(QStringView text, bool erase = false)
{
    QString key;
    for (const QChar c : plainText(text, erase))
        if (!c.isSpace())
            key.append(c);
    return key.toCaseFolded();
}

// Whether a row's start is a prompt a console repeats before the echo.
bool isPromptText(QStringView text)
{
    return echoKey(text) == u">" || asksForPassword(text);
}

EchoMatch compareKey(QStringView key, QStringView pw)
{
    if (key.isEmpty())
        return EchoMatch::None;
    if (key == pw)
        return EchoMatch::Whole;
    if (pw.startsWith(key))
        return EchoMatch::Start;
    // Stars a console showed for what was typed, before echoing it after all.
    qsizetype stars = 0;
    while (stars < key.size() && key[stars] == u'*')
        ++stars;
    if (stars == 0 || stars == key.size())
        return EchoMatch::None;
    const QStringView rest = key.sliced(stars);
    if (rest == pw)
        return EchoMatch::Whole;
    return pw.startsWith(rest) ? EchoMatch::Start : EchoMatch::None;
}

struct RowMatch
{
    EchoMatch match = EchoMatch::None;
    qsizetype begin = 0;   // where the echo starts in the row: after a repeated prompt
};

// One row (or the whole text), in both of its forms.
RowMatch matchRow(QStringView row, QStringView pw)
{
    RowMatch best;
    for (const bool erase : {false, true}) {
        const EchoMatch alone = compareKey(echoKey(row, erase), pw);
        if (alone == EchoMatch::Whole)
            return {alone, 0};
        if (alone == EchoMatch::Start && best.match == EchoMatch::None)
            best = {alone, 0};
        // After a repeated prompt: it ends at a colon or ">" of the row.
        for (qsizetype at = 0; at < row.size(); ++at) {
            if (row[at] != u':' && row[at] != u'>')
                continue;
            if (!isPromptText(row.first(at + 1)))
                continue;
            const EchoMatch rest = compareKey(echoKey(row.sliced(at + 1), erase), pw);
            if (rest == EchoMatch::Whole)
                return {rest, at + 1};
            if (rest == EchoMatch::Start && best.match == EchoMatch::None)
                best = {rest, at + 1};
        }
    }
    return best;
}

bool isRowEnd(QChar c)
{
    return c == u'\r' || c == u'\n';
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
    return plainText(text, false);
}

QString terminalText(QStringView text)
{
    return plainText(text, true);
}

bool asksForPassword(QStringView text)
{
    if (!text.contains(u':'))
        return false;
    // Only the row the cursor is on can be a prompt.
    qsizetype from = text.size();
    while (from > 0 && !isRowEnd(text[from - 1]))
        --from;
    static const QRegularExpression prompt(
        QStringLiteral("(?:password|passwort|kennwort|passphrase|pass phrase|passcode)"
                       "(?: for [^:]{1,120}| ?\\([^()]{1,24}\\))?\\s*:\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    return prompt.match(terminalText(text.sliced(from))).hasMatch();
}

EchoMatch passwordEcho(QStringView line, QStringView password, qsizetype *maskBegin, qsizetype *maskEnd)
{
    const QString pw = echoKey(password);
    if (pw.isEmpty())
        return EchoMatch::None;
    auto found = [&](EchoMatch match, qsizetype begin, qsizetype end) {
        while (begin < end && line[begin].unicode() <= 32)
            ++begin;
        while (end > begin && line[end - 1].unicode() <= 32)
            --end;
        if (maskBegin)
            *maskBegin = begin;
        if (maskEnd)
            *maskEnd = end;
        return match;
    };
    // Each row on its own, whatever ends it.
    std::optional<std::pair<qsizetype, qsizetype>> start;
    for (qsizetype from = 0; from <= line.size();) {
        qsizetype to = from;
        while (to < line.size() && !isRowEnd(line[to]))
            ++to;
        const RowMatch row = matchRow(line.sliced(from, to - from), pw);
        if (row.match == EchoMatch::Whole)
            return found(row.match, from + row.begin, to);
        if (row.match == EchoMatch::Start && to == line.size())
            start = {from + row.begin, to};   // the last row may go on
        from = to + 1;
    }
    // The text as a whole, for an echo with a line end inside.
    const RowMatch whole = matchRow(line, pw);
    if (whole.match == EchoMatch::Whole)
        return found(whole.match, whole.begin, line.size());
    if (start)
        return found(EchoMatch::Start, start->first, start->second);
    if (whole.match == EchoMatch::Start)
        return found(whole.match, whole.begin, line.size());
    return EchoMatch::None;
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
    QStringView shown = line;
    // Each echo in the line, in whichever row it stands; the mask itself is never one.
    for (int round = 0; round < 8; ++round) {
        bool found = false;
        for (const QString &form : std::as_const(m_forms)) {
            qsizetype begin = 0, end = 0;
            const EchoMatch match = passwordEcho(shown, form, &begin, &end);
            if (match == EchoMatch::Whole || (unfinished && match == EchoMatch::Start)) {
                // The prompt, the other rows and the blanks and line ends around the echo stay as they came.
                storage = shown.first(begin).toString() + kMask.toString() + shown.sliced(end).toString();
                shown = storage;
                found = true;
                if (masked)
                    *masked = true;
                break;
            }
        }
        if (!found)
            break;
    }
    return shown;
}

bool PasswordEcho::mayContinue(QStringView held) const
{
    // Only the row the cursor is on may go on; an echo on an earlier row has had its line end. The
    // text as a whole counts as well, for an echo with a CR inside.
    qsizetype from = held.size();
    while (from > 0 && !isRowEnd(held[from - 1]))
        --from;
    const QStringView last = held.sliced(from);
    return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString &form) {
        const QString pw = echoKey(form);
        return !pw.isEmpty()
               && (matchRow(last, pw).match != EchoMatch::None || matchRow(held, pw).match != EchoMatch::None);
    });
}
