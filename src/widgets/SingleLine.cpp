#include "widgets/SingleLine.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QValidator>
#include <algorithm>

namespace singleline {

bool isBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0b:
    case 0x0c:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

QString joined(QStringView text)
{
    qsizetype first = 0;
    while (first < text.size() && !isBreak(text[first]))
        ++first;
    if (first == text.size())
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isBreak(text[i])) {
            out += text[i++];
            continue;
        }
        // A run of breaks, with the blanks on both sides of it, is one blank between two lines.
        while (!out.isEmpty() && (out.back() == u' ' || out.back() == u'\t'))
            out.chop(1);
        while (i < text.size() && (isBreak(text[i]) || text[i] == u' ' || text[i] == u'\t'))
            ++i;
        if (!out.isEmpty() && i < text.size())
            out += u' ';
    }
    return out;
}

namespace {
// Works where every change to the field's text passes (typing, paste, drop, input method, setText),
// before the field takes it: the field never holds a break, and says it changed once, with the line.
class Joiner : public QValidator
{
public:
    Joiner(const QValidator *inner, QObject *parent) : QValidator(parent), m_inner(inner) {}
    State validate(QString &input, int &pos) const override
    {
        for (const QChar c : std::as_const(input)) {
            if (!isBreak(c))
                continue;
            // The cursor stays after what was put in: where the text before it ends, joined.
            const qsizetype before = joined(QStringView(input).first(std::clamp<qsizetype>(pos, 0, input.size()))).size();
            input = joined(input);
            pos = int(std::min(before, input.size()));
            break;
        }
        return m_inner ? m_inner->validate(input, pos) : Acceptable;
    }
    void fixup(QString &input) const override
    {
        if (m_inner)
            m_inner->fixup(input);
    }

private:
    QPointer<const QValidator> m_inner;
};
} // namespace

void keep(QLineEdit *edit)
{
    if (!edit || dynamic_cast<const Joiner *>(edit->validator()))
        return;
    edit->setValidator(new Joiner(edit->validator(), edit));
    // What it held before is joined too.
    if (std::any_of(edit->text().cbegin(), edit->text().cend(), isBreak))
        edit->setText(joined(edit->text()));
}

} // namespace singleline
