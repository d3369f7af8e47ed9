// The simulated adapter: a small bus model behind the same driver table as real hardware.
#include "sim.h"

#include "Limits.h"

namespace tarvek::sim {

Bus *(*heldBus)() = nullptr;

Device *Bus::at(uint8_t slave) {
    if (slave > 0x7F || silenced[slave])
        return nullptr;
    // A test's EEPROM comes before the built-in chips, whose addresses its blocks may cover.
    for (auto &[base, chip] : eeproms)
        if (slave >= base && slave - base < static_cast<int>(chip->Blocks()))
            return &chip->Block(slave - base);
    if (slave == kEepromSlave)
        return &eeprom;
    if (slave == kSensorSlave)
        return &sensor;
    auto found = extra.find(slave);
    return found == extra.end() ? nullptr : found->second.get();
}

Result Bus::reachable() {
    if (during)
        during();
    if (unplugAfter >= 0 && unplugAfter-- == 0)
        unplugged = true;
    if (unplugged)
        return Unplugged({}); // nothing to say on standard error: no hardware left
    if (failNext) {
        failNext = false;
        return Failed("the adapter failed the operation");
    }
    return Done();
}

// Bit times on the wire: a start and a stop, each further message a repeated start, and
// nine clocks for every byte including the address byte; an unanswered address ends it.
Result Bus::transfer(Message *messages, size_t count, size_t *answered) {
    if (answered)
        *answered = 0;
    if (Result reached = reachable(); !reached.ok())
        return reached;
    SeenTransaction *seen = nullptr;
    if (keep > 0) {
        while (transactions.size() >= keep)
            transactions.pop_front();
        seen = &transactions.emplace_back();
    }
    uint64_t bits = 2;
    bool ok = true;
    Result result;
    for (size_t i = 0; i < count && ok; ++i) {
        Message &m = messages[i];
        Device *device = at(m.slave);
        ok = device && device->Addressed();
        if (ok && m.read)
            device->Read(m.data, m.length);
        else if (ok)
            device->Write(m.data, m.length);
        bits += (i > 0 ? 1 : 0) + 9 * (1 + (ok ? m.length : 0));
        if (!ok)
            result = NoAcknowledge(m.slave);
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
    return result;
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
    if (const Result reached = opened->reachable(); !reached.ok()) {
        SayCause(reached.kind == Result::Kind::Gone ? "the adapter was unplugged" : reached.text,
                 "the simulated adapter does not answer");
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

Result simSetSpeed(void *handle, int code) {
    Result reached = bus(handle)->reachable();
    if (reached.ok())
        bus(handle)->speedCode = code;
    return reached;
}

Result simTransfer(void *handle, Message *messages, size_t count) {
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
