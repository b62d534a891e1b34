#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The contents of an INI file held in memory: bytes in, bytes out, nothing else. Everything read is kept
// in the order read and written back, so sections and keys the tool does not know survive a save.
class TIniFile
{
public:
    // How the file is written: the 8-bit code page without a mark, a Unicode form with its mark, or
    // UTF-8 without one, as editors on Linux write it.
    enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE, Utf8Unmarked };

    struct Entry
    {
        QString key;
        QString value;
        // A line inside a section that holds no "=": kept and written back as it stood, never a key.
        bool bare = false;
        bool operator==(const Entry &) const = default;
    };

    struct Section
    {
        QString name;
        std::vector<Entry> entries;
        bool operator==(const Section &) const = default;
    };

    static TIniFile parse(const QByteArray &bytes);

    // The whole file. An empty store gives no bytes in the code page, and just the mark otherwise.
    QByteArray serialize() const;

    // The encoding the file was read in; new stores start as Ansi. A file without a mark is read as
    // UTF-8 when it holds text beyond ASCII and is valid UTF-8 throughout, else in the code page.
    Encoding encoding() const { return m_encoding; }
    void setEncoding(Encoding encoding) { m_encoding = encoding; }
    // The encoding serialize() uses: the one read, except for a file that held only ASCII (or
    // nothing): with "Encoding=UTF-8" in [KorvaneConn] it becomes UTF-8 without a mark, the console's
    // encoding; otherwise text the code page cannot hold moves it to UTF-8 with its mark rather than
    // losing characters.
    Encoding writeEncoding() const;

    const std::vector<Section> &sections() const { return m_sections; }

    // Names compare without regard to case; when a name occurs twice the first one counts.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Replaces the key where it stands, else appends it to its section, else appends a new section.
    void setValue(const QString &section, const QString &key, const QString &value);
    // Removes every occurrence in every section of that name, so a shadowed duplicate cannot come back
    // in its place: meant for a value that must leave the file, such as a password.
    void removeKey(const QString &section, const QString &key);

    // A list kept as the keys prefix0, prefix1, ... ("Item0") of the first section of that name; both
    // calls cost time in proportion to the section's length, never to a count.
    // Reads the items with an index below count, in index order. A missing item below the highest one
    // present gives an empty line, up to kMaxGapLines empty lines in all; a gap that would go beyond
    // that is closed up. Missing items after the highest one present give nothing, so a count far
    // beyond the items costs nothing.
    QStringList readList(const QString &section, const QString &prefix, qint64 count) const;
    // Writes the lines as prefix0 ... prefix(n-1), each replaced where it stands or appended, then
    // removes prefix(n) ... prefix(previousCount-1) as reading sees them. Only the first section and the
    // first occurrence of each key are touched: shadowed sections and duplicates stay as they were.
    void writeList(const QString &section, const QString &prefix, const QStringList &lines, qint64 previousCount);
    static constexpr qint64 kMaxGapLines = 100000;

    // The same contents, written the same way. How the bytes they were read from looked is not part of
    // it: a file read as unmarked UTF-8 for text it no longer holds writes its ASCII as the code page does.
    bool operator==(const TIniFile &other) const;

private:
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    std::vector<Section> m_sections;
    Encoding m_encoding = Encoding::Ansi;
    bool m_readAscii = true;   // no byte above 127 was read
};

// Windows-1252, the code page unmarked files are written in. Every byte decodes (the five bytes the
// code page leaves undefined become the C1 controls of the same number), so decoding never loses bytes.
namespace cp1252 {
QString decode(const QByteArray &bytes);
bool canEncode(const QString &text);
QByteArray encode(const QString &text);   // characters outside the code page become "?"
}
