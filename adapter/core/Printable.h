// Text from outside (TARVEK_ADAPTER, a path) as it may stand in a message: every byte that is
// not printable ASCII, and the backslash, written as a C escape, so one line stays one line and
// nothing reaches a terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace tarvek {

inline std::string Printable(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            out += "\\\\";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else
            out += c;
    }
    return out;
}

} // namespace tarvek
