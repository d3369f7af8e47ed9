// The facts of the guests' EEPROM checks, written once: the pattern the 24C64 is prefilled
// with, and the cells the checks write. The guest programs write them; the host compares the
// chip afterwards against them (guest_facts).
#pragma once

#include <cstddef>
#include <cstdint>

namespace facts {

constexpr size_t kEepromSize = 8192;

inline uint8_t prefilled(size_t cell) {
    return static_cast<uint8_t>((cell * 7 + 3) % 256);
}

struct Cell {
    uint16_t address;
    uint8_t value;
};

// Written a byte at a time (UsbEEpWriteByte), by every guest.
inline constexpr Cell kByteWrites[] = {{0x0000, 0xA1}, {0x1234, 0xB2}, {0x1FFF, 0xC3}};

// Written as one raw message of two address bytes and four data bytes, by the board's and the
// i2c-tiny-usb guests.
inline constexpr uint16_t kBlockAddress = 0x1000;
inline constexpr uint8_t kBlock[] = {0x5A, 0xA5, 0x3C, 0xC3};

// What a cell holds after the byte writes, and after the block write too where `block`.
inline uint8_t expected(size_t cell, uint8_t before, bool block) {
    for (const Cell &c : kByteWrites)
        if (c.address == cell)
            return c.value;
    if (block && cell >= kBlockAddress && cell < kBlockAddress + sizeof kBlock)
        return kBlock[cell - kBlockAddress];
    return before;
}

} // namespace facts
