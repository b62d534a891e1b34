/*
 * Turns stored items into templates and back, and fills a template's placeholders to make the text
 * of one console command. Parsing and filling give null rather than a partial result. Both filling
 * functions clean the pattern first, then walk it once from left to right and append to a separate
 * output, so inserted text is never searched for placeholders itself. Nothing is kept between
 * calls.
 */
#include "templates/Template.h"

#include "settings/ItemList.h"

namespace templates {

namespace {

const QString kSel = QStringLiteral("{sel}");
const QString kLine = QStringLiteral("{line}");

bool isControl(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:         // C0, DEL and C1, CR and LF among them
    case QChar::Separator_Line:        // U+2028, which the memo's selection gives for a wrapped break
    case QChar::Separator_Paragraph:   // U+2029, which it gives between lines
        return true;
    default:
        return false;
    }
}

// Splits a selection before its control characters are removed; the other way round,
// withoutControls would drop the breaks and join two lines into one value.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// At most `max` characters, never half a surrogate pair.
QString cut(QString text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    qsizetype n = max;
    // With `max` 256, a high surrogate at index 255 has its partner at 256, beyond the cut, so 255
    // units stay. `max` must be at least 1, since index n - 1 is read.
    if (text.at(n - 1).isHighSurrogate())
        --n;
    text.truncate(n);
    return text;
}

} // namespace

std::optional<Template> parseItem(const QString &item)
{
    if (!itemlist::lineBreakProblem(item).isEmpty())
        return std::nullopt;
    // The first bar divides, so the command may hold more of them: "say|a|b" gives the label "say"
    // and the command "a|b".
    const qsizetype bar = item.indexOf(u'|');
    if (bar < 0)
        return std::nullopt;
    Template t;
    t.label = item.left(bar).trimmed();
    t.command = item.mid(bar + 1).trimmed();
    if (t.label.startsWith(u'!')) {
        t.ask = true;
        t.label = t.label.mid(1).trimmed();
    }
    if (t.label.isEmpty() || t.command.isEmpty())
        return std::nullopt;
    return t;
}

QList<Template> parseItems(const QStringList &items, qsizetype *skipped)
{
    QList<Template> out;
    qsizetype bad = 0;
    for (const QString &item : items) {
        if (std::optional<Template> t = parseItem(item))
            out << *t;
        else
            ++bad;
    }
    if (skipped)
        *skipped = bad;
    return out;
}

QString itemText(const Template &tmpl)
{
    return (tmpl.ask ? QStringLiteral("!") : QString()) + tmpl.label + u'|' + tmpl.command;
}

QString withoutControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isControl(c))
            out += c;
    return out;
}

std::optional<QString> selectionValue(QStringView selection)
{
    qsizetype from = 0;
    const qsizetype n = selection.size();
    // "\n Bob \nAl" gives an empty piece at index 0, goes on at 1 and returns "Bob"; the empty
    // piece inside a CR LF pair is passed over the same way.
    while (from <= n) {
        qsizetype to = from;
        while (to < n && !isLineBreak(selection[to]))
            ++to;
        // Trimmed before the cut so that leading blanks do not use up the limit, and again after
        // it because the cut may end on a blank.
        const QString value = cut(withoutControls(selection.mid(from, to - from)).trimmed(), kSelectionMax).trimmed();
        if (!value.isEmpty())
            return value;
        from = to + 1;
    }
    return std::nullopt;
}

QString lineValue(QStringView line)
{
    return cut(withoutControls(line), kLineMax);
}

std::optional<QString> fill(const QString &command, QStringView selection, QStringView line)
{
    // Checked before the command is looked at: an empty selection gives null even when the command
    // holds no {sel}.
    const std::optional<QString> sel = selectionValue(selection);
    if (!sel)
        return std::nullopt;
    // The template's own text is cleaned too: a control character typed into it by hand would split
    // the command on the wire as surely as one in the selection.
    const QString pattern = withoutControls(command);
    QString out;
    QString lineText;
    bool lineDone = false;
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (QStringView(pattern).mid(i).startsWith(kSel)) {
            out += *sel;
            i += kSel.size();
        } else if (QStringView(pattern).mid(i).startsWith(kLine)) {
            if (!lineDone) {
                lineText = lineValue(line);
                lineDone = true;
            }
            out += lineText;
            i += kLine.size();
        } else {
            out += pattern.at(i);
            ++i;
        }
    }
    if (out.trimmed().isEmpty())
        return std::nullopt;
    return out;
}

std::optional<QString> fillValues(const QString &command, const QList<QPair<QString, QString>> &values, QStringView line)
{
    const QString pattern = withoutControls(command);
    // "sel" is matched exactly and ahead of the keys; other names ignore case, and the first of
    // several equal keys wins. The pointer refers into `values`, so nothing is copied.
    const auto lookUp = [&values](QStringView name) -> const QString * {
        if (name == u"sel")
            return values.isEmpty() ? nullptr : &values.first().second;
        for (const auto &[key, value] : values)
            if (name.compare(key, Qt::CaseInsensitive) == 0)
                return &value;
        return nullptr;
    };
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const qsizetype close = pattern.at(i) == u'{' ? pattern.indexOf(u'}', i + 1) : -1;
        if (close > i) {
            const QStringView name = QStringView(pattern).mid(i + 1, close - i - 1);
            if (name == u"line") {
                out += lineValue(line);
                i = close + 1;
                continue;
            }
            if (const QString *value = lookUp(name)) {
                const std::optional<QString> v = selectionValue(*value);
                if (!v)
                    return std::nullopt;
                out += *v;
                i = close + 1;
                continue;
            }
        }
        // An unknown name costs only its opening brace, and the scan resumes right behind it: in
        // "{a{name}}" the first try reads "a{name", then "{name}" is still found and filled.
        out += pattern.at(i);
        ++i;
    }
    if (out.trimmed().isEmpty())
        return std::nullopt;
    return out;
}

} // namespace templates
