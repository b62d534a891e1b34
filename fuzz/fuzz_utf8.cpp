// The received-text decoder in UTF-8, fed what a server may send: however the bytes are cut into
// receives the text is the same, every ASCII byte comes out as itself and in order (so line ends and
// markers are never swallowed), no unpaired surrogate comes out, the text is never longer than the
// bytes, well-formed input decodes as Qt decodes it, and the text goes out and comes back unchanged.
#include "console/TextCodec.h"

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the receives end: after every (n+1)-th byte.
    const size_t step = size_t(data[0] % 8) + 1;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    textcodec::Decoder whole(textcodec::Encoding::Utf8);
    const QString text = whole.decode(bytes);

    textcodec::Decoder cut(textcodec::Encoding::Utf8);
    QString pieces;
    for (size_t at = 0; at < bytes.size(); at += step)
        pieces += cut.decode(bytes.substr(at, step));
    if (pieces != text || cut.pending() != whole.pending())
        __builtin_trap();

    if (size_t(text.size()) > bytes.size())
        __builtin_trap();
    QString ascii;
    for (const char c : bytes)
        if (uint8_t(c) < 0x80)
            ascii += QChar(char16_t(uint8_t(c)));
    QString asciiOut;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80)
            asciiOut += c;
        if (c.isHighSurrogate() && !(i + 1 < text.size() && text[i + 1].isLowSurrogate()))
            __builtin_trap();
        if (c.isLowSurrogate() && !(i > 0 && text[i - 1].isHighSurrogate()))
            __builtin_trap();
    }
    if (asciiOut != ascii)
        __builtin_trap();

    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (view.isValidUtf8() && text != QString::fromUtf8(view))
        __builtin_trap();

    textcodec::Decoder back(textcodec::Encoding::Utf8);
    if (back.decode(textcodec::wireBytes(text, true, textcodec::Encoding::Utf8)) != text)
        __builtin_trap();
    return 0;
}
