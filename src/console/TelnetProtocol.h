#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The telnet side of the console link, without sockets: bytes of one receive in, answers and data
// chunks out, in the order the bytes came. The client only answers; it opens no negotiation and keeps
// no record of options, so every request, a repeated one too, gets its answer.
namespace telnet {

enum Byte : uint8_t {
    SE = 240,
    NOP = 241,
    GA = 249,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
    EOR_MARK = 239,   // IAC EOR: end of record
};

enum Option : uint8_t {
    OPT_ECHO = 1,
    OPT_TTYPE = 24,
    OPT_EOR = 25,
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual void answer(std::string_view bytes) = 0;  // write these bytes now
    virtual void chunk(std::string_view data) = 0;    // deliver these data bytes as one chunk
};

class Protocol
{
public:
    explicit Protocol(std::string terminalType = "dumb");

    // A new connection: no partial command, peer flag false.
    void reset();

    // True from the first IAC byte received on this connection.
    bool peerFlag() const { return m_peer; }

    // Walks one receive. Answers go to the sink as they are met; data is gathered and delivered when
    // the receive is used up, or at an IAC SB or IAC EOR. A command cut off at the end of the receive
    // is completed from the next one. A sink that throws leaves the state usable.
    void receive(std::string_view bytes, Sink &sink);

private:
    enum class State : uint8_t { Data, Iac, Verb, SbOption, SbFirst, SbBody, SbIac };

    void flush(Sink &sink);
    void answerVerb(uint8_t verb, uint8_t option, Sink &sink);

    std::string m_terminal;
    std::string m_data;
    State m_state = State::Data;
    uint8_t m_verb = 0;
    uint8_t m_sbOption = 0;
    bool m_sbTerminalSend = false;
    bool m_peer = false;
};

} // namespace telnet
