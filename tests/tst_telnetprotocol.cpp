// The telnet core without sockets: what it answers, which data chunks it delivers, and that neither
// depends on how the bytes are cut into receives. Plus the console's text codec.
#include "console/TelnetProtocol.h"
#include "console/TextCodec.h"

#include <QtTest>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 'A' an answer, 'C' a data chunk, '/' the end of one receive.
struct Event
{
    // Besides the three marks above, '!' stands in the list expectedWhenCut returns when its own
    // inputs contradict each other. Feed and Recorder produce no such event, so the comparison
    // then fails and shows the message.
    char kind;
    std::string bytes;
};
using Events = std::vector<Event>;

// Byte notation of the tables: hex bytes in angle brackets, everything else as it stands.
// "ab<FF FB 01>" is a, b, 255, 251, 1.
std::string bytesOf(std::string_view notation)
{
    std::string out;
    for (size_t i = 0; i < notation.size(); ++i) {
        if (notation[i] != '<') {
            out += notation[i];
            continue;
        }
        const size_t close = notation.find('>', i);
        // A '<' without its '>' is a mistake in a table row. Data that needs an angle bracket as a
        // byte has to spell it in hex, as <3C>.
        Q_ASSERT(close != std::string_view::npos);
        // Splitting at single spaces yields empty pieces for doubled spaces, which are skipped.
        // The other pieces must be valid hex, since toUInt returns 0 for what it cannot parse.
        for (const QByteArray &hex : QByteArray(notation.data() + i + 1, qsizetype(close - i - 1)).split(' '))
            if (!hex.isEmpty())
                out += char(hex.toUInt(nullptr, 16));
        // The loop's own increment then steps past the '>'.
        i = close;
    }
    return out;
}

// The same notation back, so that a failing comparison shows readable bytes.
QString render(std::string_view bytes)
{
    QString out;
    // True while a '<' is open, so that neighbouring unprintable bytes share one pair of brackets:
    // a, 13, 10, b becomes "a<0D 0A>b".
    bool inHex = false;
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        // The brackets and '|' are printable but carry meaning in the notation, so they are
        // written in hex as well. Without that, data could look like a hex run or a border between
        // events.
        const bool plain = b >= 0x20 && b < 0x7f && c != '<' && c != '>' && c != '|';
        if (plain) {
            if (inHex)
                out += u'>';
            inHex = false;
            out += QChar(b);
        } else {
            out += inHex ? u' ' : u'<';
            inHex = true;
            out += QStringLiteral("%1").arg(b, 2, 16, QChar(u'0')).toUpper();
        }
    }
    // A hex run that reaches the end of the input has no plain byte after it to close the bracket.
    if (inHex)
        out += u'>';
    return out;
}

// One list entry per event, so a failing comparison can point to the event that differs. Expected
// and actual events both pass through here, which makes their spelling agree.
QStringList render(const Events &events)
{
    QStringList out;
    for (const Event &e : events)
        out += e.kind == '/' ? QStringLiteral("/") : QChar(e.kind) + QStringLiteral(":") + render(e.bytes);
    return out;
}

// "A:<FF FD 01>|C:abc": the events of one receive, in order; "" for none.
Events eventsOf(const QString &notation)
{
    Events out;
    // Skipping empty parts turns "" into an empty list, the expectation for input that delivers
    // nothing. A '|' in the data would split the item here and must be written <7C>.
    for (const QString &item : notation.split(u'|', Qt::SkipEmptyParts)) {
        Q_ASSERT(item.size() >= 2 && item[1] == u':');
        out.push_back({char(item[0].unicode()), bytesOf(item.mid(2).toStdString())});
    }
    return out;
}

// Stands in for the client at the receiving end of the protocol. It copies the bytes of each call,
// so the events stay valid after the viewed buffer is gone.
class Recorder : public telnet::Sink
{
public:
    Events events;
    // The default 0 matches neither 'A' nor 'C', so nothing throws unless a test sets it.
    char throwOn = 0;   // the first event of this kind throws instead of being recorded

