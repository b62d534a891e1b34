/*
 * Checks the text rules that turn a template and some selected text into a single console command,
 * without a window or an event loop. Each table row gives the input and the expected result, a
 * null result meaning that the template is not offered; the slot of the same name makes the call,
 * compares presence first and only then the text. Filling from a selection and filling from a
 * table row's named values are held to the same cleaning rules, and any command that comes back
 * must be free of control characters and line separators.
 */
#include "templates/Template.h"

#include <QTest>

using templates::Template;

// Lets std::optional<QString> serve as a test data column. It has to stand at global scope and
// before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kPara(QChar(0x2029));   // what a memo's selection holds between two lines

// The control category covers the C0 range, DEL and the C1 range, and with it CR, LF and U+0085.
// The line and paragraph separators belong to other categories and are therefore named separately.
bool holdsControl(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            return true;
    return false;
}

} // namespace

class TestTemplates : public QObject
{
    Q_OBJECT
private slots:
    void fill_data();
    void fill();
    void parseItem_data();
    void parseItem();
    void itemsKeepTheirOrderAndCountTheBadOnes();
    void fillValues_data();
    void fillValues();
};

void TestTemplates::fill_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("expected");   // null: the template is not offered

    // The two leading blanks are there on purpose: {line} is inserted untrimmed, which the row
    // "the whole line" shows by its three blanks after "ban 12".
    const QString row = QStringLiteral("  12  Bob   online");
    const std::optional<QString> none;
    const QString tenThousand(10000, u'a');
    QTest::newRow("an id") << "kick {sel}" << "12" << row << std::optional<QString>("kick 12");
    QTest::newRow("blanks trimmed") << "kick {sel}" << "  Bob  " << row << std::optional<QString>("kick Bob");
    // Only the ESC character itself goes. The rest of the sequence, "[1m", is printable text and
    // stays.
    QTest::newRow("tab and escape sequence removed")
        << "kick {sel}" << QStringLiteral("\tB\x1b[1mob\x7f") << row << std::optional<QString>("kick B[1mob");
    QTest::newRow("NUL and C1 controls removed")
        << "kick {sel}" << QStringLiteral("B") + QChar(0) + QStringLiteral("o") + QChar(0x9b) + QStringLiteral("b")
        << row << std::optional<QString>("kick Bob");
    QTest::newRow("two memo lines: the first") << "kick {sel}" << "Bob" + kPara + "saveandexit" << row
                                               << std::optional<QString>("kick Bob");
    QTest::newRow("CR LF: the first line") << "kick {sel}" << "Bob\r\nsaveandexit" << row << std::optional<QString>("kick Bob");
    QTest::newRow("lone LF") << "kick {sel}" << "Bob\nsaveandexit" << row << std::optional<QString>("kick Bob");
    QTest::newRow("lone CR") << "kick {sel}" << "Bob\rsaveandexit" << row << std::optional<QString>("kick Bob");
    QTest::newRow("next line") << "kick {sel}" << QStringLiteral("Bob") + QChar(0x85) + QStringLiteral("saveandexit") << row
                               << std::optional<QString>("kick Bob");
    QTest::newRow("wrapped break") << "kick {sel}" << QStringLiteral("Bob") + QChar(0x2028) + QStringLiteral("x") << row
                                   << std::optional<QString>("kick Bob");
    // The first line holds nothing but blanks and is passed over, so the line that counts is the
    // first one with text in it, trimmed afterwards.
    QTest::newRow("starts at the end of the line before") << "kick {sel}" << "  " + kPara + " Bob" + kPara << row
                                                          << std::optional<QString>("kick Bob");
    QTest::newRow("quotes stay as they are") << "say 'to {sel}: read the rules'" << "O'Brien \"the\" 2nd" << row
                                             << std::optional<QString>("say 'to O'Brien \"the\" 2nd: read the rules'");
    QTest::newRow("10,000 characters: the first 256")
        << "kick {sel}" << tenThousand << row << std::optional<QString>("kick " + QString(256, u'a'));
    // The first 256 characters are 255 letters and a blank. Trimming has to happen after the cut
    // as well, or the command would end in that blank.
    QTest::newRow("cut before a blank: trimmed again")
        << "kick {sel}" << QString(255, u'a') + " b" + tenThousand << row << std::optional<QString>("kick " + QString(255, u'a'));
    // The emoji takes two UTF-16 units, the 256th and the 257th. A cut at 256 would leave half of
    // it behind, so the result stops at 255.
    QTest::newRow("cut inside a surrogate pair: the pair goes whole")
        << "kick {sel}" << QString(255, u'a') + QStringLiteral("\U0001F600") + "b" << row
        << std::optional<QString>("kick " + QString(255, u'a'));
    // If the limit were applied first, the 300 controls would use it up and "Bob" would be lost.
    QTest::newRow("counted after the controls go")
        << "kick {sel}" << QString(300, u'\x01') + "Bob" << row << std::optional<QString>("kick Bob");
    QTest::newRow("empty") << "kick {sel}" << "" << row << none;
    QTest::newRow("blanks only") << "kick {sel}" << "   " << row << none;
    QTest::newRow("line breaks only") << "kick {sel}" << "\r\n" + kPara + "\n" << row << none;
    QTest::newRow("controls and blanks only") << "kick {sel}" << QStringLiteral("\x01 \t\x1b ") << row << none;
    // A selection is required even though the command has no placeholder to put it in.
    QTest::newRow("no placeholder: needs a selection all the same") << "plys" << "   " << row << none;
    QTest::newRow("no placeholder") << "plys" << "Bob" << row << std::optional<QString>("plys");
    QTest::newRow("the whole line") << "ban {sel} {line}" << "12" << row << std::optional<QString>("ban 12   12  Bob   online");
    // Unlike in the selection, a line break in {line} does not end the text; it is merely removed,
    // so "c" and "d" survive.
    QTest::newRow("the line's controls removed") << "note {line}" << "x" << "a\tb\rc\nd\x1b" << std::optional<QString>("note abcd");
    QTest::newRow("a long line whole") << "note {line}" << "x" << tenThousand << std::optional<QString>("note " + tenThousand);
    // The limit of 256 is for the selection alone. A filled {line} is bounded only by the size of
    // a console line, 32767 characters.
    QTest::newRow("a huge line cut at the console line's size")
        << "{line}" << "x" << QString(40000, u'b') << std::optional<QString>(QString(32767, u'b'));
    // Inserted text is not searched for placeholders again. Replacing one placeholder after the
    // other over the whole string would expand the {line} that came from the selection.
    QTest::newRow("placeholders in the selection stay as they are")
        << "kick {sel} {line}" << "{line}{sel}" << "L" << std::optional<QString>("kick {line}{sel} L");
    QTest::newRow("each placeholder as often as it stands") << "{sel}/{sel}" << "7" << row << std::optional<QString>("7/7");
    // Here the placeholders are case-sensitive and need their closing brace, whereas the column
    // names of fillValues match in any case.
    QTest::newRow("braces of other kinds stay") << "say {Sel} {sel" << "7" << row << std::optional<QString>("say {Sel} {sel");
    // The break is removed and the text behind it joined on, so the result is still one line and
    // one command.
    QTest::newRow("the template's own controls removed")
        << "kick {sel}\r\nsaveandexit" << "Bob" << row << std::optional<QString>("kick Bobsaveandexit");
    // The selection is fine, but the filled command comes out empty, and an empty command is not
    // offered.
    QTest::newRow("nothing but the line, and it is empty") << "{line}" << "x" << "\t\t" << none;
}

