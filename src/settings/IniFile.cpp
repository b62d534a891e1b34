/*
 * Reads the bytes of an INI file into sections of entries, lets callers look up and change single
 * keys or numbered lists, and turns the result back into bytes. Parsing settles the encoding
 * first, then splits the text into lines; what it learned about the encoding stays with the object
 * and steers writing later. Lookups and edits work on the sections in file order, names compared
 * without regard to case. Serializing builds the whole text, then chooses the encoding from what
 * was read and what the text now holds.
 */
#include "settings/IniFile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>

namespace cp1252 {

namespace {
// 0x80–0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The five bytes without a character of their own (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for
// themselves in the table, so every byte decoded comes back as the same byte. U+20AC is found at
// index 0 and gives 0x80; U+0080 is in neither range nor table and gives nothing.
std::optional<char> toByte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c)
            return char(0x80 + i);
    return std::nullopt;
}
} // namespace

// Cannot fail: each byte gives exactly one UTF-16 unit. The cast to uchar matters where char is
// signed, as 0x80 would otherwise be negative and miss the table.
QString decode(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        d[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
    }
    return out;
}

// Looks at single UTF-16 units, so a character outside the basic plane fails on its first
// surrogate.
bool canEncode(const QString &text)
{
    for (QChar c : text)
        if (!toByte(c.unicode()))
            return false;
    return true;
}

// The '?' loses text. serialize() does not run into it, because writeEncoding() settles on Ansi
// only after canEncode() has passed every name, key and value.
QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out += toByte(c.unicode()).value_or('?');
    return out;
}

} // namespace cp1252

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LEBom[] = "\xFF\xFE";
constexpr char kUtf16BEBom[] = "\xFE\xFF";

QString decodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    // By hand rather than through a decoder: a lone surrogate stays as it is, so writing the file back in
    // the same form gives the same units, and a dangling odd byte becomes one replacement character.
    const qsizetype units = bytes.size() / 2;
    // An odd length needs one unit more: 5 bytes give 2 whole units and a third for the
    // replacement character.
    QString out(units + (bytes.size() % 2), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < units; ++i) {
        const auto a = uchar(bytes[2 * i]), b = uchar(bytes[2 * i + 1]);
        // The bytes 41 00 give 0x0041 read as little endian and 0x4100 read as big endian.
        d[i] = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    }
    if (bytes.size() % 2)
        d[units] = 0xFFFD;
    return out;
}

// Writes no byte order mark; the caller puts it in front.
QByteArray encodeUtf16(const QString &text, bool bigEndian)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Leading and trailing characters below code 33.
QStringView trimmed(QStringView s)
{
    // Space, tab and other control characters go, a no-break space (U+00A0) stays. The result is a
    // view into the caller's text and must not outlive it.
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() < 33)
        ++begin;
    while (end > begin && s[end - 1].unicode() < 33)
        --end;
    return s.sliced(begin, end - begin);
}

} // namespace

// A byte order mark decides first. Without one, bytes above 127 are tried as strict UTF-8 and, on
// any error, the whole file is taken as code page 1252: C3 A9 reads as "é" in UTF-8, while a lone
// E9 is an error there and becomes "é" through the code page.
TIniFile TIniFile::parse(const QByteArray &bytes)
{
    TIniFile ini;
    QString text;
    if (bytes.startsWith(kUtf8Bom)) {
        ini.m_encoding = Encoding::Utf8;
        text = QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith(kUtf16LEBom)) {
        ini.m_encoding = Encoding::Utf16LE;
        text = decodeUtf16(QByteArrayView(bytes).sliced(2), false);
    } else if (bytes.startsWith(kUtf16BEBom)) {
        ini.m_encoding = Encoding::Utf16BE;
        text = decodeUtf16(QByteArrayView(bytes).sliced(2), true);
    } else if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) > 127; })) {
        // Remembered for writeEncoding(), which heeds the file's own Encoding entry only when the
        // bytes read were plain ASCII.
        ini.m_readAscii = false;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError())
            text = cp1252::decode(bytes);
        else
            ini.m_encoding = Encoding::Utf8Unmarked;
    } else {
        text = cp1252::decode(bytes);
    }

    // Points into m_sections, so it is taken anew after each section is added; adding one may move
    // those before it.
    Section *current = nullptr;
    const QStringView all(text);
    qsizetype pos = 0;
    while (pos < all.size()) {
        // A line ends at CR LF, LF or CR.
        qsizetype end = pos;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = trimmed(all.sliced(pos, end - pos));
        pos = end;
        // CR LF is stepped over as one line end: in "a\r\nb" the line ends at 1 and the next
        // starts at 3.
        if (pos < all.size())
            pos += (all[pos] == u'\r' && pos + 1 < all.size() && all[pos + 1] == u'\n') ? 2 : 1;

        // Blank lines and comments are not stored, so serialize() does not write them back.
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            // A name that occurs twice makes two sections, not a merged one; findSection() then
            // returns the first.
            ini.m_sections.push_back({trimmed(line.sliced(1, line.size() - 2)).toString(), {}});
            current = &ini.m_sections.back();
            continue;
        }
        if (!current)
            continue;   // text before the first section belongs to nothing
        // Only the first '=' divides: "a=b=c" is key "a" with value "b=c". A line without one is
        // kept as a bare entry, which lookups by key pass over and serialize() writes without '='.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            current->entries.push_back({line.toString(), {}, true});
        else
            current->entries.push_back({trimmed(line.first(eq)).toString(), trimmed(line.sliced(eq + 1)).toString(), false});
    }
    return ini;
}

