// The bounds both the window's fields and the adapter library hold to, named once.
#pragma once

#include <cstdint>

namespace limits {

inline constexpr int32_t kEepromSize = 8192;   // EEPROM addresses 0 .. kEepromSize - 1
inline constexpr int32_t kMaxTransfer = 32768; // bytes in one Write Bytes or Read Bytes
inline constexpr int32_t kMaxSlave = 0x7F;     // 7-bit slave addresses
inline constexpr int32_t kMaxByte = 0xFF;      // a byte's value

} // namespace limits
