// Text to bytes and back, in ASCII and in UTF-8, however the network cuts the received bytes.
#include "console/TextCodec.h"

#include <QTest>

namespace {

// The decoder is taken by reference and keeps its state from piece to piece and from call to call.
// finish() is not called, so a sequence still incomplete at the end is missing from the text. The
// size is passed along, which lets NUL bytes through.
QString decodeInPieces(textcodec::Decoder &decoder, const QList<QByteArray> &pieces)
{
    QString text;
    for (const QByteArray &piece : pieces)
        text += decoder.decode(std::string_view(piece.constData(), size_t(piece.size())));
    return text;
}

// Writes each UTF-16 unit in hex, so a failed comparison shows controls, surrogates and
// replacements that would otherwise look alike or be invisible: "a€" becomes "61 20ac".
QString units(const QString &text)
{
    QStringList out;
    for (const QChar c : text)
        out << QString::number(c.unicode(), 16);
    return out.join(u' ');
}

const QString kBad(QChar(0xFFFD));

} // namespace

class TestTextCodec : public QObject
{
    Q_OBJECT
private slots:
    void utf8Decoding_data();
    void utf8Decoding();
    void unfinishedSequenceWaits();
    void endOfStream_data();
    void endOfStream();
    void asciiStaysAsItWas();
    void encodingNamed_data();
    void encodingNamed();
    void utf8Wire_data();
    void utf8Wire();
};

void TestTextCodec::utf8Decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // The length of 12 is given because the text contains a NUL, at which a plain literal would
    // end.
    QTest::newRow("ASCII, line ends and NUL as they are") << QByteArray("INFO: ok\r\n\0x", 12) << QString::fromUtf16(u"INFO: ok\r\n\0x", 12);
    QTest::newRow("the prompt") << QByteArray("Enter password:") << "Enter password:";
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows; unsplit, it would read \x9Fe.
    QTest::newRow("two bytes") << QByteArray("Server CHAT: Gr\xC3\xBC\xC3\x9F" "e") << QStringLiteral("Server CHAT: Grüße");
    QTest::newRow("three bytes") << QByteArray("5 \xE2\x82\xAC") << QStringLiteral("5 €");
    QTest::newRow("four bytes") << QByteArray("a\xF0\x9F\x98\x80" "b") << QStringLiteral("a\U0001F600b");
    QTest::newRow("highest") << QByteArray("\xF4\x8F\xBF\xBF") << QStringLiteral("\U0010FFFF");
    QTest::newRow("stray continuation") << QByteArray("a\x80" "b") << "a" + kBad + "b";
    QTest::newRow("bytes that never occur") << QByteArray("\xC0\xC1\xF5\xFE\xFF") << kBad.repeated(5);
    QTest::newRow("Latin-1 umlaut") << QByteArray("J\xF6rg") << "J" + kBad + "rg";
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << kBad.repeated(2);
    // After E0 the byte 80 is not allowed, so E0 is replaced alone and the two continuation bytes
    // are then strays: three replacements. The surrogate and the value beyond U+10FFFF work out
    // the same way, one replacement per byte.
    QTest::newRow("overlong in three") << QByteArray("\xE0\x80\xAF") << kBad.repeated(3);
    QTest::newRow("overlong in four") << QByteArray("\xF0\x80\x80\xAF") << kBad.repeated(4);
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << kBad.repeated(3);
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << kBad.repeated(4);
    // The byte that cuts a sequence short is itself kept: a line end or marker is never swallowed.
    QTest::newRow("cut short by ASCII") << QByteArray("\xE2\x82" "AB") << kBad + "AB";
    QTest::newRow("cut short by a line end") << QByteArray("x\xC3\r\n") << "x" + kBad + "\r\n";
    // F0 9F is a valid beginning, so the two bytes together give a single replacement, and the
    // sequence that interrupts them is decoded normally.
    QTest::newRow("cut short by a new sequence") << QByteArray("\xF0\x9F\xC3\xBC") << kBad + QStringLiteral("ü");
}

// Whole, cut once at every place, and byte by byte: always the same text.
void TestTextCodec::utf8Decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    textcodec::Decoder whole(textcodec::Encoding::Utf8);
    QCOMPARE(units(decodeInPieces(whole, {bytes})), units(expected));
    QVERIFY(!whole.pending());
    // Starts at 1 and stops before the size so that neither piece is empty; four bytes are cut at
    // 1, 2 and 3. Each cut gets a decoder of its own, so nothing carries over.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        textcodec::Decoder decoder(textcodec::Encoding::Utf8);
        QCOMPARE(units(decodeInPieces(decoder, {bytes.left(cut), bytes.mid(cut)})), units(expected));
    }
    QList<QByteArray> single;
    for (const char c : bytes)
        single << QByteArray(1, c);
    textcodec::Decoder decoder(textcodec::Encoding::Utf8);
    QCOMPARE(units(decodeInPieces(decoder, single)), units(expected));
}

