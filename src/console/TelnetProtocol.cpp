/*
 * Splits a telnet byte stream into data and commands with a state machine whose state lives in
 * members, so a command may begin in one receive and end in a later one. Data gathers in m_data
 * and goes to the sink before a subnegotiation, at an end-of-record mark and at the end of each
 * receive; replies go out as soon as their command is complete. Call reset before a new
 * connection's bytes, or a half-read command would swallow the first of them.
 */
#include "console/TelnetProtocol.h"

#include <cstring>

namespace telnet {

Protocol::Protocol(std::string terminalType) : m_terminal(std::move(terminalType)) {}

// The terminal type is kept, so the next connection answers with the same one.
void Protocol::reset()
{
    m_data.clear();
    m_state = State::Data;
    m_verb = 0;
    m_sbOption = 0;
    m_sbTerminalSend = false;
    m_peer = false;
}

void Protocol::flush(Sink &sink)
{
    if (m_data.empty())
        return;
    // Move out first: the sink may throw, and the next receive must not deliver these bytes again.
    std::string data;
    data.swap(m_data);
    sink.chunk(data);
}

// Keeps no record of what was agreed, so a repeated verb is answered again. DO with OPT_TTYPE
// returns IAC WILL OPT_TTYPE; DO with an option not listed returns IAC WONT and that option.
void Protocol::answerVerb(uint8_t verb, uint8_t option, Sink &sink)
{
    uint8_t reply = 0;
    switch (verb) {
    case WILL:
        reply = (option == OPT_ECHO || option == OPT_EOR) ? DO : DONT;
        break;
    case WONT:
        reply = DONT;
        break;
    case DO:
        reply = (option == OPT_ECHO || option == OPT_TTYPE) ? WILL : WONT;
        break;
    case DONT:
        reply = WONT;
        break;
    }
    const char bytes[3] = {char(IAC), char(reply), char(option)};
    sink.answer(std::string_view(bytes, 3));
}

void Protocol::receive(std::string_view in, Sink &sink)
{
    const char *p = in.data();
    const char *const end = p + in.size();
    while (p < end) {
        const uint8_t b = uint8_t(*p);
        switch (m_state) {
        case State::Data: {
            // Whole runs of data bytes at once.
            const void *iac = std::memchr(p, IAC, size_t(end - p));
            const char *stop = iac ? static_cast<const char *>(iac) : end;
            m_data.append(p, size_t(stop - p));
            p = stop;
            if (p < end) {
                // Even an IAC that only escapes a data byte 255 sets this.
                m_peer = true;
                m_state = State::Iac;
                ++p;
            }
            continue;
        }
        case State::Iac:
            if (b == IAC) {
                m_data.push_back(char(IAC));
                m_state = State::Data;
            } else if (b >= WILL) {
                // IAC was taken above, which leaves 251 to 254, the four verbs answerVerb handles.
                m_verb = b;
                m_state = State::Verb;
            } else if (b == SB) {
                m_state = State::SbOption;
                ++p;
                flush(sink);
                continue;
            } else if (b == EOR_MARK) {
                m_state = State::Data;
                ++p;
                flush(sink);
                continue;
            } else {
                m_state = State::Data;   // NOP, GA, a stray SE and the like: dropped
            }
            break;
        case State::Verb:
            m_state = State::Data;
            ++p;
            // Data received before the command may still sit in m_data, so the reply can leave
            // ahead of it.
            answerVerb(m_verb, b, sink);
            continue;
        case State::SbOption:
            m_sbOption = b;
            m_sbTerminalSend = false;
            m_state = b == IAC ? State::SbIac : State::SbFirst;
            break;
        case State::SbFirst:
            if (b == IAC) {
                m_state = State::SbIac;
            } else {
                // IAC SB OPT_TTYPE 1 IAC SE sets the flag here; the closing SE then sends IAC SB
                // OPT_TTYPE 0, the terminal type, IAC SE.
                m_sbTerminalSend = m_sbOption == OPT_TTYPE && b == 1;
                m_state = State::SbBody;
            }
            break;
        case State::SbBody: {
            // The body is skipped, never kept, however long a server makes it.
            const void *iac = std::memchr(p, IAC, size_t(end - p));
            if (!iac) {
                p = end;
                continue;
            }
            p = static_cast<const char *>(iac);
            m_state = State::SbIac;
            break;
        }
        case State::SbIac:
            if (b == SE) {
                m_state = State::Data;
                ++p;
                if (m_sbTerminalSend) {
                    m_sbTerminalSend = false;
                    std::string reply{char(IAC), char(SB), char(OPT_TTYPE), char(0)};
                    reply += m_terminal;
                    reply += char(IAC);
                    reply += char(SE);
                    sink.answer(reply);
                }
                continue;
            }
            // IAC IAC, or any other command inside a subnegotiation, is part of its body.
            m_state = State::SbBody;
            break;
        }
        // Cases that break leave p on the byte they used; those that continue have already moved
        // it.
        ++p;
    }
    flush(sink);
}

} // namespace telnet
