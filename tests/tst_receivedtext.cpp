/*
 * Checks how received console text is put together and sorted: the assembler cuts a stream of
 * chunks into lines and password prompts, and routeLine decides where a finished line goes. The
 * two halves are tested apart, and no test passes assembled lines on to routing. For the
 * assembler, a helper feeds the chunks in order, flushes if asked, and returns one list of events,
 * so order and content are compared together. The cutting tests then feed the same stream in many
 * different pieces and demand the same list each time.
 */
#include "console/LineAssembler.h"
#include "console/ReceivedText.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
const QString kPrompt = QStringLiteral("<prompt>");

// Records what the assembler hands on, the prompt as "<prompt>".
struct Recorder : LineAssembler::Sink
{
    QStringList events;
    void line(QStringView line) override { events << line.toString(); }
    // Recorded under a text of its own, so a prompt event can't be mistaken for a line that reads
    // "Enter password:", which the assembly rows also expect.
    void passwordPrompt() override { events << kPrompt; }
};

// A longest piece of 0: the assembler as the tool makes it.
QStringList assemble(const QStringList &chunks, bool flushAtEnd, qsizetype longestPiece = 0)
{
    // With 0 the default constructor runs, so such rows also test the built-in piece length
    // instead of one the test sets.
    LineAssembler assembler = longestPiece > 0 ? LineAssembler(longestPiece) : LineAssembler();
    Recorder r;
    // One assembler and one recorder serve all chunks, so whatever a chunk leaves unfinished
    // carries over into the next.
    for (const QString &chunk : chunks)
        assembler.feed(chunk, r);
    if (flushAtEnd)
        assembler.flush(r);
    return r.events;
}
} // namespace

class TestReceivedText : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: routing_data() fills the table, then routing() runs once
    // for each row.
    void routing_data();
    void routing();
    void assembly_data();
    void assembly();
    void sameLinesHoweverTheStreamIsCut();
    void longLinesAreCutAtFixedPlaces_data();
    void longLinesAreCutAtFixedPlaces();
};

void TestReceivedText::routing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("status");
    QTest::addColumn<bool>("chat");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("status") << "  INFO: 3 players" << true << false << false << "INFO: 3 players";
    QTest::newRow("chat") << " Bob CHAT: hello " << false << true << false << "Bob CHAT: hello";
    QTest::newRow("status marker inside a word") << "xINFO:y" << true << false << false << "xINFO:y";
    // The chat marker needs a blank on both sides. Here the one after the colon is missing, in
    // "Bob:CHAT: hi" below the one before it, and both lines go to the output.
    QTest::newRow("chat marker at the end, no blank after") << "Bob CHAT:" << false << false << true << "Bob CHAT:";
    QTest::newRow("colons around the chat marker") << "a: b:: CHAT: c:" << false << true << false << "a: b:: CHAT: c:";
    QTest::newRow("chat without leading blank") << "Bob:CHAT: hi" << false << false << true << "Bob:CHAT: hi";
    // Status and chat don't exclude each other, but either one keeps the line out of the output.
    QTest::newRow("status and chat") << "INFO: x Bob CHAT: y" << true << true << false << "INFO: x Bob CHAT: y";
    // Goes nowhere although its trimmed text isn't empty, unlike the blank rows below.
    QTest::newRow("confirmation") << "Message sent to all clients" << false << false << false << "Message sent to all clients";
    QTest::newRow("plain output") << "Playfield Akua: running" << false << false << true << "Playfield Akua: running";
    QTest::newRow("prompt as a finished line is output") << "Enter password:" << false << false << true << "Enter password:";
    QTest::newRow("lone line ends stay inside") << "a\rb\nc" << false << false << true << "a\rb\nc";
    QTest::newRow("blank") << " \r \t\n" << false << false << false << "";
    QTest::newRow("empty") << "" << false << false << false << "";
    // QStringLiteral keeps the length, so the text survives its embedded NUL. A plain literal
    // would be read as a C string and end before the x.
    QTest::newRow("control characters trimmed") << QStringLiteral("\u0001\u0000x\u001f") << false << false << true << "x";
    QTest::newRow("replacement characters stay") << QStringLiteral("\uFFFD\uFFFD") << false << false << true << QStringLiteral("\uFFFD\uFFFD");
}

void TestReceivedText::routing()
{
    QFETCH(QString, line);
    QFETCH(bool, status);
    QFETCH(bool, chat);
    QFETCH(bool, output);
    QFETCH(QString, trimmed);

    const RoutedLine r = routeLine(line);
    QCOMPARE(r.setStatus, status);
    QCOMPARE(r.addChat, chat);
    QCOMPARE(r.addOutput, output);
    QCOMPARE(r.trimmed.toString(), trimmed);
}

