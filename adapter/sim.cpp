// The simulated adapter: a small bus model behind the same driver table as real hardware.
// A 24C64 EEPROM at 0x51, an LM75-style sensor at 0x48, plain register devices wherever a
// test adds one; every other address goes unanswered.
#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include "driver.h"
#include "tarvek_testing.h"

namespace tarvek {
namespace {

constexpr uint8_t kEepromSlave = 0x51;
constexpr uint8_t kSensorSlave = 0x48;
constexpr size_t kMaxMessage = 32768;

class Device {
public:
    virtual ~Device() = default;
    // false while the device does not acknowledge its address
    virtual bool Addressed() { return true; }
    virtual void Write(const uint8_t *data, size_t length) = 0;
    virtual void Read(uint8_t *data, size_t length) = 0;
};

// 8 KiB, two address bytes high first, 32-byte pages; the pointer wraps at the end of the
// memory when reading and inside the page when writing, as the real part does. After a
// write of data it ignores its address for two transactions (the write cycle).
class Eeprom24C64 : public Device {
public:
    static constexpr size_t kSize = 8192;
    static constexpr size_t kPage = 32;

    Eeprom24C64() { memory.fill(0xFF); }

    bool Addressed() override {
        if (busy == 0)
            return true;
        --busy;
        return false;
    }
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
            busy = 2;
    }
    void Read(uint8_t *data, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            data[i] = memory[pointer];
            pointer = static_cast<uint16_t>((pointer + 1) % kSize);
        }
    }

    std::array<uint8_t, kSize> memory;
    uint16_t pointer = 0;
    int busy = 0;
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

private:
    std::array<uint8_t, 256> registers{};
    uint8_t pointer = 0;
};

struct Bus {
    Eeprom24C64 eeprom;
    TemperatureSensor sensor;
    std::map<uint8_t, std::unique_ptr<RegisterDevice>> extra;
    std::array<bool, 128> silenced{};
    int speedCode = 0;
    uint64_t wireTimeNs = 0;
    bool failNext = false;
    bool unplugged = false;
    std::vector<testing::BusTransaction> transactions;

    Device *at(uint8_t slave) {
        if (slave > 0x7F || silenced[slave])
            return nullptr;
        if (slave == kEepromSlave)
            return &eeprom;
        if (slave == kSensorSlave)
            return &sensor;
        auto found = extra.find(slave);
        return found == extra.end() ? nullptr : found->second.get();
    }

    // A driver operation reaches the bus only when the adapter is there and no fault was
    // asked for.
    bool reachable() {
        if (unplugged)
            return false;
        if (failNext) {
            failNext = false;
            return false;
        }
        return true;
    }
};

Bus *bus = new Bus; // never destroyed: the library may be called during exit

void *simOpen(const char *) {
    if (!bus->reachable()) {
        std::fprintf(stderr, "tarvek: the simulated adapter does not answer\n");
        return nullptr;
    }
    return bus;
}

void simClose(void *) {}

bool simSetSpeed(void *, int code) {
    if (!bus->reachable())
        return false;
    bus->speedCode = code;
    return true;
}

// Bit times on the wire: a start and a stop, each further message a repeated start, and
// nine clocks for every byte including the address byte.
uint64_t bitTimes(const testing::BusTransaction &t) {
    uint64_t bits = 2;
    for (size_t i = 0; i < t.size(); ++i) {
        bits += (i > 0 ? 1 : 0) + 9 * (1 + (t[i].acked ? t[i].data.size() : 0));
    }
    return bits;
}

bool simTransfer(void *, Message *messages, size_t count) {
    if (!bus->reachable())
        return false;
    testing::BusTransaction record;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        Message &m = messages[i];
        Device *device = bus->at(m.slave);
        ok = device && device->Addressed();
        if (ok && m.read)
            device->Read(m.data, m.length);
        else if (ok)
            device->Write(m.data, m.length);
        record.push_back({m.slave, m.read, {}, ok});
        if (ok && m.length > 0)
            record.back().data.assign(m.data, m.data + m.length);
    }
    const uint64_t periodNs = bus->speedCode == 1 ? 2500 : 10000;
    bus->wireTimeNs += bitTimes(record) * periodNs;
    bus->transactions.push_back(std::move(record));
    return ok;
}

size_t simMaxMessage(void *) {
    return kMaxMessage;
}

bool simProbe(void *handle, uint8_t slave) {
    Message empty{slave, false, nullptr, 0};
    return simTransfer(handle, &empty, 1);
}

} // namespace

const Driver sim_driver = {
    .name = "the simulated adapter",
    .open = simOpen,
    .close = simClose,
    .set_speed = simSetSpeed,
    .transfer = simTransfer,
    .probe = simProbe,
    .max_message = simMaxMessage,
};

namespace testing {

void ResetSimulation() {
    delete bus;
    bus = new Bus;
}

std::vector<BusTransaction> Transactions() {
    return bus->transactions;
}

bool SimulateTransfer(std::vector<BusMessage> &messages) {
    std::vector<Message> list;
    for (BusMessage &m : messages)
        list.push_back({m.slave, m.read, m.data.data(), m.data.size()});
    const size_t before = bus->transactions.size();
    const bool ok = simTransfer(bus, list.data(), list.size());
    const bool reached = bus->transactions.size() > before; // not when unplugged or failing
    for (size_t i = 0; i < messages.size(); ++i)
        messages[i].acked =
            reached && i < bus->transactions.back().size() && bus->transactions.back()[i].acked;
    return ok;
}

std::vector<uint8_t> Eeprom() {
    return {bus->eeprom.memory.begin(), bus->eeprom.memory.end()};
}

void PresetEeprom(uint32_t offset, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bus->eeprom.memory[(offset + i) % Eeprom24C64::kSize] = bytes[i];
}

uint16_t EepromPointer() {
    return bus->eeprom.pointer;
}

void SetAnswering(uint8_t slave, bool answering) {
    if (slave > 0x7F)
        return;
    bus->silenced[slave] = !answering;
    if (answering && slave != kEepromSlave && slave != kSensorSlave && !bus->extra.count(slave))
        bus->extra[slave] = std::make_unique<RegisterDevice>();
}

void FailNextOperation() {
    bus->failNext = true;
}
void Unplug() {
    bus->unplugged = true;
}
int SpeedCode() {
    return bus->speedCode;
}
uint64_t WireTimeNs() {
    return bus->wireTimeNs;
}

} // namespace testing
} // namespace tarvek