    void answer(std::string_view bytes) override { record('A', bytes); }
    void chunk(std::string_view data) override { record('C', data); }

private:
    void record(char kind, std::string_view bytes)
    {
        if (kind == throwOn) {
            // Cleared before the throw, so the sink fails once and records normally when the test
            // goes on with the same object.
            throwOn = 0;
            throw std::runtime_error("sink failed");
        }
        events.push_back({kind, std::string(bytes)});
    }
};

// A fresh connection fed these receives, with '/' after each one.
Events feed(const std::string &input, const std::vector<size_t> &ends)
{
    // Protocol and sink are new on every call, so the many runs made for one table row cannot
    // influence each other.
    telnet::Protocol protocol;
    Recorder sink;
    size_t from = 0;
    // Each entry is the offset just past one receive, in ascending order. For "abcd", {1, 4} feeds
    // "a" and "bcd"; a repeated offset gives an empty receive. Input past the last offset is not
    // fed, which is how callers run just a beginning of the input.
    for (const size_t end : ends) {
        protocol.receive(std::string_view(input).substr(from, end - from), sink);
        sink.events.push_back({'/', {}});
        from = end;
    }
    return sink.events;
}

// Works on its own copy, because the parameter is taken by value.
Events withoutMarks(Events events)
{
    std::erase_if(events, [](const Event &e) { return e.kind == '/'; });
    return events;
}

