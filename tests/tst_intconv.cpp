/*
 * Checks three conversions: text to int, minutes to milliseconds, and int to port number. Qt Test
 * runs a slot once per row of its _data partner, and QFETCH picks the row's values by column name.
 * Refused input has to raise KError with an exact German message, while tryStrToInt reports the
 * same refusal as an empty optional. The rows sit mainly on the edges of the accepted ranges.
 */
#include "common/IntConv.h"
#include "common/KError.h"

#include <QTest>

class TestIntConv : public QObject
{
    Q_OBJECT
private slots:
    void conversion_data();
    void conversion();
    void intervals_data();
    void intervals();
    void port_data();
    void port();
};

void TestIntConv::conversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "30004" << true << 30004;
    QTest::newRow("leading blanks") << "   42" << true << 42;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("minus") << "-1" << true << -1;
    QTest::newRow("blank then sign") << "  -15" << true << -15;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    // The literal 2147483648 does not fit an int, so the smallest int is spelled as -2147483647 -
    // 1.
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x10" << true << 16;
    QTest::newRow("X hex") << "Xff" << true << 255;
    QTest::newRow("0x hex") << "0x7FFFFFFF" << true << 2147483647;
    QTest::newRow("0X hex") << "0XaB" << true << 171;
    // Hex is taken as a 32-bit pattern: $80000000 is accepted and becomes the smallest int,
    // although the same number in decimal, 2147483648, is refused below.
    QTest::newRow("hex wraps negative") << "$80000000" << true << int(-2147483647 - 1);
    QTest::newRow("hex all ones") << "$FFFFFFFF" << true << -1;
    QTest::newRow("negative hex") << "-$10" << true << -16;

    // In the refused rows the value column is a filler that conversion() does not compare.
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("trailing blank") << "42 " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("digits then letter") << "12a" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    QTest::newRow("above int max") << "2147483648" << false << 0;
    QTest::newRow("below int min") << "-2147483649" << false << 0;
    QTest::newRow("huge") << "99999999999999999999" << false << 0;
    QTest::newRow("hex prefix only") << "$" << false << 0;
    QTest::newRow("0x only") << "0x" << false << 0;
    QTest::newRow("nine hex digits") << "$123456789" << false << 0;
    QTest::newRow("bad hex digit") << "$1G" << false << 0;
    QTest::newRow("tab before digits") << "\t5" << false << 0;
    // U+0661 is a decimal digit to Unicode and to QChar::isDigit, yet it must be refused here.
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0661") << false << 0;
}

void TestIntConv::conversion()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const auto parsed = tryStrToInt(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, value);
        QCOMPARE(strToInt(text), value);
        return;
    }
    try {
        strToInt(text);
        QFAIL("no error raised");
    } catch (const KError &e) {
        QCOMPARE(e.message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    }
}

void TestIntConv::intervals_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<uint>("milliseconds");

    QTest::newRow("zero") << 0 << QString() << 0u;
    QTest::newRow("ten") << 10 << QString() << 600000u;
    QTest::newRow("three hours") << 180 << QString() << 10800000u;
    // 35791 * 60000 = 2147460000 still fits below 2147483647; one minute more gives 2147520000 and
    // does not.
    QTest::newRow("largest") << 35791 << QString() << 2147460000u;
    QTest::newRow("one more overflows") << 35792 << "Integerüberlauf" << 0u;
    // 3000000 * 1000 is already 3000000000, past int max, whereas 3000000 * 60 would still fit.
    QTest::newRow("first step overflows") << 3000000 << "Integerüberlauf" << 0u;
    QTest::newRow("negative") << -1 << "Fehler bei Bereichsprüfung" << 0u;
    // This input is both negative and too large, so the row fixes which message wins: overflow
    // before range.
    QTest::newRow("very negative overflows first") << -3000000 << "Integerüberlauf" << 0u;
}

void TestIntConv::intervals()
{
    QFETCH(int, minutes);
    QFETCH(QString, error);
    QFETCH(uint, milliseconds);
    try {
        const uint32_t ms = intervalMilliseconds(minutes);
        // Getting here means nothing was thrown, so a row that names an error fails.
        QVERIFY2(error.isEmpty(), "expected an error");
        QCOMPARE(ms, milliseconds);
    } catch (const KError &e) {
        QCOMPARE(e.message(), error);
    }
}

void TestIntConv::port_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("65535") << 65535 << true;
    QTest::newRow("65536") << 65536 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestIntConv::port()
{
    QFETCH(int, value);
    QFETCH(bool, valid);
    try {
        // A value cut to 16 bits would show up here: 65536 would come back as 0.
        QCOMPARE(int(checkedPort(value)), value);
        QVERIFY(valid);
    } catch (const KError &e) {
        QVERIFY(!valid);
        QCOMPARE(e.message(), QStringLiteral("Fehler bei Bereichsprüfung"));
    }
}

QTEST_GUILESS_MAIN(TestIntConv)
#include "tst_intconv.moc"