void TestTemplates::fill()
{
    QFETCH(QString, command);
    QFETCH(QString, selection);
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, expected);

    const std::optional<QString> filled = templates::fill(command, selection, line);
    // Presence is compared before the value, since dereferencing an empty optional is undefined.
    // Rows that expect null end at the return below.
    QCOMPARE(filled.has_value(), expected.has_value());
    if (!filled)
        return;
    QCOMPARE(*filled, *expected);
    QVERIFY2(!holdsControl(*filled), qPrintable(*filled));
}

void TestTemplates::parseItem_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ask");

    QTest::newRow("plain") << "kick|kick {sel}" << true << "kick" << "kick {sel}" << false;
    QTest::newRow("asks first") << "!ban|ban {sel}" << true << "ban" << "ban {sel}" << true;
    // Blanks are trimmed around the "!", the label and the command, so this parses to the same
    // template as the row above.
    QTest::newRow("blanks around the parts") << " ! ban  | ban {sel} " << true << "ban" << "ban {sel}" << true;
    // The first bar divides; later ones belong to the command.
    QTest::newRow("a bar in the command") << "pm|say '{sel} | hi'" << true << "pm" << "say '{sel} | hi'" << false;
    QTest::newRow("a ! inside the label") << "kick!|kick {sel}" << true << "kick!" << "kick {sel}" << false;
    QTest::newRow("no bar") << "kick {sel}" << false << "" << "" << false;
    QTest::newRow("no label") << "|kick {sel}" << false << "" << "" << false;
    // The "!" is taken off before the label is checked, and what is left is empty.
    QTest::newRow("only the !") << "!|kick {sel}" << false << "" << "" << false;
    QTest::newRow("no command") << "kick| " << false << "" << "" << false;
    QTest::newRow("empty") << "" << false << "" << "" << false;
}

