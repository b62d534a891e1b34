// Differential fuzzing of the whole-number conversion against an independent reference that leans on
// the C library's strtoll/strtoul.
#include "common/IntConv.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<int32_t> reference(const QString &text)
{
    // Only ASCII can be valid; anything else is rejected before the C library sees it.
    std::string s;
    for (const QChar c : text) {
        if (c.unicode() > 127 || c.unicode() == 0)
            return std::nullopt;
        s += char(c.unicode());
    }
    size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    std::string rest = s.substr(i);
    int base = 10;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        base = 16;
        rest.erase(0, 1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.erase(0, 2);
    }
    if (rest.empty())
        return std::nullopt;
    for (const char c : rest) {
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
        if (!ok)
            return std::nullopt;
    }
    if (base == 16) {
        if (rest.size() > 8)
            return std::nullopt;
        uint32_t v = uint32_t(std::strtoul(rest.c_str(), nullptr, 16));
        if (negative)
            v = ~v + 1u;
        return int32_t(v);
    }
    // Decimal: strip leading zeros so that strtoll never sees more than it can hold.
    const size_t nz = rest.find_first_not_of('0');
    rest = nz == std::string::npos ? "0" : rest.substr(nz);
    if (rest.size() > 10)
        return std::nullopt;
    long long v = std::strtoll(rest.c_str(), nullptr, 10);
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return int32_t(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bytes as UTF-16 units when the first byte is odd, else as Latin-1: both kinds of text get tried.
    QString text;
    if (size > 0 && (data[0] & 1)) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    } else if (size > 0) {
        text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    }
    if (tryStrToInt(text) != reference(text))
        __builtin_trap();
    return 0;
}