// What the receives ending at `ends` must deliver, given what one receive of the whole input does.
// Cutting the input changes only this: all data gathered when a receive ends is delivered then, so a
// chunk may end there as well; and an answer from a later receive comes after that data. Which
// answers a receive gives and how much data it has gathered at its end are those of the input up to
// that point, fed as one receive.
Events expectedWhenCut(const std::string &input, const std::vector<size_t> &ends)
{
    // dataBefore counts the data bytes delivered ahead of this answer when the whole input arrives
    // at once. It places the answer in the data stream independently of chunk borders.
    struct Answer { std::string bytes; size_t dataBefore; };
    std::vector<Answer> answers;
    std::string data;
    // Chunk borders as offsets into data. The set keeps them sorted for the merge below and folds
    // a cut that falls on an existing border into one entry.
    std::set<size_t> chunkEnds;
    for (const Event &e : withoutMarks(feed(input, {input.size()}))) {
        if (e.kind == 'A') {
            answers.push_back({e.bytes, data.size()});
        } else {
            data += e.bytes;
            chunkEnds.insert(data.size());
        }
    }

    // Running totals, not amounts per receive: how many answers and how many data bytes must be
    // out once receive r has ended.
    std::vector<size_t> answersBy, dataBy;
    for (const size_t end : ends) {
        size_t count = 0, length = 0;
        // Feeding only the input up to this end shows what is complete by then. A command cut in
        // half there counts for nothing yet.
        for (const Event &e : withoutMarks(feed(input, {end}))) {
            if (e.kind == 'A')
                ++count;
            else
                length += e.bytes.size();
        }
        answersBy.push_back(count);
        dataBy.push_back(length);
        chunkEnds.insert(length);
    }
    // A receive that ends before any data has come adds the offset 0, which would otherwise become
    // an empty first chunk.
    chunkEnds.erase(0);

    Events out;
    size_t nextAnswer = 0, chunkStart = 0, dataBeforeReceive = 0;
    auto chunkEnd = chunkEnds.begin();
    for (size_t r = 0; r < ends.size(); ++r) {
        // Keeps answers[nextAnswer] below within bounds, since answerDue relies on answersBy
        // alone.
        if (answersBy[r] > answers.size())
            return {{'!', "a part of the input answered more than the whole"}};
        // Merges answers and chunk borders for one receive. Take "ab<FF FB 01>cd" cut after "ab":
        // whole, it gives the answer and then "abcd", so the borders are 4 and, from the cut, 2.
        // The first receive yields C:ab. In the second the answer's place is 2 and the next border
        // is 4, so the answer comes first and C:cd follows.
        for (;;) {
            const bool answerDue = nextAnswer < answersBy[r];
            const bool chunkDue = chunkEnd != chunkEnds.end() && *chunkEnd <= dataBy[r];
            if (!answerDue && !chunkDue)
                break;
            const size_t answerAfter = answerDue
                ? std::max(answers[nextAnswer].dataBefore, dataBeforeReceive) : 0;
            // On a tie the chunk goes first. In "ab<FF FA 18 01 FF F0>cd" both the border and the
            // answer's place are 2, and the subnegotiation delivers "ab" before it is answered.
            if (chunkDue && (!answerDue || *chunkEnd <= answerAfter)) {
                out.push_back({'C', data.substr(chunkStart, *chunkEnd - chunkStart)});
                // The postfix increment reads the border first and then moves on to the next one.
                chunkStart = *chunkEnd++;
            } else {
                out.push_back({'A', answers[nextAnswer++].bytes});
            }
        }
        out.push_back({'/', {}});
        dataBeforeReceive = dataBy[r];
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestTelnetProtocol : public QObject
{
    Q_OBJECT

private slots:
    void negotiation_data();
    void negotiation();
    void peerFlag_data();
    void peerFlag();
    void resetForgetsPartialCommand_data();
    void resetForgetsPartialCommand();
    void throwingSink_data();
    void throwingSink();
    void endlessSubnegotiationIsSkipped();
    void fullReceiveIsOneChunk();
    void wireBytes_data();
    void wireBytes();
    void decode_data();
    void decode();
};

void TestTelnetProtocol::negotiation_data()
{
    // QFETCH looks the columns up by these names and types. The input is in the notation of
    // bytesOf, the expectation in that of eventsOf.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Requests and their answers.
    QTest::newRow("WILL ECHO") << "<FF FB 01>" << "A:<FF FD 01>";
    QTest::newRow("WILL END-OF-RECORD") << "<FF FB 19>" << "A:<FF FD 19>";
    QTest::newRow("WILL TERMINAL-TYPE refused") << "<FF FB 18>" << "A:<FF FE 18>";
    QTest::newRow("WILL SUPPRESS-GO-AHEAD refused") << "<FF FB 03>" << "A:<FF FE 03>";
    // The option equals the IAC byte. Right after a verb it must be read as the option and not as
    // the start of another command.
    QTest::newRow("WILL option 255 refused") << "<FF FB FF>" << "A:<FF FE FF>";
    QTest::newRow("WONT ECHO") << "<FF FC 01>" << "A:<FF FE 01>";
    QTest::newRow("WONT other") << "<FF FC 2A>" << "A:<FF FE 2A>";
    QTest::newRow("DO ECHO") << "<FF FD 01>" << "A:<FF FB 01>";
    // The two directions differ: option 18 is refused when the peer offers it with WILL but
    // accepted when asked for with DO, and option 19 is the other way round.
    QTest::newRow("DO TERMINAL-TYPE") << "<FF FD 18>" << "A:<FF FB 18>";
    QTest::newRow("DO END-OF-RECORD refused") << "<FF FD 19>" << "A:<FF FC 19>";
    QTest::newRow("DO NAWS refused") << "<FF FD 1F>" << "A:<FF FC 1F>";
    QTest::newRow("DONT ECHO") << "<FF FE 01>" << "A:<FF FC 01>";
    QTest::newRow("DONT TERMINAL-TYPE") << "<FF FE 18>" << "A:<FF FC 18>";
    // No option state suppresses a repeated request; five requests give five answers in their
    // order.
    QTest::newRow("repeated requests, each answered")
        << "<FF FD 18 FF FD 18 FF FB 01 FF FB 01 FF FC 01>"
        << "A:<FF FB 18>|A:<FF FB 18>|A:<FF FD 01>|A:<FF FD 01>|A:<FF FE 01>";
    QTest::newRow("a console's greeting")
        << "<FF FD 18 FF FB 01 FF FB 19>Enter password:"
        << "A:<FF FB 18>|A:<FF FD 01>|A:<FF FD 19>|C:Enter password:";
    // Data is gathered until the receive ends, while answers leave at once. The negotiation in
    // between therefore does not split the text.
    QTest::newRow("answers go out before the data of their receive")
        << "Hello<FF FB 01> World<FF FD 18><0D 0A>"
        << "A:<FF FD 01>|A:<FF FB 18>|C:Hello World<0D 0A>";

    // Subnegotiations.
    QTest::newRow("terminal-type SEND") << "<FF FA 18 01 FF F0>" << "A:<FF FA 18 00>dumb<FF F0>";
    QTest::newRow("terminal-type SEND twice")
        << "<FF FA 18 01 FF F0 FF FA 18 01 FF F0>"
        << "A:<FF FA 18 00>dumb<FF F0>|A:<FF FA 18 00>dumb<FF F0>";
    QTest::newRow("SB delivers the data before it")
        << "ab<FF FA 18 01 FF F0>cd" << "C:ab|A:<FF FA 18 00>dumb<FF F0>|C:cd";
    // Only the command byte 01 asks for the type; here it is 00.
    QTest::newRow("terminal-type IS ignored") << "<FF FA 18 00>xterm<FF F0>" << "";
    QTest::newRow("terminal-type without a command") << "<FF FA 18 FF F0>z" << "C:z";
    // A skipped subnegotiation still ends the chunk before it, so x and y arrive separately.
    QTest::newRow("other SB skipped") << "x<FF FA 1F 00 50 00 18 FF F0>y" << "C:x|C:y";
    // The doubled 255 belongs to the body, so the F0 after it does not close anything. If its
    // second FF were paired with that F0, the 00 would leak out as data.
    QTest::newRow("SB body with IAC IAC and SE")
        << "<FF FA 1F FF FF F0 00 FF F0>z" << "C:z";
    // Commands inside a body are swallowed with it; FF FD 01 gets no answer here.
    QTest::newRow("SB body with other commands")
        << "<FF FA 05 FF F1 41 FF FD 01 FF F0>z" << "C:z";
    // The FF right after SB is not an option number but the start of the closing IAC SE. Taken as
    // an option, it would leave the body open and z would be lost.
    QTest::newRow("empty SB") << "<FF FA FF F0>z" << "C:z";
    QTest::newRow("SB without its end swallows the rest") << "ab<FF FA 05 01>cd<FF FB 01>" << "C:ab";

    // Data.
    QTest::newRow("plain data") << "abc" << "C:abc";
    QTest::newRow("empty receive") << "" << "";
    QTest::newRow("two lines in one receive")
        << "line one<0D 0A>line two<0D 0A>" << "C:line one<0D 0A>line two<0D 0A>";
    QTest::newRow("CR LF NUL pass through") << "a<0D 0A 00>b<0D 00 0A>" << "C:a<0D 0A 00>b<0D 00 0A>";
    // FE is a verb only after IAC; alone it is data.
    QTest::newRow("bytes above 127 pass through") << "<80 C3 A4 FE>" << "C:<80 C3 A4 FE>";
    QTest::newRow("IAC IAC is data 255") << "a<FF FF>b<FF FF FF FF>" << "C:a<FF>b<FF FF>";
    QTest::newRow("IAC EOR ends a chunk") << "ab<FF EF>cd" << "C:ab|C:cd";
    // An end-of-record with no data gathered delivers no empty chunk.
    QTest::newRow("IAC EOR with nothing gathered") << "<FF EF>ab<FF EF FF EF>cd<FF EF>" << "C:ab|C:cd";
    // Unlike EOR and SB, these commands do not end a chunk, so the data around them joins up.
    QTest::newRow("NOP GA stray SE dropped") << "a<FF F1>b<FF F9>c<FF F0>d" << "C:abcd";
    // A byte after IAC that is no known command, such as 00 or 41, is dropped together with the
    // IAC.
    QTest::newRow("other commands dropped") << "a<FF F6>b<FF F2>c<FF 00>d<FF 41>e" << "C:abcde";
    QTest::newRow("only negotiation, no chunk") << "<FF FB 01 FF F1 FF FD 18>" << "A:<FF FD 01>|A:<FF FB 18>";
    QTest::newRow("command cut at the end") << "ab<FF FB>" << "C:ab";
    QTest::newRow("lone IAC at the end") << "ab<FF>" << "C:ab";
}

void TestTelnetProtocol::negotiation()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const std::string bytes = bytesOf(input.toStdString());

    // One receive.
    QCOMPARE(render(withoutMarks(feed(bytes, {bytes.size()}))), render(eventsOf(expected)));

    // The cut receives below are judged by what the input up to the cut gives in one receive. That
    // must grow with the input: one byte more completes at most one data byte or one answer, and
    // nothing delivered is taken back.
    std::string wholeData, wholeAnswers;
    // Answers and data are collected apart, because their order relative to each other may change
    // with the length of the input.
    for (const Event &e : withoutMarks(feed(bytes, {bytes.size()})))
        (e.kind == 'C' ? wholeData : wholeAnswers) += e.bytes;
    size_t dataBefore = 0, answersBefore = 0;
    // Starts with no input and includes the full length. For "a<FF FF>b" the data sizes are 0, 1,
    // 1, 2, 3: the first FF adds nothing until the second completes it.
    for (size_t end = 0; end <= bytes.size(); ++end) {
        std::string data;
        size_t answers = 0;
        std::string answerBytes;
        for (const Event &e : withoutMarks(feed(bytes, {end}))) {
            if (e.kind == 'C') {
                data += e.bytes;
            } else {
                ++answers;
                answerBytes += e.bytes;
            }
        }
        const QByteArray where = "input up to " + QByteArray::number(qulonglong(end));
        QVERIFY2(wholeData.starts_with(data) && wholeAnswers.starts_with(answerBytes), where);
        QVERIFY2(data.size() >= dataBefore && data.size() <= dataBefore + 1, where);
        QVERIFY2(answers >= answersBefore && answers <= answersBefore + 1, where);
        dataBefore = data.size();
        answersBefore = answers;
    }

    // Two receives, cut at every offset.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const std::vector<size_t> ends{cut, bytes.size()};
        const QStringList actual = render(feed(bytes, ends));
        const QStringList wanted = render(expectedWhenCut(bytes, ends));
        // The failure message names the table row but not the offset, so it is printed beforehand.
        if (actual != wanted)
            qDebug() << "cut at" << cut;
        QCOMPARE(actual, wanted);
    }

    // One byte per receive.
    std::vector<size_t> ends;
    // Every command is split at each of its bytes here, so all parser state has to survive between
    // receives. An empty input gives no receives at all, and both lists are empty.
    for (size_t end = 1; end <= bytes.size(); ++end)
        ends.push_back(end);
    QCOMPARE(render(feed(bytes, ends)), render(expectedWhenCut(bytes, ends)));
}

