#include "settings/ChatItems.h"

#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

// What the editor would not keep inside one line.
bool breaksTheLine(char16_t c)
{
    return c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

QString TChatItems::shown(const QString &item)
{
    // Most items hold no such character and share their text.
    if (std::none_of(item.cbegin(), item.cend(), [](QChar c) { return breaksTheLine(c.unicode()); }))
        return item;
    QString out = item;
    for (QChar &c : out)
        if (breaksTheLine(c.unicode()))
            c = u' ';
    return out;
}

void TChatItems::loaded(const QStringList &items)
{
    m_items = items;
    m_shown.clear();
    m_restore.clear();
    m_anyShownOtherwise = false;
    m_shown.reserve(items.size());
    for (const QString &item : items) {
        m_shown << shown(item);
        m_anyShownOtherwise = m_anyShownOtherwise || m_shown.back() != item;
    }
    if (!m_anyShownOtherwise)
        return;
    QSet<QString> ambiguous;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &s = m_shown[i];
        if (ambiguous.contains(s))
            continue;
        const auto known = m_restore.constFind(s);
        // A text that stands for itself, or for two different items, restores nothing.
        if (s == items[i] || (known != m_restore.cend() && *known != items[i])) {
            m_restore.remove(s);
            ambiguous.insert(s);
        } else {
            m_restore.insert(s, items[i]);
        }
    }
}

QStringList TChatItems::toSave(const QStringList &blocks, const QStringList &displayed) const
{
    if (!m_anyShownOtherwise)
        return displayed;
    // Which item each block is, where it is one that was read: in order first, each block matched to
    // the next item read with its text, so that lines added, removed or changed leave the others
    // matched; then, for a block matched so to none, by its text alone.
    QHash<QString, QList<qsizetype>> where;
    for (qsizetype j = 0; j < m_shown.size(); ++j)
        where[m_shown[j]].append(j);
    const qsizetype n = blocks.size();
    std::vector<std::optional<QString>> item(static_cast<size_t>(n));
    qsizetype next = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (const auto places = where.constFind(blocks[i]); places != where.cend()) {
            const auto at = std::lower_bound(places->cbegin(), places->cend(), next);
            if (at != places->cend()) {
                item[size_t(i)] = m_items[*at];
                next = *at + 1;
                continue;
            }
        }
        if (const auto found = m_restore.constFind(blocks[i]); found != m_restore.cend())
            item[size_t(i)] = *found;
    }

    // Each block's displayed pieces, in order, make up the block; a piece of an item read is the same
    // stretch of that item, as the blank stands for one character.
    QStringList out;
    out.reserve(displayed.size());
    qsizetype d = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QString &block = blocks[i];
        qsizetype at = 0;
        do {
            if (d >= displayed.size() || !QStringView(block).sliced(at).startsWith(displayed[d]))
                return displayed;   // not the memo these lines came from: save what it shows
            const qsizetype len = displayed[d].size();
            if (len == 0 && !block.isEmpty())
                return displayed;
            out << (item[size_t(i)] ? item[size_t(i)]->mid(at, len) : displayed[d]);
            at += len;
            ++d;
        } while (at < block.size());
    }
    return d == displayed.size() ? out : displayed;
}
