// The chips behind the emulated adapters in the guest: a 24C64 at 0x51 with a real write
// cycle and a 256-byte chip at 0x50, and the bus that addresses them message by message.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace guestchips {

using Clock = std::chrono::steady_clock;

// 8 KiB, two address bytes high first, pages of 32; busy for its write cycle after data.
struct Eeprom24C64 {
    std::array<uint8_t, 8192> memory{};
    uint16_t pointer = 0;
    Clock::time_point busyUntil{};
    static constexpr auto kCycle = std::chrono::microseconds(4000);

    bool answers() const { return Clock::now() >= busyUntil; }
    void write(const uint8_t *data, size_t length) {
        if (length == 0)
            return;
        if (length == 1) { // half an address: the high byte alone moves nothing but itself
            pointer = static_cast<uint16_t>((data[0] & 0x1F) << 8 | (pointer & 0xFF));
            return;
        }
        const uint16_t address = static_cast<uint16_t>((data[0] & 0x1F) << 8 | data[1]);
        const uint16_t page = address & ~31;
        uint16_t offset = address & 31;
        for (size_t i = 2; i < length; ++i) {
            memory[page | offset] = data[i];
            offset = (offset + 1) & 31;
        }
        pointer = static_cast<uint16_t>(page | offset);
        if (length > 2)
            busyUntil = Clock::now() + kCycle;
    }
    void read(uint8_t *data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            data[i] = memory[pointer];
            pointer = static_cast<uint16_t>((pointer + 1) % memory.size());
        }
    }
};

// 256 bytes behind a one-byte pointer, as a 24C02 without its write cycle.
struct SmallChip {
    std::array<uint8_t, 256> memory{};
    uint8_t pointer = 0;
    void write(const uint8_t *data, size_t length) {
        if (length == 0)
            return;
        pointer = data[0];
        for (size_t i = 1; i < length; ++i)
            memory[pointer++] = data[i];
    }
    void read(uint8_t *data, size_t length) {
        for (size_t i = 0; i < length; ++i)
            data[i] = memory[pointer++];
    }
};

struct Bus {
    Eeprom24C64 eeprom;
    SmallChip small;

    // One message: true when the address was acknowledged. An unaddressed read gets the
    // bus's pulled-up 0xFF.
    bool message(bool read, uint16_t address, uint8_t *data, size_t length) {
        bool acked = false;
        if (address == 0x51 && eeprom.answers()) {
            acked = true;
            read ? eeprom.read(data, length) : eeprom.write(data, length);
        } else if (address == 0x50) {
            acked = true;
            read ? small.read(data, length) : small.write(data, length);
        }
        if (!acked && read)
            std::memset(data, 0xFF, length);
        return acked;
    }
};

} // namespace guestchips
