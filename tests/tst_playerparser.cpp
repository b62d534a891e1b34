// The player list read from replies as consoles send them: cut into packets anywhere, mixed with chat
// and other lines, empty, with names of several words and letters beyond ASCII, and replies that
// cannot be read, which must never pass for a list.
#include "console/LineAssembler.h"
#include "players/PlayerParser.h"

#include <QElapsedTimer>
#include <QTest>

using players::Change;
using players::Parser;
using players::Player;

namespace {

using Players = QList<Player>;
using Changes = QList<Change>;

// Everything a reply gave, as the page object would take it.
struct Seen
{
    // Lists are kept in order of arrival. An engaged but empty r.list still adds an entry, which
    // is how an empty server (one empty list) differs from a reply that gave no list at all.
    QList<Players> lists;
    Changes changes;
    int unreadable = 0;
    QList<Parser::Role> roles;

    // The three checks are independent, not else-if, so a result carrying more than one outcome is
    // recorded in full.
    void take(const Parser::Result &r)
    {
        if (r.list)
            lists << *r.list;
        if (r.change)
            changes << *r.change;
        if (r.unreadable)
            ++unreadable;
    }
};

// Holds references, so the parser and the Seen must outlive it. It feeds each assembled line to
// the parser and records the result at once, which keeps lists and changes in line order.
struct Feeder : LineAssembler::Sink
{
    Parser &parser;
    Seen &seen;
    Feeder(Parser &p, Seen &s) : parser(p), seen(s) {}
    void line(QStringView line) override
    {
        const Parser::Result r = parser.feed(line);
        seen.roles << r.role;
        seen.take(r);
    }
    void passwordPrompt() override {}
};

// The packets through the page's own line assembly, then the reply's time runs out.
Seen run(Parser &parser, const QStringList &packets)
{
    Seen seen;
    Feeder feeder(parser, seen);
    LineAssembler lines;
    for (const QString &packet : packets)
        lines.feed(packet, feeder);
    // Must come before finish(): a line the assembler still hands out here has to reach the parser
    // while the reply is open.
    lines.flush(feeder);
    // Stands for the timeout. A reply still short of its count is reported unreadable here, and a
    // list without a count that no further line has ended is given here. The result belongs to no
    // line, so it is taken separately and adds no role.
    seen.take(parser.finish());
    return seen;
}

// Empty settings leave the bundled patterns in place, so the tests using this parser also check
// those patterns.
Parser defaultParser()
{
    const players::Loaded loaded = players::load({});
    return Parser(loaded.patterns);
}

const QString kHeader = QStringLiteral(" Id     Name         Faction       Playfield       Ping\r\n");

// Two spaces stand between columns even where a value fills its width, as "Free Traders" does with
// exactly 12 characters. Values themselves contain single spaces. leftJustified() pads but does
// not cut, so a longer name shifts the rest of the row to the right.
QString row(int id, const QString &name, const QString &faction, const QString &field, int ping)
{
    // The multi-argument arg() replaces the markers in one pass, so a percent sign with a digit
    // inside a value would not be taken for a later marker.
    return QStringLiteral(" %1  %2  %3  %4  %5\r\n")
        .arg(QString::number(id).leftJustified(5), name.leftJustified(11), faction.leftJustified(12),
             field.leftJustified(14), QString::number(ping).rightJustified(4));
}

// The values must stand in the order of the patterns' columns, without id and name, which have
// fields of their own.
Player player(const QString &id, const QString &name, const QStringList &values)
{
    return Player{id, name, values};
}

// Expected players hold the bare text: row() pads the ping to "  34", and the parser has to give
// back "34".
const Player kRokas = player("10013", "Rokas", {"Free Traders", "Korvane Prime", "34"});
const Player kMira = player("10057", "Mira V", {"Free Traders", "Korvane Prime", "58"});
const Player kJorg = player("10102", "Jörg Ærø 東", {"Red Comet", "Tessar", "121"});

} // namespace

// The data-driven tests build a fresh parser for each data row, so no half-read reply carries over
// from one case to the next. Text goes through run(), and the Seen it returns is compared with the
// expected columns.
class TestPlayerParser : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void joinAndLeaveLines_data();
    void joinAndLeaveLines();
    void ownPatterns_data();
    void ownPatterns();
    void patternsThatCannotBeUsed_data();
    void patternsThatCannotBeUsed();
    void runawayPatternGivesUp();
};

