#include "console/TextCodec.h"

namespace textcodec {

QString decode(std::string_view bytes)
{
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        *out++ = b < 128 ? char16_t(b) : char16_t(0xFFFD);
    }
    return text;
}

std::string wireBytes(const QString &text, bool peerFlag)
{
    std::string out;
    out.reserve(size_t(text.size()) + 2);
    for (const QChar c : text) {
        const char b = encodeChar(c);
        out += b;
        if (b == '\r' && !peerFlag)
            out += '\n';
    }
    return out;
}

} // namespace textcodec