// A file read as Unicode keeps its form. For the rest the choice depends on the present content,
// so an edit can change the result.
TIniFile::Encoding TIniFile::writeEncoding() const
{
    if (m_encoding != Encoding::Ansi)
        return m_encoding;
    if (m_readAscii && sameName(value(QStringLiteral("KorvaneConn"), QStringLiteral("Encoding")).value_or(QString()),
                                QStringLiteral("UTF-8")))
        return Encoding::Utf8Unmarked;
    // Code-page text whose bytes happen to be valid UTF-8 would be read back as UTF-8 and change, so
    // such a file gets the mark; so does text the code page cannot hold.
    bool high = false;
    // Stays true only while every text with high bytes is valid UTF-8; one invalid text is enough
    // for parse() to fall back to the code page. "Ã©" encodes to C3 A9, which would come back as
    // "é", so that file gets the mark; "é" alone encodes to E9 and stays Ansi.
    bool readsAsUtf8 = true;
    const auto look = [&](const QString &t) {
        if (!cp1252::canEncode(t))
            return false;
        const QByteArray bytes = cp1252::encode(t);
        if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) > 127; })) {
            high = true;
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8.decode(bytes);   // decodes only when taken as text
            readsAsUtf8 = readsAsUtf8 && !utf8.hasError();
        }
        return true;
    };
    for (const Section &s : m_sections) {
        if (!look(s.name))
            return Encoding::Utf8;
        for (const Entry &e : s.entries)
            if (!look(e.key) || !look(e.value))
                return Encoding::Utf8;
    }
    return high && readsAsUtf8 ? Encoding::Utf8 : Encoding::Ansi;
}

// Rebuilds the file from the stored entries: lines end in CR LF and a blank line follows each
// section, whatever the file read had.
QByteArray TIniFile::serialize() const
{
    QString text;
    for (const Section &s : m_sections) {
        text += u'[';
        text += s.name;
        text += QLatin1StringView("]\r\n");
        for (const Entry &e : s.entries) {
            text += e.key;
            if (!e.bare) {
                text += u'=';
                text += e.value;
            }
            text += QLatin1StringView("\r\n");
        }
        text += QLatin1StringView("\r\n");
    }

    switch (writeEncoding()) {
    case Encoding::Ansi:
        return cp1252::encode(text);
    case Encoding::Utf8:
        return kUtf8Bom + text.toUtf8();
    case Encoding::Utf16LE:
        return kUtf16LEBom + encodeUtf16(text, false);
    case Encoding::Utf16BE:
        return kUtf16BEBom + encodeUtf16(text, true);
    case Encoding::Utf8Unmarked:
        return text.toUtf8();
    }
    return {};
}

// The pointer holds only until a section is added to m_sections.
TIniFile::Section *TIniFile::findSection(const QString &name)
{
    for (Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const TIniFile::Section *TIniFile::findSection(const QString &name) const
{
    return const_cast<TIniFile *>(this)->findSection(name);
}

// Looks only in the first section of that name and returns the first match there. No value means
// the key is absent; a key with nothing after '=' gives an empty string.
std::optional<QString> TIniFile::value(const QString &section, const QString &key) const
{
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (!e.bare && sameName(e.key, key))
                return e.value;
    return std::nullopt;
}

void TIniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    Section *s = findSection(section);
    if (!s) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    for (Entry &e : s->entries) {
        if (!e.bare && sameName(e.key, key)) {
            // Keeps the entry's place but takes the caller's spelling of the key. Later duplicates
            // stay, hidden behind this one as value() stops at the first.
            e = {key, value, false};
            return;
        }
    }
    s->entries.push_back({key, value, false});
}

// Clears every section of that name and every duplicate of the key; a duplicate left further down
// would become the one value() finds.
void TIniFile::removeKey(const QString &section, const QString &key)
{
    for (Section &s : m_sections)
        if (sameName(s.name, section))
            std::erase_if(s.entries, [&key](const Entry &e) { return !e.bare && sameName(e.key, key); });
}

namespace {

// The index of a key spelled prefix + decimal digits without leading zeros, at most 10 of them.
std::optional<qint64> listIndex(const QString &key, const QString &prefix)
{
    // Ten digits at most keep the index far inside qint64. With prefix "Item", "item0" and
    // "Item10" count, "Item01" and "Item" do not.
    const qsizetype digits = key.size() - prefix.size();
    if (digits < 1 || digits > 10 || !QStringView(key).startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    if (digits > 1 && key[prefix.size()] == u'0')
        return std::nullopt;
    qint64 index = 0;
    for (qsizetype i = prefix.size(); i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        index = index * 10 + (c - u'0');
    }
    return index;
}

// Where each list item stands in a section, as reading sees it: the first occurrence of each index.
struct ListItem
{
    qint64 index;
    // A position rather than a pointer, so it stays right when writeList() appends entries.
    size_t entry;
};

// Takes indexes under `below` only and returns them ascending: the keys Item2, Item0, item2 give
// index 0 at entry 1, then index 2 at entry 0.
std::vector<ListItem> listItems(const TIniFile::Section &section, const QString &prefix, qint64 below)
{
    std::vector<ListItem> items;
    for (size_t i = 0; i < section.entries.size(); ++i) {
        const TIniFile::Entry &e = section.entries[i];
        if (e.bare)
            continue;
        if (const std::optional<qint64> index = listIndex(e.key, prefix); index && *index < below)
            items.push_back({*index, i});
    }
    // Stable, so that of two keys with one index the one read first comes first.
    std::stable_sort(items.begin(), items.end(), [](const ListItem &a, const ListItem &b) { return a.index < b.index; });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const ListItem &a, const ListItem &b) { return a.index == b.index; }),
                items.end());
    return items;
}

} // namespace