void TestTelnetProtocol::peerFlag_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("flag");

    QTest::newRow("plain text") << "Enter password:<0D 0A>" << false;
    // FE without IAC in front is plain data and does not count as a sign of telnet.
    QTest::newRow("bytes above 127") << "<80 FE 00>" << false;
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("negotiation") << "<FF FD 18>" << true;
    QTest::newRow("IAC IAC") << "<FF FF>" << true;
    QTest::newRow("NOP after text") << "abc<FF F1>" << true;
    // The IAC byte alone sets the flag, before the command is complete.
    QTest::newRow("lone IAC at the end") << "abc<FF>" << true;
}

void TestTelnetProtocol::peerFlag()
{
    QFETCH(QString, input);
    QFETCH(bool, flag);

    telnet::Protocol protocol;
    Recorder sink;
    QVERIFY(!protocol.peerFlag());
    protocol.receive(bytesOf(input.toStdString()), sink);
    QCOMPARE(protocol.peerFlag(), flag);
    protocol.receive("more plain text\r\n", sink);
    QCOMPARE(protocol.peerFlag(), flag);   // set once, never cleared by data
    protocol.reset();
    QVERIFY(!protocol.peerFlag());
}

void TestTelnetProtocol::resetForgetsPartialCommand_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("expected");

    // After the reset the second FF opens a new command, and FF y is dropped as unknown. Had the
    // first FF been remembered, the pair would give data 255 followed by y.
    QTest::newRow("lone IAC") << "x<FF>" << "<FF>y" << "";
    // Without the reset, 01 would complete WILL ECHO and be answered instead of arriving as data.
    QTest::newRow("verb without option") << "<FF FB>" << "<01>abc" << "C:<01>abc";
    QTest::newRow("inside a subnegotiation") << "<FF FA 05 00>" << "abc" << "C:abc";
    // With the body forgotten, FF F0 is a stray SE and is dropped; otherwise it would trigger the
    // terminal-type answer.
    QTest::newRow("terminal-type SEND without SE") << "<FF FA 18 01>" << "<FF F0>ok" << "C:ok";
}

