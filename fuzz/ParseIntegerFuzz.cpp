// ParseInteger on arbitrary bytes, judged by properties, not by a second copy of its rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Conversions.h"

namespace {

// Every refusal must read as the input in single quotes followed by this fixed tail, checked byte
// for byte in the catch below.
const std::string kTail = "' ist kein g\xC3\xBCltiger Integerwert";

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Canonical digits for comparison: "007" becomes "7", and both "000" and "" become "0".
std::string withoutLeadingZeros(std::string digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Only a to f are raised, because the hex check compares against FormatHex's digits in upper case
// and leaves other characters as they are.
std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Each value must parse back from its decimal form, from "$" with the fewest hex digits, and from
// "0x" with eight, so negative values must come back from their 32-bit hex forms too.
void roundTrips(int32_t value) {
    require(ParseInteger(FormatDecimal(value)) == value);
    require(ParseInteger("$" + FormatHex(value, 0)) == value);
    require(ParseInteger("0x" + FormatHex(value, 8)) == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    int32_t value;
    try {
        value = ParseInteger(text);
    } catch (const EConvertError &e) {
        require(e.Message() == "'" + text + kTail);
        // A refused input still feeds a round trip: its first four bytes, little-endian, as an
        // int32; 01 00 00 80 gives 0x80000001. The cast keeps the 24-bit shift out of signed
        // overflow.
        if (size >= 4)
            roundTrips(static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                            static_cast<uint32_t>(data[3]) << 24));
        return 0;
    }
    roundTrips(value);

    // Set aside the leading spaces, then the sign or prefix; what is left are the digits.
    size_t i = text.find_first_not_of(' ');
    // An accepted text holds something besides spaces.
    require(i != std::string::npos);
    bool hex = false;
    bool negative = false;
    // After a sign the rest is checked as decimal digits; only an unsigned text is checked for a
    // hex prefix.
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    } else if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        hex = true;
        i += 2;
    }
    const std::string digits = withoutLeadingZeros(text.substr(i));
    if (hex) {
        require(upper(digits) == FormatHex(value, 0));
    } else if (negative) {
        require(value <= 0);
        // "-0" parses to 0, whose decimal form has no minus to strip.
        require(digits == (value == 0 ? "0" : FormatDecimal(value).substr(1)));
    } else {
        require(value >= 0);
        require(digits == FormatDecimal(value));
    }
    return 0;
}
