// Numbers and addresses as i2c-tools take them, and text from outside as messages show it.
#include <algorithm>
#include <cstdio>

#include "Cli.h"

namespace tarvek::cli {

// Parses `text` as decimal, or as hexadecimal after 0x or 0X, and checks it against least..most;
// every refusal is a UsageError that names `what` with the quoted text. For example, "0x1F"
// becomes the digits "1F", read in base 16 as 31.
int64_t Number(const std::string &text, const std::string &what, int64_t least, int64_t most,
               Shown shown) {
    // Formats the bounds in range messages: in decimal, or in hexadecimal padded to at least two
    // digits, so 8 shows as 0x08 and 511 as 0x1ff.
    const auto show = [shown](int64_t value) {
        if (shown == Shown::Decimal)
            return std::to_string(value);
        char out[24];
        std::snprintf(out, sizeof out, "0x%02llx", static_cast<unsigned long long>(value));
        return std::string(out);
    };
    const std::string quoted = what + " " + Quote(text);
    // It needs more than two characters, so a bare "0x" is kept whole as decimal digits and fails
    // the digit check instead of becoming an empty hexadecimal number.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos)
        throw UsageError(quoted + " is not a number (decimal, or hexadecimal after 0x)");
    // This is the index of the first nonzero digit, or the length when every digit is 0. Leading
    // zeros don't count toward the limit below.
    const size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
    // More than 12 significant digits are refused as out of range before stoll runs, so stoll
    // never overflows and throws. Twelve hexadecimal digits, at most 2^48-1, still fit in int64_t.
    if (digits.size() - significant > 12)
        throw UsageError(quoted + " is outside " + show(least) + " to " + show(most));
    const int64_t value = std::stoll(digits, nullptr, hex ? 16 : 10);
    // A decimal number with a leading zero passes only when reading it as octal gives the same
    // value. "07" and "00" pass. "010" is refused with "(8)". "09" is refused without a figure,
    // since 9 is no octal digit.
    if (!hex && digits.size() > 1 && digits[0] == '0') {
        const bool octal = digits.find_first_of("89") == std::string::npos;
        if (!octal || std::stoll(digits, nullptr, 8) != value)
            throw UsageError(
                quoted + " starts with 0, which i2c-tools read as octal" +
                (octal ? " (" + std::to_string(std::stoll(digits, nullptr, 8)) + ")" : "") +
                ": write it without the 0, or in hexadecimal after 0x");
    }
    // The range is checked only after the octal rule, so "010" is refused for its leading zero
    // even when 10 lies in range.
    if (value < least || value > most)
        throw UsageError(quoted + " is outside " + show(least) + " to " + show(most));
    return value;
}

std::string Quote(const std::string &text) {
    // Appended, not "'" + ...: GCC 12 warns falsely (-Wrestrict) on that form when optimising.
    std::string quoted(1, '\'');
    quoted += Printable(text);
    quoted += '\'';
    return quoted;
}

namespace {
bool reserved(int slave) {
    return slave < 0x08 || slave > 0x77;
}
// Builds the message for a reserved address and picks the low or high band from the slave's value.
// The callers throw it.
std::string refusedReserved(const std::string &text, const std::string &what, int slave) {
    return what + " " + Quote(text) + " is a reserved address (" +
           (slave < 0x08 ? "0x00-0x07: the general call, CBUS and high-speed codes"
                         : "0x78-0x7f: 10-bit addressing and future use") +
           "); --all sends to it";
}
} // namespace

int Slave(const std::string &text, const std::string &what, Addresses allowed) {
    // The number is always parsed within the whole 7-bit range 0x00-0x7F, so 0x80 is reported as
    // out of range. Only after that is it checked against the reserved bands.
    const int slave = static_cast<int>(Number(text, what, 0x00, 0x7F));
    if (allowed == Addresses::Regular && reserved(slave))
        throw UsageError(refusedReserved(text, what, slave));
    return slave;
}

int FirstSlave(const std::string &text, Addresses allowed) {
    // It parses with Addresses::All and does its own reserved check, so it can add a hint for the
    // low band: "1" is answered with "did you mean -a i2c-1?".
    const int slave = Slave(text, "SLAVE", Addresses::All);
    if (allowed == Addresses::Regular && reserved(slave))
        throw UsageError(refusedReserved(text, "SLAVE", slave) +
                         (slave < 0x08 ? "; the adapter is chosen with -a, not by a bus number "
                                         "first: did you mean -a i2c-" +
                                             std::to_string(slave) + "?"
                                       : ""));
    return slave;
}

Addresses Allowed(const Arguments &arguments) {
    return arguments.Has("--all") ? Addresses::All : Addresses::Regular;
}

} // namespace tarvek::cli
