// The chips on the simulated adapter's bus, and on every fake and emulated adapter of the
// tests (the host's fakes and the guests' emulators use these same models): a 24C64 EEPROM,
// an LM75-style temperature sensor and a plain register chip. Each takes whole messages, as
// they went over the wire between a start and a stop or a repeated start.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarvek::sim {

class Device {
public:
    virtual ~Device() = default;
    // false while the device does not acknowledge its address
    virtual bool Addressed() { return true; }
    virtual void Write(const uint8_t *data, size_t length) = 0;
    virtual void Read(uint8_t *data, size_t length) = 0;
};

// 8 KiB, two address bytes high first, 32-byte pages; the pointer wraps at the end of the
// memory when reading and inside the page when writing, as the real part does. A write of
// fewer than two bytes moves nothing. After a write of data it ignores its address for the
// write cycle, in wall time.
class Eeprom24C64 : public Device {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kSize = 8192;
    static constexpr size_t kPage = 32;
    static constexpr auto kWriteCycle = std::chrono::milliseconds(5);

    Eeprom24C64() { memory.fill(0xFF); }

    bool Addressed() override { return now() >= busyUntil; }
    void Write(const uint8_t *data, size_t length) override {
        if (length < 2)
            return;
        const size_t address = ((data[0] & 0x1F) << 8 | data[1]) % kSize;
        const size_t page = address & ~(kPage - 1);
        size_t offset = address & (kPage - 1);
        for (size_t i = 2; i < length; ++i) {
            memory[page | offset] = data[i];
            offset = (offset + 1) % kPage;
        }
        pointer = static_cast<uint16_t>(page | offset);
        if (length > 2)
            busyUntil = now() + writeCycle;
    }
    void Read(uint8_t *data, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            data[i] = memory[pointer];
            pointer = static_cast<uint16_t>((pointer + 1) % kSize);
        }
    }

    std::array<uint8_t, kSize> memory;
    uint16_t pointer = 0;
    Clock::duration writeCycle = kWriteCycle;
    Clock::time_point busyUntil{};
    // Where the chip's time comes from: the wall's, or a test's virtual time.
    Clock::time_point (*clock)(void *) = nullptr;
    void *clockOwner = nullptr;

private:
    Clock::time_point now() const { return clock ? clock(clockOwner) : Clock::now(); }
};

// Pointer register 0..3: temperature (read-only, 25.0 C), configuration (one byte),
// hysteresis and overtemperature limits; two-byte registers read high byte first.
class TemperatureSensor : public Device {
public:
    void Write(const uint8_t *data, size_t length) override {
        if (length == 0)
            return;
        pointer = data[0] & 3;
        if (pointer == 1 && length >= 2)
            configuration = data[1];
        else if (pointer >= 2 && length >= 3)
            registers[pointer] = static_cast<uint16_t>(data[1] << 8 | data[2]);
    }
    void Read(uint8_t *data, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            if (pointer == 1)
                data[i] = configuration;
            else
                data[i] =
                    static_cast<uint8_t>(i % 2 == 0 ? registers[pointer] >> 8 : registers[pointer]);
        }
    }

private:
    int pointer = 0;
    uint8_t configuration = 0;
    std::array<uint16_t, 4> registers{0x1900, 0, 0x4B00, 0x5000};
};

// 256 registers behind a one-byte pointer that wraps, as a 24C02 without its write cycle.
class RegisterDevice : public Device {
public:
    void Write(const uint8_t *data, size_t length) override {
        if (length == 0)
            return;
        pointer = data[0];
        for (size_t i = 1; i < length; ++i)
            registers[pointer++] = data[i];
    }
    void Read(uint8_t *data, size_t length) override {
        for (size_t i = 0; i < length; ++i)
            data[i] = registers[pointer++];
    }

    std::array<uint8_t, 256> registers{};

private:
    uint8_t pointer = 0;
};

} // namespace tarvek::sim