void TestTelnetProtocol::resetForgetsPartialCommand()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, expected);

    telnet::Protocol protocol;
    Recorder sink;
    protocol.receive(bytesOf(before.toStdString()), sink);
    protocol.reset();
    // Drops what the first part delivered, such as the x of the first row, so that only events
    // after the reset are compared.
    sink.events.clear();
    protocol.receive(bytesOf(after.toStdString()), sink);
    QCOMPARE(render(sink.events), render(eventsOf(expected)));
}

void TestTelnetProtocol::throwingSink_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<char>("throwOn");
    QTest::addColumn<bool>("resetBetween");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected");

    // The failed chunk counts as handed over: "abc" must not come back in front of "def".
    QTest::newRow("chunk at the end of a receive") << "abc" << 'C' << false << "def" << "C:def";
    QTest::newRow("chunk at the end, then negotiation")
        << "abc" << 'C' << false << "<FF FD 01>def" << "A:<FF FB 01>|C:def";
    // The throw leaves the receive at the answer, before "ab" was delivered. The data stays
    // gathered and goes out together with "cd".
    QTest::newRow("answer: gathered data delivered once")
        << "ab<FF FD 01>" << 'A' << false << "cd" << "C:abcd";
    QTest::newRow("answer: the request is not answered again")
        << "<FF FB 01>" << 'A' << false << "<FF FB 19>" << "A:<FF FD 19>";
    // The throw at EOR also abandons the "cd" behind it, and after the reset neither part may
    // appear.
    QTest::newRow("chunk at EOR, new connection")
        << "ab<FF EF>cd" << 'C' << true << "ef" << "C:ef";
    QTest::newRow("chunk at SB, new connection")
        << "x<FF FA 18 01 FF F0>y" << 'C' << true << "<FF FD 18>z" << "A:<FF FB 18>|C:z";
}

