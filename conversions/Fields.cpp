/*
 * Applies the main window's field rules on top of ParseInteger. The EEPROM fields return a
 * FieldNumber that carries a message instead of throwing, while the slave, count and data-byte
 * parsers throw when they refuse. Hexadecimal fields go through parseHex, and the formatting
 * helpers build the texts the result boxes show.
 */
#include "Fields.h"

namespace {

int32_t parseHex(std::string_view digits) {
    // With "$" in front, a field such as "0x48" or " 48" fails at the 'x' or at the space, because
    // ParseInteger skips spaces only before the prefix.
    std::string text = "$";
    text.append(digits);
    return ParseInteger(text);
}

// A number from 0 to limit - 1, or the check's message.
FieldNumber parseBelow(std::string_view text, int32_t limit) {
    FieldNumber field;
    try {
        field.value = ParseInteger(text);
    } catch (const EConvertError &) {
        field.message = "Please enter a decimal value!";
        return field;
    }
    // A parse failure and a range failure give different messages: "-1" parses, but it reports the
    // bound.
    if (field.value < 0 || field.value >= limit)
        field.message = "Please enter a value < " + FormatDecimal(limit);
    return field;
}

} // namespace

FieldNumber ParseEepromAddress(std::string_view text) {
    return parseBelow(text, limits::kEepromSize);
}

FieldNumber ParseEepromValue(std::string_view text) {
    return parseBelow(text, limits::kMaxByte + 1);
}

uint8_t ParseSlaveAddress(std::string_view field) {
    const int32_t slave = parseHex(field);
    // Eight digits with the top bit set, such as "FFFFFFFF", parse as a negative number, hence the
    // lower bound.
    if (slave < 0 || slave > limits::kMaxSlave)
        throw Exception("Slave address " + std::string(field) + " is out of range 00 to " +
                        FormatHex(limits::kMaxSlave, 2));
    return static_cast<uint8_t>(slave);
}

int32_t ParseByteCount(std::string_view field) {
    // The full ParseInteger syntax applies here, so "$10" counts as 16.
    const int32_t count = ParseInteger(field);
    if (count < 1 || count > limits::kMaxTransfer)
        throw Exception("Count of bytes must be 1 to " + FormatDecimal(limits::kMaxTransfer));
    return count;
}

std::vector<uint8_t> ParseDataBytes(std::string_view text) {
    // Join the lines, each stripped and followed by one space.
    std::string working;
    working.reserve(text.size() + 1);
    // A final '\n' moves start to the end, so no empty line follows it. An empty text yields an
    // empty list without raising.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        working += TrimBlanksView(text.substr(start, end - start));
        working += ' ';
        start = end + 1;
    }

    // Each pass strips what is left, so its end is trimmed once and its start moves on: the
    // whole walk is linear in the text.
    std::vector<uint8_t> bytes;
    std::string_view rest = working;
    while (!rest.empty()) {
        rest = TrimBlanksView(rest);
        const size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);

        // The limit is checked before each token is converted, so exactly limits::kMaxTransfer
        // tokens pass and the next one raises.
        if (bytes.size() == static_cast<size_t>(limits::kMaxTransfer))
            throw Exception("At most " + FormatDecimal(limits::kMaxTransfer) +
                            " data bytes can be sent at once");
        // A text made only of blanks leaves an empty token here, and parseHex then raises
        // EConvertError. The same happens for a token that holds a tab or any other character that
        // is not hexadecimal.
        const int32_t value = parseHex(token);
        if (value < 0 || value > limits::kMaxByte)
            throw Exception("Data byte " + std::string(token) + " is out of range 00 to " +
                            FormatHex(limits::kMaxByte, 2));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string FormatByteLines(const std::vector<uint8_t> &bytes) {
    std::string text;
    // Two digits and one line break per byte.
    text.reserve(bytes.size() * 3);
    for (uint8_t byte : bytes) {
        text += FormatHex(byte, 2);
        text += '\n';
    }
    return text;
}

std::string FormatScanLine(int32_t slave) {
    return "0x" + FormatHex(slave, 2);
}
