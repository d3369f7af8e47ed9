// The simulated adapter: a small bus model behind the same driver table as real hardware.
#include "sim.h"

#include <cstdio>

#include "Limits.h"

namespace tarvek::sim {

Bus *(*heldBus)() = nullptr;

bool Eeprom24C64::Addressed() {
    return std::chrono::steady_clock::now() >= busyUntil;
}

void Eeprom24C64::Write(const uint8_t *data, size_t length) {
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
        busyUntil = std::chrono::steady_clock::now() + writeCycle;
}

void Eeprom24C64::Read(uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        data[i] = memory[pointer];
        pointer = static_cast<uint16_t>((pointer + 1) % kSize);
    }
}

void TemperatureSensor::Write(const uint8_t *data, size_t length) {
    if (length == 0)
        return;
    pointer = data[0] & 3;
    if (pointer == 1 && length >= 2)
        configuration = data[1];
    else if (pointer >= 2 && length >= 3)
        registers[pointer] = static_cast<uint16_t>(data[1] << 8 | data[2]);
}

void TemperatureSensor::Read(uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (pointer == 1)
            data[i] = configuration;
        else
            data[i] =
                static_cast<uint8_t>(i % 2 == 0 ? registers[pointer] >> 8 : registers[pointer]);
    }
}

void RegisterDevice::Write(const uint8_t *data, size_t length) {
    if (length == 0)
        return;
    pointer = data[0];
    for (size_t i = 1; i < length; ++i)
        registers[pointer++] = data[i];
}

void RegisterDevice::Read(uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        data[i] = registers[pointer++];
}

Device *Bus::at(uint8_t slave) {
    if (slave > 0x7F || silenced[slave])
        return nullptr;
    if (slave == kEepromSlave)
        return &eeprom;
    if (slave == kSensorSlave)
        return &sensor;
    auto found = extra.find(slave);
    return found == extra.end() ? nullptr : found->second.get();
}

bool Bus::reachable() {
    if (during)
        during();
    if (unplugAfter >= 0 && unplugAfter-- == 0)
        unplugged = true;
    if (unplugged) {
        AdapterGone();
        return false;
    }
    if (failNext) {
        failNext = false;
        SetCause("the adapter failed the operation");
        return false;
    }
    return true;
}

// Bit times on the wire: a start and a stop, each further message a repeated start, and
// nine clocks for every byte including the address byte; an unanswered address ends it.
bool Bus::transfer(Message *messages, size_t count, size_t *answered) {
    if (answered)
        *answered = 0;
    if (!reachable())
        return false;
    SeenTransaction *seen = nullptr;
    if (keep > 0) {
        while (transactions.size() >= keep)
            transactions.pop_front();
        seen = &transactions.emplace_back();
    }
    uint64_t bits = 2;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        Message &m = messages[i];
        Device *device = at(m.slave);
        ok = device && device->Addressed();
        if (ok && m.read)
            device->Read(m.data, m.length);
        else if (ok)
            device->Write(m.data, m.length);
        bits += (i > 0 ? 1 : 0) + 9 * (1 + (ok ? m.length : 0));
        if (!ok) {
            char cause[32];
            std::snprintf(cause, sizeof cause, "no acknowledge from 0x%02x", m.slave);
            SetCause(cause);
        }
        if (ok && answered)
            ++*answered;
        if (seen) {
            seen->push_back({m.slave, m.read, {}, ok});
            if (ok && m.length > 0)
                seen->back().data.assign(m.data, m.data + m.length);
        }
    }
    const uint64_t periodNs = speedCode == 1 ? 2500 : 10000;
    wireTimeNs += bits * periodNs;
    return ok;
}

namespace {

constexpr size_t kMaxMessage = limits::kMaxTransfer;

Bus *bus(void *handle) {
    return static_cast<Bus *>(handle);
}

bool simRecognises(std::string_view setting) {
    return setting == "sim";
}

void *simOpen(std::string_view) {
    Bus *opened = heldBus ? heldBus() : new Bus;
    if (!opened->reachable()) {
        SayCause("the simulated adapter does not answer");
        if (opened->ownedByHandle)
            delete opened;
        return nullptr;
    }
    return opened;
}

void simClose(void *handle) {
    if (bus(handle)->ownedByHandle)
        delete bus(handle);
}

bool simSetSpeed(void *handle, int code) {
    if (!bus(handle)->reachable())
        return false;
    bus(handle)->speedCode = code;
    return true;
}

bool simTransfer(void *handle, Message *messages, size_t count) {
    return bus(handle)->transfer(messages, count);
}

size_t simMaxMessage(void *) {
    return kMaxMessage;
}

std::string simDescribe(void *) {
    return "sim";
}

// A write of no data: the address alone.
bool simProbeReads(void *) {
    return false;
}

} // namespace
} // namespace tarvek::sim

namespace tarvek {

const Driver sim_driver = {
    .id = "sim",
    .name = "the simulated adapter",
    .simulated = true,
    .forms = "sim",
    .recognises = sim::simRecognises,
    .open = sim::simOpen,
    .close = sim::simClose,
    .set_speed = sim::simSetSpeed,
    .transfer = sim::simTransfer,
    .probe_reads = sim::simProbeReads,
    .max_message = sim::simMaxMessage,
    .describe = sim::simDescribe,
};

} // namespace tarvek
