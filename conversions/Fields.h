// What the main window's fields accept, beyond the integer syntax: ranges, the data-byte
// list, and the texts the result boxes show. Refusals are failures naming what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Conversions.h"
#include "Limits.h"

// An EEPROM field read once: its number, or the message the field's check shows instead.
struct FieldNumber {
    int32_t value = 0;
    std::string message; // empty when the text is a number in range
    bool accepted() const { return message.empty(); }
};

// An EEPROM address, 0 to limits::kEepromSize - 1.
FieldNumber ParseEepromAddress(std::string_view text);
// A byte's value, 0 to limits::kMaxByte.
FieldNumber ParseEepromValue(std::string_view text);

// Bare hexadecimal digits naming a 7-bit slave.
uint8_t ParseSlaveAddress(std::string_view field);

// Decimal count of bytes to read, 1 to 32768.
int32_t ParseByteCount(std::string_view field);

// The data-byte list: lines (a final line break starts none) stripped of blanks at their
// ends, tokens split at spaces only, each token hexadecimal 00 to FF. Every token is
// converted before anything is returned.
std::vector<uint8_t> ParseDataBytes(std::string_view text);

// One line per byte, two upper-case hexadecimal digits, each line ending with a line break.
std::string FormatByteLines(const std::vector<uint8_t> &bytes);

// A slave the scan found, as its line shows it: "0x48".
std::string FormatScanLine(int32_t slave);