// The client ends reception when handling a chunk fails; nothing may be delivered twice, and the
// next connection starts clean.
void TestTelnetProtocol::throwingSink()
{
    QFETCH(QString, first);
    QFETCH(char, throwOn);
    QFETCH(bool, resetBetween);
    QFETCH(QString, second);
    QFETCH(QString, expected);

    telnet::Protocol protocol;
    Recorder sink;
    sink.throwOn = throwOn;
    // The check fails too if the exception does not come out of receive, so the protocol has to
    // let it pass through to the caller.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, protocol.receive(bytesOf(first.toStdString()), sink));
    if (resetBetween)
        protocol.reset();
    sink.events.clear();
    protocol.receive(bytesOf(second.toStdString()), sink);
    QCOMPARE(render(sink.events), render(eventsOf(expected)));
}

// A server that opens a subnegotiation and never ends it: nothing comes out and nothing is kept.
void TestTelnetProtocol::endlessSubnegotiationIsSkipped()
{
    std::string body(32768, '\0');
    // The remainder is at most 254, so 255 cannot occur. As 7 and 255 share no factor, the values
    // run through all of 0 to 254: 13, 20, 27 and so on.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char((i * 7 + 13) % 255);   // every byte but IAC, SE included

    telnet::Protocol protocol;
    Recorder sink;
    protocol.receive(bytesOf("before<FF FA 18>"), sink);
    QCOMPARE(render(sink.events), render(eventsOf("C:before")));
    sink.events.clear();
    // 50 * 32 = 1600 receives of 32768 bytes each.
    for (int i = 0; i < 50 * 32; ++i)   // 50 MB
        protocol.receive(body, sink);
    QVERIFY(sink.events.empty());
    // The skipping state has lasted through all receives and still ends at the first IAC SE.
    protocol.receive(bytesOf("<FF F0>after"), sink);
    QCOMPARE(render(sink.events), render(eventsOf("C:after")));
}

