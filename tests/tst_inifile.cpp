/*
 * Feeds byte strings to TIniFile and compares the bytes or values that come out, so no file on
 * disk takes part. Each test body reads its rows from the slot of the same name with _data;
 * codePageTable has none and loops over the bytes itself. Parsing trims and drops, serializing
 * writes one fixed form, and the tests between them change a parsed object through setValue,
 * removeKey or writeList. Expected bytes therefore have CRLF breaks and an empty line after each
 * section, whatever the input looked like.
 */
#include "settings/IniFile.h"

#include <QTest>

namespace {

// Builds a marked UTF-16 file by hand, so that the expected bytes do not come from the code under
// test. Surrogate pairs need no care: the loop sees their two units one after the other and writes
// each as two bytes.
QByteArray utf16(const QString &text, bool bigEndian)
{
    // Neither mark contains a zero byte, so the constructor that measures a C string takes both
    // bytes.
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    for (QChar c : text) {
        // For 日, U+65E5, hi is 65 and lo is E5: little endian appends E5 65, big endian 65 E5.
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Operations as "set|section|key|value" and "del|section|key".
void apply(TIniFile &ini, const QStringList &operations)
{
    // The operations run in order on the same object, since the order in which new keys are set
    // decides where they stand in the file.
    for (const QString &op : operations) {
        // Empty parts are kept, so "set|A|k|" gives four fields with an empty value. A value must
        // not contain "|" itself: what follows it would land in a field that is not read.
        const QStringList f = op.split(u'|');
        if (f[0] == u"set")
            ini.setValue(f[1], f[2], f[3]);
        else if (f[0] == u"del")
            ini.removeKey(f[1], f[2]);
        else
            QFAIL(qPrintable(QStringLiteral("unknown operation ") + op));
    }
}

// Already in the written form, down to the empty line after the last section, so it can serve as
// input and as expected output.
const QByteArray kExample = "[KorvaneConn]\r\nServer=myhost\r\nPort=30004\r\n\r\n"
                            "[AutoChat]\r\nItem0=Hello\r\nItem1=Rules: be nice\r\nCount=2\r\n\r\n";

} // namespace

// QCOMPARE on QByteArray is exact, so a changed line break or a missing empty line fails a row
// just as a wrong value does.
class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    // What is read comes back out in the written form.
    void readThenWrite_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written");

        // The written form is a fixed point: reading it and writing it again must not change a
        // byte.
        QTest::newRow("canonical file unchanged") << kExample << kExample;
        // Blanks go at both ends of section names, keys and values; the one inside "1 2" stays.
        QTest::newRow("blanks trimmed") << QByteArray(" [ KorvaneConn ] \r\n  Server =  myhost  \r\n\tPort\t=\t1 2 \r\n")
                                        << QByteArray("[KorvaneConn]\r\nServer=myhost\r\nPort=1 2\r\n\r\n");
        // Trimming takes characters below the blank as well, here 01, 02, 03 and 1F around key and
        // value.
        QTest::newRow("control characters trimmed") << QByteArray("[A]\r\n\x01k\x02=\x03v\x1f\r\n")
                                                    << QByteArray("[A]\r\nk=v\r\n\r\n");
        // CRLF, a lone LF and a lone CR each end a line. After b=2 come two empty lines, which
        // vanish, and c=3 counts although no break follows it.
        QTest::newRow("LF and CR breaks") << QByteArray("[A]\na=1\rb=2\r\n\n\rc=3")
                                          << QByteArray("[A]\r\na=1\r\nb=2\r\nc=3\r\n\r\n");
        // The semicolon is looked for after leading blanks, so "   ;x=1" is a comment and not a
        // key named ";x". Section B keeps its header although nothing is left in it.
        QTest::newRow("comments and empty lines dropped")
            << QByteArray("[A]\r\n; note\r\n\r\n   ;x=1\r\na=1\r\n\r\n\r\n[B]\r\n;\r\n")
            << QByteArray("[A]\r\na=1\r\n\r\n[B]\r\n\r\n");
        // Without a section above them these lines belong nowhere, whether they have the form of a
        // key or not.
        QTest::newRow("text before first section dropped") << QByteArray("a=1\r\nstray\r\n[A]\r\nb=2")
                                                            << QByteArray("[A]\r\nb=2\r\n\r\n");
        // Later equals signs belong to the value, and so does the blank before the last one,
        // because only the ends are trimmed.
        QTest::newRow("first = splits") << QByteArray("[A]\r\nurl = http://x/?a=b =c\r\n")
                                        << QByteArray("[A]\r\nurl=http://x/?a=b =c\r\n\r\n");
        // An entry needs only the equals sign; either side of it may be empty, and both sorts
        // survive the round trip.
        QTest::newRow("empty value and empty key") << QByteArray("[A]\r\nk=\r\n=v\r\n")
                                                   << QByteArray("[A]\r\nk=\r\n=v\r\n\r\n");
        // "[incomplete" has no closing bracket, so it opens no section and stays in A as a plain
        // line, trimmed like the others.
        QTest::newRow("line without = kept") << QByteArray("[A]\r\n  just text \r\n[incomplete\r\n")
                                             << QByteArray("[A]\r\njust text\r\n[incomplete\r\n\r\n");
        // The name reaches to the last bracket of the line: "[ a]b ]" is the section "a]b". "[]"
        // is a section too, with an empty name.
        QTest::newRow("section names trimmed, inner brackets kept") << QByteArray("[ a]b ]\r\n[]\r\n")
                                                                   << QByteArray("[a]b]\r\n\r\n[]\r\n\r\n");
        // Parsing merges nothing: k and K stay two entries, A and a two sections, although lookup
        // ignores case. Merging here would lose entries an operator wrote.
        QTest::newRow("duplicates kept in order") << QByteArray("[A]\r\nk=1\r\nK=2\r\n[B]\r\n[a]\r\nk=3\r\n")
                                                  << QByteArray("[A]\r\nk=1\r\nK=2\r\n\r\n[B]\r\n\r\n[a]\r\nk=3\r\n\r\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        // The length has to be given: as a C string the bytes would end at the zero after the
        // semicolon. The comment is dropped and the mark alone remains, so the file's encoding is
        // not forgotten.
        QTest::newRow("mark kept when nothing else is") << QByteArray("\xFF\xFE;\0\r\0", 6) << QByteArray("\xFF\xFE");
        // An unmarked file has no mark to keep, so nothing at all is written.
        QTest::newRow("only comments and stray text") << QByteArray("; c\r\nx=1\r\n\r\n") << QByteArray();
    }
    void readThenWrite()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        QCOMPARE(TIniFile::parse(input).serialize(), written);
    }