void TestPlayerParser::replies_data()
{
    QTest::addColumn<QStringList>("packets");
    // The outer list has one entry per reply that could be read, the inner one holds its players:
    // {{a, b}} is one reply with two players, {{a}, {b}} is two replies with one each.
    QTest::addColumn<QList<Players>>("lists");
    QTest::addColumn<int>("unreadable");

    const QString three = QStringLiteral("Players online: 3\r\n") + kHeader + row(10013, "Rokas", "Free Traders", "Korvane Prime", 34)
                          + row(10057, "Mira V", "Free Traders", "Korvane Prime", 58)
                          + row(10102, "Jörg Ærø 東", "Red Comet", "Tessar", 121);
    QTest::newRow("whole, in one packet") << QStringList{three} << QList<Players>{{kRokas, kMira, kJorg}} << 0;
    {
        // Cut inside the count line, the header, a row and a multi-byte name's neighbours.
        QStringList cut;
        // The third packet, for example, holds ": 3", the line end and " I", so it closes the
        // count line and starts the header. mid() gives a shorter last packet when fewer than 7
        // characters remain.
        for (qsizetype at = 0; at < three.size(); at += 7)
            cut << three.mid(at, 7);
        QTest::newRow("cut into 7-character packets") << cut << QList<Players>{{kRokas, kMira, kJorg}} << 0;
    }
    // With a count of 2, lines that are no rows are passed over until both rows have come. Without
    // a count such a line ends the list, as ownPatterns() shows.
    QTest::newRow("chat and other output between the rows")
        << QStringList{QStringLiteral("Players online: 2\r\n") + kHeader,
                       QStringLiteral("Global CHAT: Rokas: gg\r\n[00:01:02.003] Autosave: 3 of 12 playfields written\r\n"),
                       row(10013, "Rokas", "Free Traders", "Korvane Prime", 34) + QStringLiteral("Rokas CHAT: brb\r\n"),
                       row(10057, "Mira V", "Free Traders", "Korvane Prime", 58)}
        << QList<Players>{{kRokas, kMira}} << 0;
    // Nobody online is an answer: one empty list is expected, not the absence of a list.
    QTest::newRow("empty server") << QStringList{QStringLiteral("Players online: 0\r\n")} << QList<Players>{Players{}} << 0;
    // The late header must neither spoil the finished reply nor count as an unreadable one.
    QTest::newRow("empty server, a header after it")
        << QStringList{QStringLiteral("Players online: 0\r\n") + kHeader} << QList<Players>{Players{}} << 0;
    // The first reply has its one row before the second count line comes, so both are given and
    // nothing is unreadable.
    QTest::newRow("two replies, the second replaces the first")
        << QStringList{QStringLiteral("Players online: 1\r\n") + kHeader + row(10013, "Rokas", "Free Traders", "Korvane Prime", 34),
                       QStringLiteral("Players online: 1\r\n") + kHeader + row(10057, "Mira V", "Free Traders", "Korvane Prime", 58)}
        << QList<Players>{{kRokas}, {kMira}} << 0;
    // Unreadable: the list stays as it was (no list given), once per reply.
    QTest::newRow("rows in another layout")
        << QStringList{QStringLiteral("Players online: 2\r\nId;Name\r\n10013;Rokas\r\n10057;Mira V\r\n")}
        << QList<Players>{} << 1;
    // One row of three arrives. The partial list must not be given, as it would make two players
    // seem to have left.
    QTest::newRow("fewer rows than the count")
        << QStringList{QStringLiteral("Players online: 3\r\n") + kHeader + row(10013, "Rokas", "Free Traders", "Korvane Prime", 34)}
        << QList<Players>{} << 1;
    // One row is still owed when the second count line comes. The first reply counts as unreadable
    // and Rokas must not slip into the second list.
    QTest::newRow("next reply begins before the rows were all there")
        << QStringList{QStringLiteral("Players online: 2\r\n") + kHeader + row(10013, "Rokas", "Free Traders", "Korvane Prime", 34),
                       QStringLiteral("Players online: 1\r\n") + kHeader + row(10057, "Mira V", "Free Traders", "Korvane Prime", 58)}
        << QList<Players>{{kMira}} << 1;
    // No count line opened a reply, so finish() has nothing to report as unreadable.
    QTest::newRow("no reply at all") << QStringList{QStringLiteral("Unknown command: 'plys'.\r\n")} << QList<Players>{} << 0;
    QTest::newRow("a line too long to be tried")
        << QStringList{QStringLiteral("Players online: 1\r\n") + kHeader
                       + QStringLiteral(" 10013  Rokas%1  Free Traders  Korvane Prime  34\r\n").arg(QString(2000, u'x'))}
        << QList<Players>{} << 1;
}

void TestPlayerParser::replies()
{
    QFETCH(QStringList, packets);
    QFETCH(QList<Players>, lists);
    QFETCH(int, unreadable);
    Parser parser = defaultParser();
    const Seen seen = run(parser, packets);
    QCOMPARE(seen.lists, lists);
    QCOMPARE(seen.unreadable, unreadable);
    // Holds for failed replies too: a parser still collecting would take later output for rows of
    // a reply that is over.
    QVERIFY(!parser.collecting());
}