// The most one socket receive hands over, as one chunk, IAC IAC undoubled.
void TestTelnetProtocol::fullReceiveIsOneChunk()
{
    std::string input, data;
    // The reserve of 40 bytes covers the last round: a line has at most 26 bytes here and the
    // doubled IAC adds 2, so the input stays below 32768.
    while (input.size() < 32768 - 40) {
        const std::string line = "Playfield 'Tessar' " + std::to_string(input.size()) + "\r\n";
        input += line;
        data += line;
        // The sizes vary with the lines, which scatters the doubled bytes over the input. Each
        // pair counts once in the expected data.
        if (input.size() % 7 == 0) {
            input += "\xff\xff";
            data += '\xff';
        }
    }
    telnet::Protocol protocol;
    Recorder sink;
    protocol.receive(input, sink);
    // Has to come before the access to events[0]; a failing QCOMPARE leaves the function.
    QCOMPARE(sink.events.size(), size_t(1));
    QCOMPARE(sink.events[0].kind, 'C');
    QVERIFY(sink.events[0].bytes == data);
}

void TestTelnetProtocol::wireBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("peer");
    QTest::addColumn<QByteArray>("expected");

    // Without a telnet peer each CR gets an LF of its own, whatever follows it. The LF already
    // present stays, hence two of them.
    QTest::newRow("command, no telnet peer") << "plys\r\n" << false << QByteArray("plys\r\n\n");
    QTest::newRow("command, telnet peer") << "plys\r\n" << true << QByteArray("plys\r\n");
    QTest::newRow("chat, no telnet peer")
        << "say 'Hello ' \r\n" << false << QByteArray("say 'Hello ' \r\n\n");
    QTest::newRow("lone CR, no telnet peer") << "a\rb" << false << QByteArray("a\r\nb");
    QTest::newRow("lone CR, telnet peer") << "a\rb" << true << QByteArray("a\rb");
    QTest::newRow("lone LF untouched") << "a\nb" << false << QByteArray("a\nb");
    QTest::newRow("two line ends") << "\r\n\r\n" << false << QByteArray("\r\n\n\r\n\n");
    QTest::newRow("empty") << "" << false << QByteArray();
    // Each character above 127 becomes one '?', so "Grüße" keeps its five places.
    QTest::newRow("umlauts") << "Grüße Jörg\r\n" << true << QByteArray("Gr??e J?rg\r\n");
    QTest::newRow("127 and 128") << QString(QChar(0x7f)) + QChar(0x80) << true << QByteArray("\x7f?");
    // The explicit length is needed because the constructor would otherwise stop at the NUL.
    QTest::newRow("NUL kept") << QString(QChar(0)) + "x" << true << QByteArray("\0x", 2);
    // QString holds this character as two UTF-16 units, and each is replaced on its own.
    QTest::newRow("outside the basic plane") << "a\U0001F600b" << true << QByteArray("a??b");
    QTest::newRow("euro sign") << "5 \u20ac" << false << QByteArray("5 ?");
}

void TestTelnetProtocol::wireBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, peer);
    QFETCH(QByteArray, expected);

    const std::string wire = textcodec::wireBytes(text, peer);
    QCOMPARE(QByteArray::fromStdString(wire), expected);
}

void TestTelnetProtocol::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QChar bad(0xFFFD);
    QTest::newRow("ASCII") << QByteArray("INFO: ok\r\n") << "INFO: ok\r\n";
    // Bytes are judged singly and not as UTF-8: the two bytes of one umlaut give two replacement
    // characters.
    QTest::newRow("UTF-8 umlaut") << QByteArray("\xc3\xa4") << QString(2, bad);
    QTest::newRow("Latin-1 umlaut") << QByteArray("J\xf6rg") << "J" + QString(bad) + "rg";
    QTest::newRow("127 128 255") << QByteArray("\x7f\x80\xff") << QString(QChar(0x7f)) + bad + bad;
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString(QChar(u'a')) + QChar(0) + u'b';
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestTelnetProtocol::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    const QString text = textcodec::decode(std::string_view(bytes.constData(), size_t(bytes.size())));
    // One character per byte, whatever the bytes are. Checked apart from the text, it shows a
    // changed length directly.
    QCOMPARE(text.size(), bytes.size());
    QCOMPARE(text, expected);
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestTelnetProtocol)
#include "tst_telnetprotocol.moc"
