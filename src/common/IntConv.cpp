/*
 * Converts typed text to signed 32-bit numbers and guards the arithmetic done on them. The parser
 * reports bad text as an empty optional, which strToInt turns into an exception; the checked
 * helpers throw as well, so no wrapped or cut-off result reaches a caller.
 */
#include "common/IntConv.h"
#include "common/KError.h"

#include <limits>

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::optional<int32_t> tryStrToInt(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    // Empty text, or blanks, a sign or a prefix with nothing after it, such as "-" or "0x".
    if (i == n)
        return std::nullopt;

    if (hex) {
        // Eight digits fill the 32 bits exactly; a ninth would shift the first one out unnoticed.
        if (n - i > 8)
            return std::nullopt;
        uint32_t value = 0;
        for (; i < n; ++i) {
            const int d = hexValue(text[i].unicode());
            if (d < 0)
                return std::nullopt;
            value = (value << 4) | uint32_t(d);
        }
        // Unsigned negation wraps without undefined behaviour: "-$1" becomes FFFFFFFF, returned as
        // -1.
        if (negative)
            value = 0u - value;
        return int32_t(value);
    }

    // Accumulate as a negative number so that -2147483648 fits.
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Tested after every digit, so the 64-bit sum cannot overflow however long the text is.
        // The one extra lets 2147483648 through until the sign is applied: kept with a minus,
        // refused below without.
        if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

int32_t strToInt(const QString &text)
{
    if (const auto value = tryStrToInt(text))
        return *value;
    throw kerr::convert(text);
}

int32_t checkedMul(int32_t a, int32_t b)
{
    int32_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        throw kerr::overflow();
    return result;
}

uint16_t checkedPort(int32_t value)
{
    if (value < 0 || value > 65535)
        throw kerr::range();
    return uint16_t(value);
}

uint32_t intervalMilliseconds(int32_t minutes)
{
    // 35791 minutes give 2147460000; 35792 exceed the 32-bit range and throw overflow, while -1
    // gives -60000 and throws the range error below.
    const int32_t ms = checkedMul(checkedMul(minutes, 1000), 60);
    if (ms < 0)
        throw kerr::range();
    return uint32_t(ms);
}
