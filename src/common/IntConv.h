#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// Whole-number conversion of typed text: leading blanks, one sign, then decimal digits or up to eight
// hexadecimal digits after "$", "x", "X", "0x" or "0X" (wrapping to negative from 80000000 on).
// Anything else, trailing blanks included, is not a number.
std::optional<int32_t> tryStrToInt(const QString &text);

// As above, raising the conversion error with the text as typed.
int32_t strToInt(const QString &text);

// Guarded arithmetic on signed 32-bit numbers.
int32_t checkedMul(int32_t a, int32_t b);          // "Integerüberlauf" beyond the 32-bit range
uint16_t checkedPort(int32_t value);               // "Fehler bei Bereichsprüfung" outside 0…65535
uint32_t intervalMilliseconds(int32_t minutes);    // minutes × 1000 × 60, each step guarded, not negative
