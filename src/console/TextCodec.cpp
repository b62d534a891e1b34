/*
 * Turns received bytes into UTF-16 text, and text into the bytes to send. On the way in, a Decoder
 * in ASCII mode hands over to the free decode and keeps no state; in UTF-8 mode it carries an
 * unfinished sequence from call to call, so one object must see the bytes of one stream in order.
 * On the way out, wireBytes keeps nothing between calls and takes the line-end rule from its
 * caller's flag.
 */
#include "console/TextCodec.h"

namespace textcodec {

Encoding encodingNamed(const QString &name)
{
    return name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ? Encoding::Utf8 : Encoding::Ascii;
}

QString decode(std::string_view bytes)
{
    // Left uninitialised because the loop writes one unit for each byte.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        *out++ = b < 128 ? char16_t(b) : char16_t(0xFFFD);
    }
    return text;
}

namespace {

// Expects a code of 0x80 or more: there is no one-byte form here, as wireBytes sends ASCII through
// encodeChar. The last line, shared by all lengths, adds the low six bits. U+00E9 gives C3 A9,
// U+1F600 gives F0 9F 98 80.
void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
    }
    out += char(0x80 | (code & 0x3F));
}

} // namespace

std::string wireBytes(const QString &text, bool peerFlag, Encoding encoding)
{
    std::string out;
    out.reserve(size_t(text.size()) + 2);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.unicode() <= 127 || encoding == Encoding::Ascii) {
            const char b = encodeChar(c);
            out += b;
            if (b == '\r' && !peerFlag)
                out += '\n';
        } else if (!c.isSurrogate()) {
            appendUtf8(out, c.unicode());
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1]));
            // The pair used up two units; without this step its low half would be met again and
            // add a "?".
            ++i;
        } else {
            out += '?';
        }
    }
    return out;
}

void Decoder::setEncoding(Encoding encoding)
{
    m_encoding = encoding;
    // A sequence half read in the old encoding is dropped without a U+FFFD.
    reset();
}

void Decoder::reset()
{
    m_code = 0;
    m_needed = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
}

QString Decoder::finish()
{
    // Asked before reset() clears m_needed, on which pending() rests.
    const bool cut = pending();
    reset();
    return cut ? QString(QChar::ReplacementCharacter) : QString();
}

QString Decoder::decode(std::string_view bytes)
{
    if (m_encoding == Encoding::Ascii)
        return textcodec::decode(bytes);

    // Each byte gives at most one unit, a byte that cuts a sequence short two (U+FFFD and itself),
    // but then the bytes of that sequence gave none; four bytes give a surrogate pair.
    QString text(qsizetype(bytes.size()) + 3, Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    for (const char c : bytes) {
        auto b = uint8_t(c);
        if (m_needed != 0) {
            if (b >= m_lower && b <= m_upper) {
                // A narrowed range holds for the second byte only; any later one may be 80 to BF.
                m_lower = 0x80;
                m_upper = 0xBF;
                // Six more bits move in with each byte: E2 82 AC goes 0x02, 0x82, 0x20AC.
                m_code = (m_code << 6) | (b & 0x3F);
                if (--m_needed != 0)
                    continue;
                if (m_code >= 0x10000) {
                    *out++ = char16_t(QChar::highSurrogate(m_code));
                    *out++ = char16_t(QChar::lowSurrogate(m_code));
                } else {
                    *out++ = char16_t(m_code);
                }
                continue;
            }
            // Cut short: the part so far is one replacement, and this byte starts afresh.
            reset();
            *out++ = u'\uFFFD';
        }
        if (b < 0x80) {
            *out++ = char16_t(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            m_needed = 1;
            m_code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // No overlong forms, no surrogates.
            if (b == 0xE0)
                m_lower = 0xA0;
            else if (b == 0xED)
                m_upper = 0x9F;
            m_needed = 2;
            m_code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // No overlong forms, nothing beyond U+10FFFF.
            if (b == 0xF0)
                m_lower = 0x90;
            else if (b == 0xF4)
                m_upper = 0x8F;
            m_needed = 3;
            m_code = b & 0x07;
        } else {
            *out++ = u'\uFFFD';
        }
    }
    text.truncate(out - begin);
    return text;
}

} // namespace textcodec