void TestTemplates::parseItem()
{
    QFETCH(QString, item);
    QFETCH(bool, valid);
    QFETCH(QString, label);
    QFETCH(QString, command);
    QFETCH(bool, ask);

    const std::optional<Template> t = templates::parseItem(item);
    QCOMPARE(t.has_value(), valid);
    if (!t)
        return;
    QCOMPARE(t->label, label);
    QCOMPARE(t->command, command);
    QCOMPARE(t->ask, ask);
    // Stored again, it reads back the same.
    QCOMPARE(templates::parseItem(templates::itemText(*t)), t);
}

void TestTemplates::itemsKeepTheirOrderAndCountTheBadOnes()
{
    // Starts at a value no count can have, so a call that fails to write it is noticed.
    qsizetype skipped = -1;
    const QList<Template> list = templates::parseItems({"b|two", "nothing", "!a|one", "|x"}, &skipped);
    // "nothing" has no bar and "|x" has no label. The two good items keep the order in which they
    // were given.
    QCOMPARE(skipped, 2);
    QCOMPARE(list, (QList<Template>{{"b", "two", false}, {"a", "one", true}}));
}

// A row of a table (a player) fills its columns by name, each value under the rules of {sel}.
void TestTemplates::fillValues_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");   // the row's name column
    QTest::addColumn<std::optional<QString>>("expected");
    const std::optional<QString> none;
    QTest::newRow("id") << "kick {id}" << "Bob" << std::optional<QString>("kick 12");
    QTest::newRow("{sel} is the id") << "kick {sel}" << "Bob" << std::optional<QString>("kick 12");
    // Column names are matched without regard to case: {Name} finds the column "name".
    QTest::newRow("name and a column, any case") << "pm {Name} 'on {playfield}'" << "Anna Lena"
                                                 << std::optional<QString>("pm Anna Lena 'on Korvane Prime'");
    QTest::newRow("{line} is the row") << "say 'seen: {line}'" << "Bob" << std::optional<QString>("say 'seen: 12  Bob  Korvane Prime'");
    QTest::newRow("unknown braces stay") << "kick {id} {reason}" << "Bob" << std::optional<QString>("kick 12 {reason}");
    QTest::newRow("a name with a line break: its first line")
        << "kick {name}" << "Bob\r\nsaveandexit" << std::optional<QString>("kick Bob");
    QTest::newRow("control characters removed")
        << "kick {name}" << QStringLiteral("B\x1b[1mob\x7f") << std::optional<QString>("kick B[1mob");
    QTest::newRow("an empty value: not offered") << "kick {name}" << "  " << none;
    // Only a value that the command names has to be non-empty; the blank name does not matter to
    // {id}.
    QTest::newRow("an empty value not named: offered") << "kick {id}" << "" << std::optional<QString>("kick 12");
    // The limit is per value and is taken from the library's constant, so this row follows if the
    // constant changes.
    QTest::newRow("the most of a value") << "kick {name}" << QString(1000, u'x')
                                         << std::optional<QString>("kick " + QString(templates::kSelectionMax, u'x'));
}

void TestTemplates::fillValues()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, expected);
    // The id and playfield are the same in every row and only the name varies. The row text is
    // passed separately and is not built from these values, so {line} always gives "12  Bob
    // Korvane Prime".
    const QList<QPair<QString, QString>> values{{"id", "12"}, {"name", name}, {"playfield", "Korvane Prime"}};
    const std::optional<QString> filled = templates::fillValues(command, values, QStringLiteral("12  Bob  Korvane Prime"));
    QCOMPARE(filled.has_value(), expected.has_value());
    if (!filled)
        return;
    QCOMPARE(*filled, *expected);
    QVERIFY2(!holdsControl(*filled), qPrintable(*filled));
}

// Only strings are handled here, so no application object is created.
QTEST_APPLESS_MAIN(TestTemplates)
#include "tst_templates.moc"
