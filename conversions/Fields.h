// What the main window's fields accept, beyond the integer syntax: ranges, the data-byte
// list, and the texts the result boxes show. Refusals are failures naming what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Conversions.h"

inline constexpr int32_t kEepromSize = 8192;
inline constexpr int32_t kMaxTransfer = 32768;

// The message an EEPROM field's check shows for its text, or empty when the text is a number
// from 0 to limit - 1.
std::string FieldCheckMessage(std::string_view text, int32_t limit);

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