// Missing indexes before an item become empty lines: items 0 and 3 give four lines, the middle two
// empty. Nothing is added after the last item, even if `count` is higher.
QStringList TIniFile::readList(const QString &section, const QString &prefix, qint64 count) const
{
    QStringList lines;
    const Section *s = findSection(section);
    if (!s || count <= 0)
        return lines;
    const std::vector<ListItem> items = listItems(*s, prefix, count);
    lines.reserve(qsizetype(items.size()));
    qint64 gapLines = 0;
    qint64 next = 0;
    for (const ListItem &item : items) {
        const qint64 gap = item.index - next;
        // The limit covers all gaps together. A gap that would pass it is left out whole and the
        // next item closes up, so a huge index in the file cannot make a huge list.
        if (gapLines + gap <= kMaxGapLines) {
            for (qint64 i = 0; i < gap; ++i)
                lines.append(QString());
            gapLines += gap;
        }
        lines.append(s->entries[item.entry].value);
        next = item.index + 1;
    }
    return lines;
}

// Overwrites items where they stand, appends the new ones and drops those left over from a longer
// list. With 2 lines, previousCount 4 and Item0 to Item5 in the file, 0 and 1 are rewritten, 2 and
// 3 go, and 4 and 5 stay as beyond both counts.
void TIniFile::writeList(const QString &section, const QString &prefix, const QStringList &lines, qint64 previousCount)
{
    Section *s = findSection(section);
    if (!s) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    const qint64 n = lines.size();
    const std::vector<ListItem> items = listItems(*s, prefix, std::max(n, previousCount));

    std::vector<bool> stale(s->entries.size(), false);
    auto item = items.begin();
    for (qint64 i = 0; i < n; ++i) {
        // Both sides ascend, so one pass over the items is enough.
        while (item != items.end() && item->index < i)
            ++item;
        Entry written{prefix + QString::number(i), lines[qsizetype(i)], false};
        if (item != items.end() && item->index == i)
            s->entries[item->entry] = std::move(written);
        else
            s->entries.push_back(std::move(written));
    }
    bool anyStale = false;
    for (; item != items.end(); ++item) {
        // The walk may have stopped on the item just written for the last line, so the index is
        // checked before marking. With no lines at all, every listed item is stale.
        if (item->index >= n) {
            stale[item->entry] = true;
            anyStale = true;
        }
    }
    if (!anyStale)
        return;
    // Appended entries lie beyond the marks and are never stale.
    std::vector<Entry> kept;
    kept.reserve(s->entries.size());
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (i >= stale.size() || !stale[i])
            kept.push_back(std::move(s->entries[i]));
    s->entries = std::move(kept);
}

// Two files are equal when their sections are equal and both would be written in the same form, or
// in forms that give the same bytes for this text.
bool TIniFile::operator==(const TIniFile &other) const
{
    if (m_sections != other.m_sections)
        return false;
    const Encoding mine = writeEncoding(), theirs = other.writeEncoding();
    if (mine == theirs)
        return true;
    // These two forms write no mark and agree on ASCII. They can meet with equal content when a
    // file read as UTF-8 has since lost its last non-ASCII text.
    const auto asciiCompatible = [](Encoding e) { return e == Encoding::Ansi || e == Encoding::Utf8Unmarked; };
    if (!asciiCompatible(mine) || !asciiCompatible(theirs))
        return false;
    const auto ascii = [](const QString &text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    // Checking this side is enough, since the sections were found equal above.
    for (const Section &section : m_sections) {
        if (!ascii(section.name))
            return false;
        for (const Entry &entry : section.entries)
            if (!ascii(entry.key) || !ascii(entry.value))
                return false;
    }
    return true;
}