void TestTextCodec::unfinishedSequenceWaits()
{
    textcodec::Decoder decoder(textcodec::Encoding::Utf8);
    // The complete characters come out at once; only the two bytes of the unfinished one are held
    // back, until 98 and 80 complete it in later calls.
    QCOMPARE(decodeInPieces(decoder, {"ab\xF0\x9F"}), QStringLiteral("ab"));
    QVERIFY(decoder.pending());
    QCOMPARE(decodeInPieces(decoder, {"\x98"}), QString());
    QCOMPARE(decodeInPieces(decoder, {"\x80"}), QStringLiteral("\U0001F600"));
    QVERIFY(!decoder.pending());

    // A new connection does not finish what the old one left.
    QCOMPARE(decodeInPieces(decoder, {"\xC3"}), QString());
    decoder.reset();
    QVERIFY(!decoder.pending());
    // reset() drops the held C3 without a replacement. The only one seen here is for BC, which is
    // now a continuation byte with nothing before it.
    QCOMPARE(decodeInPieces(decoder, {"\xBCx"}), kBad + "x");
}

void TestTextCodec::endOfStream_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("atEnd");

    const int utf8 = int(textcodec::Encoding::Utf8);
    QTest::newRow("two-byte character cut after its first byte") << utf8 << QByteArray("Gr\xC3") << kBad;
    // However many bytes are waiting, the end of the stream turns them into one replacement, not
    // one per byte.
    QTest::newRow("four-byte character cut after three") << utf8 << QByteArray("\xF0\x9F\x98") << kBad;
    QTest::newRow("complete text") << utf8 << QByteArray("Gr\xC3\xBC\xC3\x9F" "e") << QString();
    // The replacement for FF was already given out by decode, so finish() must not add another.
    QTest::newRow("ill-formed byte already shown") << utf8 << QByteArray("a\xFF") << QString();
    QTest::newRow("ASCII holds nothing back") << int(textcodec::Encoding::Ascii) << QByteArray("Gr\xC3") << QString();
}

void TestTextCodec::endOfStream()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, atEnd);
    textcodec::Decoder decoder{textcodec::Encoding(encoding)};
    // The text is ignored here; the call only brings the decoder into the state that finish() is
    // tested on.
    decodeInPieces(decoder, {bytes});
    QCOMPARE(decoder.finish(), atEnd);
    QVERIFY(!decoder.pending());
    // The next stream starts clean: a continuation byte now is a fault of its own.
    QCOMPARE(decodeInPieces(decoder, {"\x80" "ok"}), kBad + "ok");
}

void TestTextCodec::asciiStaysAsItWas()
{
    // One character per byte, each byte above 127 a replacement, nothing held between receives.
    textcodec::Decoder decoder;
    QCOMPARE(decodeInPieces(decoder, {"Gr\xC3", "\xBC" "e"}), "Gr" + kBad + kBad + "e");
    QVERIFY(!decoder.pending());
}

void TestTextCodec::encodingNamed_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("UTF-8") << "UTF-8" << true;
    QTest::newRow("lower case") << "utf-8" << true;
    // A missing value, like an unknown name, does not select UTF-8.
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("other") << "Latin-1" << false;
}

void TestTextCodec::encodingNamed()
{
    QFETCH(QString, value);
    QFETCH(bool, utf8);
    QCOMPARE(textcodec::encodingNamed(value) == textcodec::Encoding::Utf8, utf8);
}

void TestTextCodec::utf8Wire_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("peer");
    QTest::addColumn<QByteArray>("expected");
    // Without the peer flag one more LF follows the text, whatever line end it already has. With
    // the flag set, as in the next row, nothing is added.
    QTest::newRow("chat line, extra LF") << QStringLiteral("say 'Grüße ' \r\n") << false
                                         << QByteArray("say 'Gr\xC3\xBC\xC3\x9F" "e ' \r\n\n");
    QTest::newRow("after telnet, CR as it is") << QStringLiteral("Grüße\r\n") << true
                                               << QByteArray("Gr\xC3\xBC\xC3\x9F" "e\r\n");
    QTest::newRow("three and four bytes") << QStringLiteral("€\U0001F600") << true
                                          << QByteArray("\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A surrogate without its partner has no UTF-8 form, and each one goes out as "?".
    QTest::newRow("unpaired surrogates") << QString(QChar(0xD800)) + u'x' + QChar(0xDC00) << true << QByteArray("?x?");
    QTest::newRow("NUL and DEL as they are") << QString::fromUtf16(u"\0\x7f", 2) << true << QByteArray("\0\x7f", 2);
}

// What goes out as UTF-8 comes back as the same text.
void TestTextCodec::utf8Wire()
{
    QFETCH(QString, text);
    QFETCH(bool, peer);
    QFETCH(QByteArray, expected);
    const std::string wire = textcodec::wireBytes(text, peer, textcodec::Encoding::Utf8);
    // Compared in hex so that NUL, DEL and the extra LF are visible when the test fails.
    QCOMPARE(QByteArray::fromStdString(wire).toHex(' '), expected.toHex(' '));
    // The way back is checked only where it can match: without the peer flag the added LF would
    // come back too, and an unpaired surrogate has already become "?".
    if (peer && !text.contains(QChar(0xD800))) {
        textcodec::Decoder decoder(textcodec::Encoding::Utf8);
        QCOMPARE(decoder.decode(wire), text);
    }
}

QTEST_APPLESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
