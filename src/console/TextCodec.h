#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// The console speaks 7-bit ASCII both ways, unless the settings file asks for UTF-8.
namespace textcodec {

enum class Encoding { Ascii, Utf8 };

// The value of "Encoding" in the settings file: "UTF-8" (in any letter case) gives UTF-8, anything
// else, an absent key too, ASCII.
Encoding encodingNamed(const QString &name);

// One character per byte: 0…127 as they are, 128…255 as the replacement character U+FFFD.
QString decode(std::string_view bytes);

// One byte per UTF-16 unit: its code when it is 0…127, else "?" (so a character outside the basic
// plane becomes "??").
inline char encodeChar(QChar c)
{
    return c.unicode() <= 127 ? char(c.unicode()) : '?';
}

// The bytes a text goes out as. While the server has sent no telnet command yet, each CR goes out as
// CR LF (the LF of a CR LF is sent as well); afterwards CR goes out as it is. In UTF-8 a character
// outside ASCII takes its UTF-8 bytes (an unpaired surrogate goes out as "?"); no byte of those is a
// CR, so the line-end rule is the same in both.
std::string wireBytes(const QString &text, bool peerFlag, Encoding encoding = Encoding::Ascii);

// Received bytes to text, one connection's stream at a time. In UTF-8 a sequence cut at the end of
// one receive waits for the rest in the next; each ill-formed part (a stray continuation byte, a byte
// that can never occur, an overlong form, a surrogate, a sequence cut short by another byte) becomes
// one U+FFFD, and the byte that cut it short is decoded on its own. ASCII bytes always come out as
// they went in, so the telnet routing markers and the prompt are found alike in both encodings.
class Decoder
{
public:
    explicit Decoder(Encoding encoding = Encoding::Ascii) : m_encoding(encoding) {}

    Encoding encoding() const { return m_encoding; }
    void setEncoding(Encoding encoding);

    // Never longer than the bytes given plus those still waiting from the call before.
    QString decode(std::string_view bytes);

    // A new connection: a sequence left unfinished by the old one is dropped.
    void reset();
    // The stream has ended: a sequence left unfinished comes out as one U+FFFD, as it would had
    // another byte cut it short; else nothing. Ready for a new stream afterwards.
    QString finish();
    bool pending() const { return m_needed != 0; }

private:
    Encoding m_encoding;
    uint32_t m_code = 0;
    uint8_t m_needed = 0;   // continuation bytes the sequence under way still needs
    uint8_t m_lower = 0x80;
    uint8_t m_upper = 0xBF;
};

} // namespace textcodec
