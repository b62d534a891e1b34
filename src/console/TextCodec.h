#pragma once

#include <QString>
#include <string>
#include <string_view>

// The console speaks 7-bit ASCII both ways.
namespace textcodec {

// One character per byte: 0…127 as they are, 128…255 as the replacement character U+FFFD.
QString decode(std::string_view bytes);

// One byte per UTF-16 unit: its code when it is 0…127, else "?" (so a character outside the basic
// plane becomes "??").
inline char encodeChar(QChar c)
{
    return c.unicode() <= 127 ? char(c.unicode()) : '?';
}

// The bytes a text goes out as. While the server has sent no telnet command yet, each CR goes out as
// CR LF (the LF of a CR LF is sent as well); afterwards CR goes out as it is.
std::string wireBytes(const QString &text, bool peerFlag);

} // namespace textcodec