void TestPlayerParser::joinAndLeaveLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Changes>("changes");
    QTest::newRow("join and leave")
        << QStringLiteral("Player joined: Mira V (id 10057)\r\nRokas CHAT: hi Mira\r\nPlayer left: Jörg Ærø 東 (id 10102)\r\n")
        << Changes{{Change::Kind::Joined, "10057", "Mira V"}, {Change::Kind::Left, "10102", "Jörg Ærø 東"}};
    // The quoted text stands in the middle of the line, so a pattern not tied to the start of the
    // line would report Bob here.
    QTest::newRow("chat that quotes one is not one")
        << QStringLiteral("Global CHAT: Rokas: Player joined: Bob (id 1)\r\n") << Changes{};
    // The leave line is reported as a change without ending the reply. Mira's row then still
    // completes the count of 1, which the check for zero unreadable replies confirms.
    QTest::newRow("between the rows of a reply")
        << QStringLiteral("Players online: 1\r\n") + kHeader + QStringLiteral("Player left: Rokas (id 10013)\r\n")
               + row(10057, "Mira V", "Free Traders", "Korvane Prime", 58)
        << Changes{{Change::Kind::Left, "10013", "Rokas"}};
}

void TestPlayerParser::joinAndLeaveLines()
{
    QFETCH(QString, text);
    QFETCH(Changes, changes);
    Parser parser = defaultParser();
    const Seen seen = run(parser, {text});
    QCOMPARE(seen.changes, changes);
    QCOMPARE(seen.unreadable, 0);
}

void TestPlayerParser::ownPatterns_data()
{
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("header");   // null: absent
    QTest::addColumn<QString>("rowPattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<Players>("list");
    // A server that lists "name (steamid) ping" under a line without a count: the rows end with the
    // first line that is none.
    QTest::newRow("no count, ends at the first other line")
        << QStringLiteral("/^=== Online ===$/") << QString()
        << QStringLiteral(R"(/^(?<name>.+) \((?<id>\d+)\) ping (?<ping>\d+)$/)")
        << QStringLiteral("=== Online ===\r\nAnna Lena (7656) ping 40\r\nBo (7657) ping 12\r\nok\r\n")
        << QStringList{"ping"} << Players{player("7656", "Anna Lena", {"40"}), player("7657", "Bo", {"12"})};
    // No line follows the row, so it is finish() that closes the list.
    QTest::newRow("no count, ends when the reply goes quiet")
        << QStringLiteral("/^=== Online ===$/") << QString()
        << QStringLiteral(R"(/^(?<name>.+) \((?<id>\d+)\)$/)")
        << QStringLiteral("=== Online ===\r\nÉmile (1)\r\n")
        << QStringList{} << Players{player("1", "Émile", {})};
    // The columns are the named groups other than id and name: team stands before the name and
    // score after it. The lazy name still grows to "Anna Lena", because the score must reach the
    // end of the line.
    QTest::newRow("case-insensitive, columns in the pattern's order")
        << QStringLiteral("/^PLAYERS: (?<count>\\d+)$/i") << QString()
        << QStringLiteral(R"(/^#(?<id>\d+) (?<team>\w+) (?<name>.+?) (?<score>-?\d+)$/)")
        << QStringLiteral("players: 2\r\n#4 red Anna Lena 12\r\n#9 blue Bo -3\r\n")
        << QStringList{"team", "score"} << Players{player("4", "Anna Lena", {"red", "12"}), player("9", "Bo", {"blue", "-3"})};
    // The header is empty but not null, which differs from the absent one above. "Nr, Spieler"
    // does not begin with digits, so it is no row and passes as the head.
    QTest::newRow("heads of their own, Header= empty: the first line that is no row")
        << QStringLiteral("/^(?<count>\\d+) online$/") << QStringLiteral("")
        << QStringLiteral(R"(/^(?<id>\d+)\t(?<name>.+)$/)")
        << QStringLiteral("2 online\r\nNr\tSpieler\r\n1\tAnna\r\n2\tBo\r\n")
        << QStringList{} << Players{player("1", "Anna", {}), player("2", "Bo", {})};
}

void TestPlayerParser::ownPatterns()
{
    QFETCH(QString, begin);
    QFETCH(QString, header);
    QFETCH(QString, rowPattern);
    QFETCH(QString, text);
    QFETCH(QStringList, columns);
    QFETCH(Players, list);
    players::Settings settings;
    settings.begin = begin;
    settings.header = header;
    settings.row = rowPattern;
    const players::Loaded loaded = players::load(settings);
    // Checked before parsing, since a refused pattern would be replaced by the default and the
    // later comparisons would fail for a misleading reason.
    QCOMPARE(loaded.problems, QStringList());
    QCOMPARE(loaded.patterns.columns, columns);
    Parser parser(loaded.patterns);
    const Seen seen = run(parser, {text});
    // Exactly one list: where a line or the count has already ended the reply, finish() must not
    // give it again.
    QCOMPARE(seen.lists, QList<Players>{list});
    QCOMPARE(seen.unreadable, 0);
}

void TestPlayerParser::patternsThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem");
    QTest::newRow("row without an id") << "Row" << R"(/^(?<name>\w+)$/)" << "without (?<id>…) and (?<name>…)";
    QTest::newRow("not between slashes") << "Row" << R"(^(?<id>\d+) (?<name>\w+)$)" << "not in /…/";
    // The id group is never closed. The expected words come from the regular expression library's
    // own error text.
    QTest::newRow("broken expression") << "Row" << R"(/^(?<id>\d+ (?<name>\w+)$/)" << "missing closing parenthesis";
    // The pattern is otherwise valid and names both groups, so the refusal comes from the leading
    // option alone.
    QTest::newRow("lifts the match limit") << "Row" << R"(/(*LIMIT_MATCH=99999999)(?<id>\d+) (?<name>\w+)/)" << "not allowed";
    QTest::newRow("unknown flag") << "Begin" << "/^x$/g" << "unknown flags";
    QTest::newRow("join line naming nobody") << "Joined" << "/^joined$/" << "without (?<id>…) or (?<name>…)";
    QTest::newRow("refresh too often") << "Refresh" << "3" << "at least 10 s";
    QTest::newRow("refresh no number") << "Refresh" << "often" << "no number";
}

