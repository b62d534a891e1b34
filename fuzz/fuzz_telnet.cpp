// The telnet core against arbitrary server bytes. The first two input bytes choose where the rest is
// cut into two receives; the result must not depend on the cut, and nothing but the answers of the
// negotiation table may come out.
#include "console/TelnetProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Collector : telnet::Sink
{
    std::string data;
    std::vector<std::string> answers;
    size_t chunks = 0;

    void answer(std::string_view bytes) override { answers.emplace_back(bytes); }
    void chunk(std::string_view bytes) override
    {
        if (bytes.empty())
            __builtin_trap();   // an empty chunk would be a data event without data
        data += bytes;
        ++chunks;
    }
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

    check(two.data == one.data);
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
