/*
 * Parses the integer syntax that every field shares, formats numbers as decimal or upper-case
 * hexadecimal, and trims blanks. ParseInteger reads an optional prefix, then adds up digits in an
 * unsigned value and calls fail before any step could overflow, so the final cast only
 * reinterprets the bit pattern. TrimBlanks copies the slice that TrimBlanksView returns, and that
 * slice lives only as long as the caller's text.
 */
#include "Conversions.h"

namespace {

// Every refusal quotes the whole input and throws, so a caller never receives a partial value.
[[noreturn]] void fail(std::string_view text) {
    std::string message = "'";
    message.append(text);
    message.append("' ist kein g\xC3\xBCltiger Integerwert");
    throw EConvertError(std::move(message));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(char c) {
    // Bytes 128 and above, as in UTF-8 sequences, never count as blank.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

int32_t ParseInteger(std::string_view text) {
    size_t i = 0;
    // Only spaces are skipped, and only in front, so a trailing space fails later as a non-digit.
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        fail(text);

    bool hex = false;
    bool negative = false;
    const char first = text[i];
    if (first == '-' || first == '+') {
        negative = first == '-';
        ++i;
    } else if (first == '$' || first == 'x' || first == 'X') {
        hex = true;
        ++i;
    } else if (first == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        fail(text);

    uint32_t value = 0;
    if (hex) {
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            // A value above 0x0FFFFFFF would lose bits at the next shift, so a ninth significant
            // digit is refused. Leading zeros pass, so "$000000001" gives 1, and "$FFFFFFFF" gives
            // -1.
            if (digit < 0 || value > 0x0FFFFFFFu)
                fail(text);
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        return static_cast<int32_t>(value);
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Above 214748364 the next step would pass 2147483649, while 214748364 * 10 + 9 still
        // fits. The sign-dependent bound below then lets "-2147483648" through and refuses
        // "2147483648".
        if (c < '0' || c > '9' || value > 214748364u)
            fail(text);
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > (negative ? 2147483648u : 2147483647u))
        fail(text);
    // Negating in unsigned arithmetic keeps -2147483648 defined.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

std::string FormatDecimal(int32_t value) {
    return std::to_string(value);
}

std::string FormatHex(int32_t value, int minDigits) {
    static constexpr char digits[] = "0123456789ABCDEF";
    auto bits = static_cast<uint32_t>(value);
    std::string text;
    // A do-while loop, so 0 still yields "0".
    do {
        text.insert(text.begin(), digits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(text.size()) < minDigits)
        text.insert(0, static_cast<size_t>(minDigits) - text.size(), '0');
    return text;
}

std::string TrimBlanks(std::string_view text) {
    return std::string(TrimBlanksView(text));
}

std::string_view TrimBlanksView(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
