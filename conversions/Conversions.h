// Field text conversions: the integer syntax every field of the main window shares, and the
// texts the window shows for numbers. Byte strings in, byte strings out; only characters
// below 128 take part in any rule, so UTF-8 text passes through as typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Exception.h"

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Decimal with an optional sign, or hexadecimal behind "$", "x", "X", "0x" or "0X"; spaces in
// front only. Exactly -2147483648..2147483647 decimal and 0..FFFFFFFF hexadecimal (as the
// 32-bit pattern). Anything else raises EConvertError quoting the whole text.
int32_t ParseInteger(std::string_view text);

std::string FormatDecimal(int32_t value);

// Upper-case digits of the unsigned 32-bit pattern, zero-filled to at least minDigits.
std::string FormatHex(int32_t value, int minDigits);

// Without the characters 0..32 at either end.
std::string TrimBlanks(std::string_view text);
// The same, as the part of text that TrimBlanks keeps.
std::string_view TrimBlanksView(std::string_view text);