void TestReceivedText::assembly_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("flushAtEnd");   // the wait for the rest of a line ran out, or the connection ended
    QTest::addColumn<QStringList>("events");

    const QStringList none;
    QTest::newRow("lines of one receive") << QStringList{"a\r\nINFO: b\r\nc CHAT: d\r\n"} << false
                                          << QStringList{"a", "INFO: b", "c CHAT: d"};
    QTest::newRow("line cut in two") << QStringList{"Playfield Ak", "ua: running\r\n"} << false << QStringList{"Playfield Akua: running"};
    // A CR at the end of a chunk must be held back, as only the next character tells whether it
    // begins a line end.
    QTest::newRow("line end cut in two") << QStringList{"abc\r", "\ndef\r\n"} << false << QStringList{"abc", "def"};
    QTest::newRow("marker cut in two") << QStringList{"x IN", "FO: 5\r\n"} << false << QStringList{"x INFO: 5"};
    QTest::newRow("unfinished tail waits") << QStringList{"a\r\nrest"} << false << QStringList{"a"};
    QTest::newRow("unfinished tail after the wait") << QStringList{"a\r\nrest"} << true << QStringList{"a", "rest"};
    // Once the wait is over, the held CR counts as text and comes out as a line of its own.
    QTest::newRow("held CR alone after the wait") << QStringList{"a\r\n\r"} << true << QStringList{"a", "\r"};
    QTest::newRow("lone CR and LF stay inside") << QStringList{"a\rb\nc\r\n"} << false << QStringList{"a\rb\nc"};
    // Only the last CR pairs with the LF. The first belongs to the line, which therefore ends in
    // "\r".
    QTest::newRow("CR before CR LF") << QStringList{"a\r", "\r\n"} << false << QStringList{"a\r"};
    QTest::newRow("empty lines") << QStringList{"\r\n\r\n"} << false << QStringList{"", ""};
    // Flushing with nothing held must not produce an empty line.
    QTest::newRow("empty chunk") << QStringList{""} << true << none;
    // Expected without a flush: a prompt has no line end and must be reported as soon as it is
    // there.
    QTest::newRow("prompt alone") << QStringList{"Enter password:"} << false << QStringList{kPrompt};
    QTest::newRow("prompt after banner") << QStringList{"Welcome\r\nEnter password:"} << false << QStringList{"Welcome", kPrompt};
    QTest::newRow("prompt cut in two") << QStringList{"Welcome\r\nEnter pass", "word:"} << false << QStringList{"Welcome", kPrompt};
    // Here the chunk's edge matters: a prompt that arrives as its own chunk ends the held text,
    // which is handed on first as a line. Within one chunk, as in "xEnter password:" below, it
    // stays ordinary text.
    QTest::newRow("prompt chunk after a held tail") << QStringList{"half a line", "Enter password:"} << false
                                                    << QStringList{"half a line", kPrompt};
    QTest::newRow("prompt twice") << QStringList{"Enter password:", "Wrong\r\nEnter password:"} << false
                                  << QStringList{kPrompt, "Wrong", kPrompt};
    // Flushed because the text isn't a prompt and has no line end. Without the flush there would
    // be no event to compare.
    QTest::newRow("text before the prompt on its line") << QStringList{"xEnter password:"} << true << QStringList{"xEnter password:"};
    QTest::newRow("text after the prompt") << QStringList{"Enter password: x"} << true << QStringList{"Enter password: x"};
    QTest::newRow("blank after the prompt") << QStringList{"Enter password: "} << true << QStringList{"Enter password: "};
    QTest::newRow("prompt as a finished line") << QStringList{"Enter password:\r\n"} << false << QStringList{"Enter password:"};
    QTest::newRow("prompt other case") << QStringList{"enter password:"} << true << QStringList{"enter password:"};
}

void TestReceivedText::assembly()
{
    QFETCH(QStringList, chunks);
    QFETCH(bool, flushAtEnd);
    QFETCH(QStringList, events);
    QCOMPARE(assemble(chunks, flushAtEnd), events);
}

void TestReceivedText::sameLinesHoweverTheStreamIsCut()
{
    // A stream as a busy console writes it, ending with its prompt, where it waits for an answer.
    const QString stream = QStringLiteral(
        "Welcome to the console\r\nINFO: 12 players\r\nAnna CHAT: hi \r\n\r\nWrong password\r\n"
        "a\rb\nc\r\nMessage sent to all clients\r\nPlayfield Akua: running\r\r\n\r\nEnter password:");
    const QStringList whole = assemble({stream}, true);
    // Nine finished lines, two of them empty, and the prompt. This guards the reference itself, as
    // the comparisons below would also pass if every run were wrong in the same way.
    QCOMPARE(whole.size(), 10);
    QCOMPARE(whole.last(), kPrompt);

    // Every cut into two, then many random cuts into up to 12 pieces.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut)
        QCOMPARE(assemble({stream.first(cut), stream.sliced(cut)}, true), whole);
    // A fixed seed gives the same cuts on every run, so a failure can be repeated.
    QRandomGenerator rng(4711);
    for (int round = 0; round < 2000; ++round) {
        QStringList pieces;
        for (qsizetype at = 0; at < stream.size();) {
            // The upper bound is exclusive, so a piece has 1 to 23 characters, fewer if the stream
            // ends first. At least 1 is needed for the loop to end.
            const qsizetype n = std::min<qsizetype>(stream.size() - at, rng.bounded(1, 24));
            pieces << stream.sliced(at, n);
            at += n;
        }
        QCOMPARE(assemble(pieces, true), whole);
    }
}