void TestPlayerParser::patternsThatCannotBeUsed()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    players::Settings settings;
    // A key other than the three named here falls through to refresh, so a data row for a further
    // setting needs its own branch.
    QString *field = key == "Row" ? &settings.row : key == "Begin" ? &settings.begin : key == "Joined" ? &settings.joined : &settings.refresh;
    *field = value;
    const players::Loaded loaded = players::load(settings);
    // Exactly one problem: the settings left untouched must not raise any.
    QCOMPARE(loaded.problems.size(), 1);
    QVERIFY2(loaded.problems.first().startsWith(key + u'=') && loaded.problems.first().contains(problem),
             qPrintable(loaded.problems.first()));
    // What could not be used leaves the default in its place: the bundled table still reads.
    Parser parser(loaded.patterns);
    const Seen seen = run(parser, {QStringLiteral("Players online: 1\r\n") + kHeader + row(10013, "Rokas", "Free Traders", "Korvane Prime", 34)});
    QCOMPARE(seen.lists, QList<Players>{{kRokas}});
    // A number below the minimum is raised to it, while text that is no number gives 0.
    if (key == "Refresh")
        QCOMPARE(loaded.patterns.refreshSeconds, value == "3" ? players::kRefreshMin : 0);
}

void TestPlayerParser::runawayPatternGivesUp()
{
    // Nested repetition backtracks exponentially on a line that almost matches it: the first branch
    // takes hundreds of thousands of steps to fail before the second would read the row. The match
    // limit ends the try long before a frame is lost, and the line counts as no row.
    players::Settings settings;
    // A run of 18 letters can be split into groups in 2^17 = 131072 ways, and each is tried in
    // vain for the missing x. The second branch alone would match the line, so a list here would
    // mean the limit did not act.
    settings.row = QStringLiteral(R"(/^(?<id>\d+) (?<name>(?:a+)+x|a+)$/)");
    const players::Loaded loaded = players::load(settings);
    // Loading accepts the pattern, as its cost shows only when a line is matched.
    QCOMPARE(loaded.problems, QStringList());
    Parser parser(loaded.patterns);
    const Seen seen = run(parser, {QStringLiteral("Players online: 1\r\nheader\r\n1 %1\r\n").arg(QString(18, u'a'))});
    QCOMPARE(seen.lists, QList<Players>{});
    QCOMPARE(seen.unreadable, 1);
    // A short line of the same kind is read: the limit is no ban on the pattern.
    Parser again(loaded.patterns);
    // Four letters split in just 8 ways, so the first branch fails quickly and the second reads
    // the name.
    const Seen shortLine = run(again, {QStringLiteral("Players online: 1\r\nheader\r\n1 aaaa\r\n")});
    QCOMPARE(shortLine.lists, QList<Players>{{player("1", "aaaa", {})}});
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestPlayerParser)
#include "tst_playerparser.moc"