    // The rows share one file with each trap in it: a key in two spellings, a line without an
    // equals sign, an empty value and a second section of the same name.
    void lookup_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");

        // Port stands only in the second section, whose name differs from the first one's in case
        // alone.
        const QByteArray file = "[KorvaneConn]\r\nserver= first \r\nSERVER=second\r\nnote\r\nempty=\r\n"
                                "[korvaneconn]\r\nPort=9\r\nx=shadowed\r\n";
        // SERVER=second comes later and loses. The value also shows that the blanks around "first"
        // are gone.
        QTest::newRow("lower-case key") << file << "KorvaneConn" << "Server" << true << "first";
        QTest::newRow("other-case section") << file << "KORVANECONN" << "server" << true << "first";
        // The search ends with the first section of that name even when the key is not in it, so
        // Port=9 is out of reach.
        QTest::newRow("first section wins") << file << "KorvaneConn" << "Port" << false << "";
        // Found with an empty value must stay distinct from not found; otherwise a setting left
        // empty on purpose could not be told from one that is missing.
        QTest::newRow("empty value is a value") << file << "KorvaneConn" << "empty" << true << "";
        QTest::newRow("line without = is no key") << file << "KorvaneConn" << "note" << false << "";
        QTest::newRow("missing section") << file << "AutoChat" << "Count" << false << "";
    }
    void lookup()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(bool, found);
        QFETCH(QString, value);
        // The optional carries that difference, so presence is compared before the value.
        const std::optional<QString> got = TIniFile::parse(input).value(section, key);
        QCOMPARE(got.has_value(), found);
        // An empty optional must not be dereferenced; rows with found false leave their value
        // column unused.
        if (found)
            QCOMPARE(*got, value);
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QByteArray>("written");

        // Sections and keys come out in the order in which they were first set.
        QTest::newRow("example from a fresh store")
            << QByteArray()
            << QStringList{"set|KorvaneConn|Server|myhost", "set|KorvaneConn|Port|30004", "set|AutoChat|Item0|Hello",
                           "set|AutoChat|Item1|Rules: be nice", "set|AutoChat|Count|2"}
            << kExample;
        // Count is there already and is replaced where it stands, so the new Item2 lands behind
        // it. Nothing may rely on Count being the last key.
        QTest::newRow("growing list adds Item2 after Count")
            << kExample << QStringList{"set|AutoChat|Item0|Hello", "set|AutoChat|Item1|Rules: be nice",
                                       "set|AutoChat|Item2|Third", "set|AutoChat|Count|3"}
            << QByteArray("[KorvaneConn]\r\nServer=myhost\r\nPort=30004\r\n\r\n"
                          "[AutoChat]\r\nItem0=Hello\r\nItem1=Rules: be nice\r\nCount=3\r\nItem2=Third\r\n\r\n");
        // The lookup of "a" and "Server" ignores case. The key takes the new spelling while the
        // section header keeps its own.
        QTest::newRow("key replaced where it stands, in the writer's spelling")
            << QByteArray("[A]\r\nx=1\r\nserver=old\r\ny=2\r\n") << QStringList{"set|a|Server|new"}
            << QByteArray("[A]\r\nx=1\r\nServer=new\r\ny=2\r\n\r\n");
        // z goes in before the [B] header; appended to the end of the file it would belong to B.
        QTest::newRow("new key at the end of its own section")
            << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n") << QStringList{"set|A|z|3"}
            << QByteArray("[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n");
        QTest::newRow("new section after the others, unused ones kept")
            << QByteArray("[Other]\r\nkeep=me\r\n") << QStringList{"set|KorvaneConn|Server|h"}
            << QByteArray("[Other]\r\nkeep=me\r\n\r\n[KorvaneConn]\r\nServer=h\r\n\r\n");
        // Writing neither trims nor quotes. Parsing does trim, so the blanks at the ends of such a
        // value are lost when the file is read again.
        QTest::newRow("value written verbatim")
            << QByteArray() << QStringList{"set|A|k| spaced = x;[y] "} << QByteArray("[A]\r\nk= spaced = x;[y] \r\n\r\n");
        QTest::newRow("empty value") << QByteArray() << QStringList{"set|A|k|"} << QByteArray("[A]\r\nk=\r\n\r\n");
        // Unlike lookup, removal does not stop at the first match: it takes Pass and pass in A and
        // PASS in the second section a, so no shadowed copy of the value stays in the file. B is
        // another section and keeps its own.
        QTest::newRow("remove takes every occurrence")
            << QByteArray("[A]\r\nPass=1\r\nk=2\r\npass=3\r\n[B]\r\nPass=4\r\n[a]\r\nPASS=5\r\n")
            << QStringList{"del|A|Pass"}
            << QByteArray("[A]\r\nk=2\r\n\r\n[B]\r\nPass=4\r\n\r\n[a]\r\n\r\n");
        // Removing must not create what it looks for: no section Nowhere appears.
        QTest::newRow("removing a missing key changes nothing")
            << kExample << QStringList{"del|KorvaneConn|Pass", "del|Nowhere|Pass"} << kExample;
    }
    void write()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, operations);
        QFETCH(QByteArray, written);
        TIniFile ini = TIniFile::parse(input);
        // An unknown operation fails the test inside apply, but QFAIL only returns from there, so
        // the comparison below still runs.
        apply(ini, operations);
        QCOMPARE(ini.serialize(), written);
    }

    // Reading the list: every item present below the count, in index order, whatever the count says.
    void readList_data()
    {
        // The count is a column of its own because it comes from the file in real use and need not
        // agree with the items present. QTest checks the type of each cell, hence the qint64
        // casts.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QStringList>("lines");

        // Index 1 is missing between 0 and 2 and becomes an empty line, so that "c" keeps its
        // place.
        QTest::newRow("index order, a gap an empty line")
            << QByteArray("[AutoChat]\r\nItem2=c\r\nItem0=a\r\n") << qint64(3) << QStringList{"a", "", "c"};
        // The list ends with the highest item found. Filling up to the count would mean some two
        // thousand million empty lines.
        QTest::newRow("huge count, three items")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\n") << qint64(2000000000)
            << QStringList{"a", "b", "c"};
        // Index 0 is a gap before Item1 and is filled; indices 2 to 4 have no item after them and
        // add nothing.
        QTest::newRow("nothing after the highest item present") << QByteArray("[AutoChat]\r\nItem1=b\r\n") << qint64(5)
                                                                << QStringList{"", "b"};
        // With a count of 2 only the indices 0 and 1 are read. Item2 is ignored, and so the
        // missing Item1 leaves no empty line.
        QTest::newRow("items at or beyond the count are not read")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem2=c\r\n") << qint64(2) << QStringList{"a"};
        // Between 0 and 3 the two missing indices give two empty lines. The gap from 3 to
        // 1999999999 is too large to fill, so "z" follows "d" directly.
        QTest::newRow("a gap beyond the limit is closed up")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem3=d\r\nItem1999999999=z\r\n") << qint64(2000000000)
            << QStringList{"a", "", "", "d", "z"};
        // item0 matches in spite of its case and beats the later Item0. Item1 stands only in the
        // shadowed section, so the list has one line.
        QTest::newRow("first section and first occurrence only")
            << QByteArray("[AutoChat]\r\nitem0=a\r\nItem0=dup\r\n[autochat]\r\nItem1=shadow\r\n") << qint64(2)
            << QStringList{"a"};
        // An index is plain decimal digits without leading zero, sign or trailing text, and the
        // line needs an equals sign. A lenient number parser would take Item01 or Item+1 for index
        // 1.
        QTest::newRow("no items by other names")
            << QByteArray("[AutoChat]\r\nItem01=x\r\nItem=x\r\nItems1=x\r\nItem+1=x\r\nItem1x=x\r\nItem1\r\nItem0=a\r\n")
            << qint64(3) << QStringList{"a"};
        QTest::newRow("negative count") << QByteArray("[AutoChat]\r\nItem0=a\r\n") << qint64(-1) << QStringList();
        // Built in code to show that the limit is on gaps, not on items: a long list without holes
        // comes back whole.
        QByteArray many = "[AutoChat]\r\n";
        QStringList manyLines;
        for (int i = 0; i < 150000; ++i) {
            many += "Item" + QByteArray::number(i) + "=line " + QByteArray::number(i) + "\r\n";
            manyLines << QStringLiteral("line %1").arg(i);
        }
        QTest::newRow("150,000 items, none cut") << many << qint64(150000) << manyLines;
    }
    void readList()
    {
        QFETCH(QByteArray, input);
        QFETCH(qint64, count);
        QFETCH(QStringList, lines);
        QCOMPARE(TIniFile::parse(input).readList("AutoChat", "Item", count), lines);
    }

    // Writing the list touches the keys reading sees and nothing else.
    void writeList_data()
    {
        // "previous" is the count the list had before. Together with the new size it bounds which
        // old items may be removed.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("fresh store") << QByteArray() << QStringList{"a", "b"} << qint64(0)
                                     << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\n\r\n");
        // Each item is written over its old line wherever that stands, so item1 stays above Item0
        // and only takes the new spelling. Item2 has no line yet and goes to the end.
        QTest::newRow("replaced where they stand, new ones at the end")
            << QByteArray("[AutoChat]\r\nitem1=b\r\nCount=2\r\nItem0=a\r\n") << QStringList{"x", "y", "z"} << qint64(2)
            << QByteArray("[AutoChat]\r\nItem1=y\r\nCount=2\r\nItem0=x\r\nItem2=z\r\n\r\n");
        // Indices 1 and 2 lie below the old count of 3 and go, but only their first occurrence in
        // the first section. "Item1=dup" remains, and a read with the new count of 1 does not
        // reach it.
        QTest::newRow("shrinking: shadowed section and duplicates stay")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nItem1=dup\r\nItem2=c\r\n[autochat]\r\nItem1=s\r\nItem2=s\r\n")
            << QStringList{"x"} << qint64(3)
            << QByteArray("[AutoChat]\r\nItem0=x\r\nItem1=dup\r\n\r\n[autochat]\r\nItem1=s\r\nItem2=s\r\n\r\n");
        // Item1999999998 is below the old count and was part of the list, so it goes with Item1.
        // Item01 is no list key and stays.
        QTest::newRow("huge previous count: hand-added keys beyond the old count were below it")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nItem1999999998=z\r\nItem01=odd\r\n") << QStringList{"x"}
            << qint64(2000000000) << QByteArray("[AutoChat]\r\nItem0=x\r\nItem01=odd\r\n\r\n");
        // The old count of 2 covers Item0 and Item1 only; Item2 and Item7 were not read before and
        // are not deleted now.
        QTest::newRow("keys at or beyond the previous count stay")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\nItem7=hand\r\n") << QStringList{"x"}
            << qint64(2) << QByteArray("[AutoChat]\r\nItem0=x\r\nItem2=c\r\nItem7=hand\r\n\r\n");
    }
    void writeList()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, lines);
        QFETCH(qint64, previous);
        QFETCH(QByteArray, written);
        TIniFile ini = TIniFile::parse(input);
        ini.writeList("AutoChat", "Item", lines, previous);
        QCOMPARE(ini.serialize(), written);
        // Read back with the new size as count, the lines left standing must not creep into the
        // list.
        QCOMPARE(TIniFile::parse(written).readList("AutoChat", "Item", lines.size()), lines);
    }

    // A file comes back in the encoding it was read in, byte for byte.
    void encodings_data()
    {
        // The encoding travels as an int, which a failed comparison can print as a number.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("value");

        // Chosen to cover the cases: characters the code page has, characters it lacks, and one
        // beyond U+FFFF that needs a surrogate pair in UTF-16.
        const QString wide = QStringLiteral("€ä 日本 \U0001F600");
        const QString text = QStringLiteral("[S]\r\nk=") + wide + QStringLiteral("\r\n\r\n");
        // 80 cannot begin a character in UTF-8, so these bytes are read as the code page. 81 has
        // no character assigned there and becomes U+0081, which can be written back as the same
        // byte.
        QTest::newRow("code page") << QByteArray("[S]\r\nk=\x80\xE4\x81\x9F\xFF\r\n\r\n") << int(TIniFile::Encoding::Ansi)
                                   << QStringLiteral("€ä\u0081Ÿÿ");
        QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBF" + text.toUtf8()) << int(TIniFile::Encoding::Utf8) << wide;
        QTest::newRow("UTF-16 LE") << utf16(text, false) << int(TIniFile::Encoding::Utf16LE) << wide;
        QTest::newRow("UTF-16 BE") << utf16(text, true) << int(TIniFile::Encoding::Utf16BE) << wide;
        // Without a mark the bytes alone must show that this is UTF-8, and writing must not add a
        // mark.
        QTest::newRow("UTF-8 without a mark") << text.toUtf8() << int(TIniFile::Encoding::Utf8Unmarked) << wide;
    }
    void encodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(QString, value);
        TIniFile ini = TIniFile::parse(bytes);
        QCOMPARE(int(ini.encoding()), encoding);
        QCOMPARE(ini.value("S", "k").value_or("<none>"), value);
        // This has to come before setValue, after which the bytes rightly differ from the input.
        QCOMPARE(ini.serialize(), bytes);

        ini.setValue("S", "k2", value);   // a written value keeps the encoding too
        const TIniFile again = TIniFile::parse(ini.serialize());
        QCOMPARE(int(again.encoding()), encoding);
        QCOMPARE(again.value("S", "k2").value_or("<none>"), value);
    }

    // Text the code page cannot hold moves an unmarked file to UTF-8 with its mark instead of "?".
    void outsideCodePage_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written");

        // The whole file changes encoding, not just the new line: the old ä turns from the byte E4
        // into C3 A4.
        QTest::newRow("Cyrillic into a code-page file")
            << QByteArray("[S]\r\nold=\xE4\r\n") << QStringLiteral("Привет")
            << QByteArray("\xEF\xBB\xBF[S]\r\nold=\xC3\xA4\r\nk=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n\r\n");
        // The euro sign, Š and ÿ have the bytes 80, 8A and FF in the code page, so there is no
        // reason to leave it.
        QTest::newRow("code-page characters stay in the code page")
            << QByteArray("[S]\r\nold=\xE4\r\n") << QStringLiteral("€ Š ÿ")
            << QByteArray("[S]\r\nold=\xE4\r\nk=\x80 \x8A \xFF\r\n\r\n");
        // Its code-page bytes C3 BC would read back as UTF-8 "ü": the mark keeps it as it was.
        QTest::newRow("code-page text that reads as UTF-8") << QByteArray() << QStringLiteral("Ã¼")
                                                            << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xC3\x83\xC2\xBC\r\n\r\n");
        // The character fits into UTF-16, so the mark and the byte order stay as they were.
        QTest::newRow("UTF-16 file stays UTF-16") << utf16(QStringLiteral("[S]\r\n"), false) << QStringLiteral("日")
                                                  << utf16(QStringLiteral("[S]\r\nk=日\r\n\r\n"), false);
        // A file of plain ASCII is written as the console's encoding asks: UTF-8 without a mark with
        // "Encoding=UTF-8", the code page otherwise; a file in the code page stays in it.
        QTest::newRow("ASCII file, UTF-8 console")
            << QByteArray("[KorvaneConn]\r\nencoding=utf-8\r\n") << QStringLiteral("Grüße")
            << QByteArray("[KorvaneConn]\r\nencoding=utf-8\r\n\r\n[S]\r\nk=Gr\xC3\xBC\xC3\x9F" "e\r\n\r\n");
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows; "\xDFe" would be one escape too large for a char.
        QTest::newRow("no file yet, no key: code page") << QByteArray() << QStringLiteral("Grüße")
                                                        << QByteArray("[S]\r\nk=Gr\xFC\xDF" "e\r\n\r\n");
        // The byte E4 already commits the file to the code page, and the Encoding key does not
        // convert it: ß is added as DF.
        QTest::newRow("code-page file, UTF-8 console: stays in the code page")
            << QByteArray("[KorvaneConn]\r\nEncoding=UTF-8\r\nold=\xE4\r\n") << QStringLiteral("ß")
            << QByteArray("[KorvaneConn]\r\nEncoding=UTF-8\r\nold=\xE4\r\n\r\n[S]\r\nk=\xDF\r\n\r\n");
    }
    void outsideCodePage()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        TIniFile ini = TIniFile::parse(input);
        ini.setValue("S", "k", value);
        QCOMPARE(ini.serialize(), written);
        // Whatever encoding the file ended up in, a fresh parse has to give back the same text.
        QCOMPARE(TIniFile::parse(written).value("S", "k").value_or("<none>"), value);
    }

    // Every byte of the code page decodes to its own character and encodes back to itself.
    void codePageTable()
    {
        // All 256 values, zero included; appending single chars keeps the zero that a C string
        // would end at.
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        const QString decoded = cp1252::decode(all);
        // One character for each byte, so positions in the decoded text equal byte values and the
        // checks below can index by byte.
        QCOMPARE(decoded.size(), 256);
        QCOMPARE(decoded.at(0x80), QChar(0x20AC));
        // 8D has no character assigned in the code page. It maps to the control character of the
        // same number, because a replacement character could not be turned back into its byte.
        QCOMPARE(decoded.at(0x8D), QChar(0x008D));
        QCOMPARE(decoded.at(0x99), QChar(0x2122));
        QCOMPARE(decoded.at(0x9F), QChar(0x0178));
        // From A0 on, code page and Unicode number agree.
        QCOMPARE(decoded.at(0xA0), QChar(0x00A0));
        QVERIFY(cp1252::canEncode(decoded));
        QCOMPARE(cp1252::encode(decoded), all);
        // The converse: a character outside the table must be reported, or setValue's move to
        // UTF-8 would have nothing to go by.
        QVERIFY(!cp1252::canEncode(QStringLiteral("\u0100")));
    }
};

// Runs with a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