void TestReceivedText::longLinesAreCutAtFixedPlaces_data()
{
    QTest::addColumn<qsizetype>("longestPiece");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QStringList>("events");   // the unfinished tail flushed at the end

    QTest::newRow("cut every 4") << qsizetype(4) << "abcdefghij\r\nxy\r\n" << QStringList{"abcd", "efgh", "ij", "xy"};
    // A line of exactly one piece gives no empty piece after it.
    QTest::newRow("exactly one piece") << qsizetype(4) << "abcd\r\nefghi\r\n" << QStringList{"abcd", "efgh", "i"};
    // After the full piece "abcd" the CR could still begin the line end. The x shows that it
    // doesn't, so the CR opens the next piece.
    QTest::newRow("lone CR after a full piece stays in the line") << qsizetype(4) << "abcd\rx\r\n"
                                                                  << QStringList{"abcd", "\rx"};
    // The first CR LF ends "abcd" and adds nothing; the second ends an empty line.
    QTest::newRow("CR LF right after a full piece") << qsizetype(4) << "abcd\r\n\r\n" << QStringList{"abcd", ""};
    // Lengths count UTF-16 units and the emoji takes two, the fourth and fifth. A cut after four
    // would split it, so the first piece stops at three and the next holds the pair and "de".
    QTest::newRow("surrogate pair never split") << qsizetype(4) << QStringLiteral("abc\U0001F600defg\r\n")
                                                << QStringList{"abc", QStringLiteral("\U0001F600de"), "fg"};
    QTest::newRow("unfinished line") << qsizetype(4) << "ab\r\ncdefghij" << QStringList{"ab", "cdef", "ghij"};
    // The piece length of 16 leaves room for the whole prompt, which has 15 characters.
    QTest::newRow("prompt after a long line") << qsizetype(16) << "abcdefghijklmnopqrst\r\nEnter password:"
                                              << QStringList{"abcdefghijklmnop", "qrst", kPrompt};

    // The tool's own size, as documented: a line of two pieces and a bit, between ordinary lines.
    const qsizetype n = 65'536;
    QString line;
    // Counting numbers make stretches of the line differ, so a lost, repeated or swapped part
    // shows up in the comparison.
    for (qsizetype i = 0; line.size() < 2 * n + 5; ++i)
        line += QString::number(i) + u' ';
    line.truncate(2 * n + 5);
    // The 0 selects the default length, so this row fails if that isn't 65536. The line of 131077
    // characters must give two full pieces and one of 5.
    QTest::newRow("endless line") << qsizetype(0) << "before\r\n" + line + "\r\nafter\r\n"
                                  << QStringList{"before", line.first(n), line.sliced(n, n), line.sliced(2 * n), "after"};
}

void TestReceivedText::longLinesAreCutAtFixedPlaces()
{
    QFETCH(qsizetype, longestPiece);
    QFETCH(QString, stream);
    QFETCH(QStringList, events);
    QCOMPARE(assemble({stream}, true, longestPiece), events);
    const qsizetype piece = longestPiece > 0 ? longestPiece : 65'536;
    // However the network cuts it: into two anywhere (short streams), and into random pieces as a
    // busy server writes them, from single characters to several tool pieces.
    if (stream.size() < 1000)
        for (qsizetype cut = 0; cut <= stream.size(); ++cut)
            QCOMPARE(assemble({stream.first(cut), stream.sliced(cut)}, true, longestPiece), events);
    QRandomGenerator rng(815);
    for (int round = 0; round < 200; ++round) {
        QStringList pieces;
        for (qsizetype at = 0; at < stream.size();) {
            // Odd rounds use chunks of up to three pieces and one character, even rounds about
            // half a piece. For a piece of 4 that is at most 13 and 4 characters.
            const qsizetype most = 1 + (round % 2 ? 3 * piece : piece / 2 + 1);
            // The added 1 makes `most` itself reachable, as the upper bound is exclusive.
            const qsizetype size = std::min<qsizetype>(stream.size() - at, rng.bounded(1, int(most) + 1));
            pieces << stream.sliced(at, size);
            at += size;
        }
        QCOMPARE(assemble(pieces, true, longestPiece), events);
    }
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReceivedText)
#include "tst_receivedtext.moc"
