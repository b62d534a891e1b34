// The telnet core against arbitrary server bytes. The first two input bytes choose where the rest is
// cut into two receives; the result must not depend on the cut, and nothing but the answers of the
// negotiation table may come out. The data then goes through the line assembler, whose lines must not
// depend on how the chunks were cut either; an assembler with short pieces must cut long lines where
// an independent reference does.
#include "console/LineAssembler.h"
#include "console/TelnetProtocol.h"
#include "console/TextCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Lines : LineAssembler::Sink
{
    std::vector<QString> lines;
    size_t prompts = 0;
    void line(QStringView line) override { lines.push_back(line.toString()); }
    void passwordPrompt() override { ++prompts; }
};

// The lines of `data` as an assembler with pieces of at most `n` characters hands them on: split at
// every CR LF, each line cut after n characters (n - 1 where the cut would fall inside a surrogate
// pair), the text after the last CR LF a line of its own when there is any.
std::vector<QString> referenceLines(const QString &data, qsizetype n)
{
    std::vector<QString> out;
    qsizetype lineStart = 0;
    const auto cutLine = [&](qsizetype end) {
        qsizetype at = lineStart;
        while (end - at > n) {
            qsizetype size = n;
            if (QChar::isHighSurrogate(data[at + n - 1].unicode()) && QChar::isLowSurrogate(data[at + n].unicode()))
                size = n - 1;
            out.push_back(data.mid(at, size));
            at += size;
        }
        out.push_back(data.mid(at, end - at));
    };
    for (qsizetype i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == u'\r' && data[i + 1] == u'\n') {
            cutLine(i);
            lineStart = i + 2;
            ++i;
        }
    }
    if (lineStart < data.size())
        cutLine(data.size());
    return out;
}

struct Collector : telnet::Sink
{
    explicit Collector(qsizetype longestPiece = LineAssembler::kLongestPiece) : assembler(longestPiece) {}
    std::string data;
    std::vector<std::string> answers;
    size_t chunks = 0;
    LineAssembler assembler;
    Lines routed;

    void answer(std::string_view bytes) override { answers.emplace_back(bytes); }
    void chunk(std::string_view bytes) override
    {
        if (bytes.empty())
            __builtin_trap();   // an empty chunk would be a data event without data
        data += bytes;
        ++chunks;
        assembler.feed(textcodec::decode(bytes), routed);
    }
    void end() { assembler.flush(routed); }
};

const std::string kTerminalTypeIs("\xff\xfa\x18\x00" "dumb" "\xff\xf0", 10);

bool allowedAnswer(const std::string &a)
{
    if (a == kTerminalTypeIs)
        return true;
    if (a.size() != 3 || uint8_t(a[0]) != telnet::IAC)
        return false;
    const uint8_t verb = uint8_t(a[1]), option = uint8_t(a[2]);
    switch (verb) {
    case telnet::DO:     // only what the client accepts from the server
        return option == telnet::OPT_ECHO || option == telnet::OPT_EOR;
    case telnet::WILL:   // only what the client offers when asked
        return option == telnet::OPT_ECHO || option == telnet::OPT_TTYPE;
    case telnet::DONT:
    case telnet::WONT:
        return true;
    default:
        return false;
    }
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(raw) + 2, size - 2);
    const size_t cut = (size_t(raw[0]) | size_t(raw[1]) << 8) % (input.size() + 1);

    telnet::Protocol whole;
    Collector one;
    whole.receive(input, one);

    telnet::Protocol cutInTwo;
    Collector two;
    cutInTwo.receive(input.substr(0, cut), two);
    cutInTwo.receive(input.substr(cut), two);

    one.end();
    two.end();
    check(two.data == one.data);
    // A prompt is the text after the last line end at the moment it arrives, so where the stream is
    // cut decides whether "Enter password:" followed by more text is one; nothing else may depend on it.
    if (one.data.find("Enter password:") == std::string::npos) {
        check(two.routed.lines == one.routed.lines);
        check(one.routed.prompts == 0 && two.routed.prompts == 0);
        // Nothing is lost or added: the lines and their line ends give back the data.
        const QString data = textcodec::decode(one.data);
        QString joined;
        for (size_t i = 0; i < one.routed.lines.size(); ++i)
            joined += (i ? QStringLiteral("\r\n") : QString()) + one.routed.lines[i];
        if (data.endsWith(QStringLiteral("\r\n")))
            joined += QStringLiteral("\r\n");
        check(data.size() > LineAssembler::kLongestPiece || joined == data);
        check(one.routed.lines == referenceLines(data, LineAssembler::kLongestPiece));

        // Short pieces, so that the fuzzer's inputs hold many long lines.
        const qsizetype piece = 16 + raw[0] % 16;
        telnet::Protocol shortWhole, shortCut;
        Collector shortOne(piece), shortTwo(piece);
        shortWhole.receive(input, shortOne);
        shortCut.receive(input.substr(0, cut), shortTwo);
        shortCut.receive(input.substr(cut), shortTwo);
        shortOne.end();
        shortTwo.end();
        const std::vector<QString> expected = referenceLines(data, piece);
        check(shortOne.routed.lines == expected);
        check(shortTwo.routed.lines == expected);
    }
    check(two.answers == one.answers);
    check(two.chunks >= one.chunks && two.chunks <= one.chunks + 1);
    check(one.data.size() <= input.size());
    for (const std::string &a : one.answers)
        check(allowedAnswer(a));

    const bool sawIac = std::memchr(input.data(), telnet::IAC, input.size()) != nullptr;
    check(whole.peerFlag() == sawIac);
    check(cutInTwo.peerFlag() == sawIac);

    // One byte more completes at most one data byte or one answer, and takes nothing back.
    if (cut < input.size()) {
        telnet::Protocol shorter, longer;
        Collector a, b;
        shorter.receive(input.substr(0, cut), a);
        longer.receive(input.substr(0, cut + 1), b);
        check(b.data.size() >= a.data.size() && b.data.size() <= a.data.size() + 1);
        check(b.data.compare(0, a.data.size(), a.data) == 0);
        check(b.answers.size() >= a.answers.size() && b.answers.size() <= a.answers.size() + 1);
        check(std::equal(a.answers.begin(), a.answers.end(), b.answers.begin()));
    }

    // A new connection on the same object behaves like a fresh one.
    whole.reset();
    check(!whole.peerFlag());
    Collector again;
    whole.receive(input, again);
    check(again.data == one.data && again.answers == one.answers && again.chunks == one.chunks);
    return 0;
}
