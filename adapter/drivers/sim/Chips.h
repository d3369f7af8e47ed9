// The chips on the simulated adapter's bus, and on every fake and emulated adapter of the
// tests (the host's fakes and the guests' emulators use these same models): a 24C64 EEPROM,
// an LM75-style temperature sensor and a plain register chip. Each takes whole messages, as
// they went over the wire between a start and a stop or a repeated start.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvek::sim {

class Device {
public:
    virtual ~Device() = default;
    // false while the device does not acknowledge its address
    virtual bool Addressed() { return true; }
    virtual void Write(const uint8_t *data, size_t length) = 0;
    virtual void Read(uint8_t *data, size_t length) = 0;
};

// The shape of a 24Cxx serial EEPROM: how much it holds, how many address bytes a write
// begins with, the page a write wraps inside, and how many low bits of its slave address
// carry the address's top bits (the chip answers on 2^blockBits consecutive addresses).
struct EepromShape {
    const char *name;
    size_t size;
    int addressBytes;
    size_t page;
    int blockBits;
};

// The parts as their makers' datasheets give them (the smallest page among makers).
inline constexpr EepromShape kEepromShapes[] = {
    {"24C01", 128, 1, 8, 0},       {"24C02", 256, 1, 8, 0},       {"24C04", 512, 1, 16, 1},
    {"24C08", 1024, 1, 16, 2},     {"24C16", 2048, 1, 16, 3},     {"24C32", 4096, 2, 32, 0},
    {"24C64", 8192, 2, 32, 0},     {"24C128", 16384, 2, 64, 0},   {"24C256", 32768, 2, 64, 0},
    {"24C512", 65536, 2, 128, 0},  {"24C1024", 131072, 2, 256, 1}, {"24CM02", 262144, 2, 256, 2},
};

// A 24Cxx EEPROM. The pointer wraps at the end of the memory when reading (across blocks)
// and inside the page when writing, as the real parts do; a write of fewer address bytes
// than the part takes moves nothing. After a write of data it ignores all of its addresses
// for the write cycle, in wall time or a test's clock. As a Device it is its first block;
// Block(k) answers for the others.
class Eeprom24 : public Device {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWriteCycle = std::chrono::milliseconds(5);

    explicit Eeprom24(const EepromShape &shape)
        : shape(shape), memory(shape.size, 0xFF), blocks_(size_t{1} << shape.blockBits) {
        for (size_t k = 0; k < blocks_.size(); ++k)
            blocks_[k] = BlockView(this, k);
    }
    Eeprom24(const Eeprom24 &) = delete;
    Eeprom24 &operator=(const Eeprom24 &) = delete;

    bool Addressed() override { return now() >= busyUntil; }
    void Write(const uint8_t *data, size_t length) override { write(0, data, length); }
    void Read(uint8_t *data, size_t length) override { read(data, length); }

    size_t Blocks() const { return blocks_.size(); }
    Device &Block(size_t k) { return k == 0 ? static_cast<Device &>(*this) : blocks_[k]; }

    const EepromShape shape;
    std::vector<uint8_t> memory;
    size_t pointer = 0;
    Clock::duration writeCycle = kWriteCycle;
    Clock::time_point busyUntil{};
    // Where the chip's time comes from: the wall's, or a test's virtual time.
    Clock::time_point (*clock)(void *) = nullptr;
    void *clockOwner = nullptr;

private:
    class BlockView : public Device {
    public:
        BlockView() = default;
        BlockView(Eeprom24 *chip, size_t k) : chip_(chip), k_(k) {}
        bool Addressed() override { return chip_->Addressed(); }
        void Write(const uint8_t *data, size_t length) override { chip_->write(k_, data, length); }
        void Read(uint8_t *data, size_t length) override { chip_->read(data, length); }

    private:
        Eeprom24 *chip_ = nullptr;
        size_t k_ = 0;
    };

    void write(size_t block, const uint8_t *data, size_t length) {
        const auto bytes = static_cast<size_t>(shape.addressBytes);
        if (length < bytes)
            return;
        size_t address = block;
        for (size_t i = 0; i < bytes; ++i)
            address = address << 8 | data[i];
        address %= shape.size;
        const size_t page = address & ~(shape.page - 1);
        size_t offset = address & (shape.page - 1);
        for (size_t i = bytes; i < length; ++i) {
            memory[page | offset] = data[i];
            offset = (offset + 1) % shape.page;
        }
        pointer = page | offset;
        if (length > bytes)
            busyUntil = now() + writeCycle;
    }
    void read(uint8_t *data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            data[i] = memory[pointer];
            pointer = (pointer + 1) % shape.size;
        }
    }
    Clock::time_point now() const { return clock ? clock(clockOwner) : Clock::now(); }

    std::vector<BlockView> blocks_;
};

// The 24C64 every adapter's bus carries.
class Eeprom24C64 : public Eeprom24 {
public:
    static constexpr size_t kSize = 8192;
    static constexpr size_t kPage = 32;
    static_assert(kEepromShapes[6].size == kSize && kEepromShapes[6].page == kPage);
    Eeprom24C64() : Eeprom24(kEepromShapes[6]) {}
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
