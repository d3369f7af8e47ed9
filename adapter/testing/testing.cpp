// The test library's front: the eight calls, each recorded, over the same core as the
// shipped library, and the hooks on the one bus a test holds.
#include "tarvek_testing.h"

#include <initializer_list>
#include <memory>
#include <mutex>

#include "Limits.h"
#include "library.h"
#include "sim.h"

namespace tarvek::testing {
namespace {

// Guards `recording` and `calls` together: record appends under it and Calls and ClearCalls copy
// or empty under it, so a copy never holds a half-added entry.
std::mutex logLock;
// False until the first Reset, so until then record passes results through and keeps nothing.
bool recording = false;
std::vector<Call> calls;

// The one simulated bus: made on first use by bus(), then dropped and made again by Reset.
std::unique_ptr<sim::Bus> held;

// Clears the bus's ownedByHandle flag when it is made; every later call returns the same bus until
// Reset drops it.
sim::Bus &bus() {
    if (!held) {
        held = std::make_unique<sim::Bus>();
        held->ownedByHandle = false;
    }
    return *held;
}

sim::Bus *holdBus() {
    return &bus();
}

// Installed before main, so even a test that never calls Reset opens the held bus.
const bool installed = (sim::heldBus = holdBus, true);

// Hands `result` back unchanged so each wrapper can return through it. Bytes are copied only when
// the pointer is non-null and count is positive, so a failed read, passed nullptr, logs no bytes.
bool record(const char *function, std::initializer_list<int64_t> args, const uint8_t *bytes,
            int64_t count, bool result) {
    std::lock_guard guard(logLock);
    if (recording) {
        Call call{function, args, {}, result};
        if (bytes && count > 0)
            call.bytes.assign(bytes, bytes + count);
        calls.push_back(std::move(call));
    }
    return result;
}

} // namespace

// The adapter is closed before the bus it may be using is destroyed, and bus() builds the fresh
// one at once. The log lock is taken only for the log's part.
void Reset() {
    core::Close();
#ifdef TARVEK_WITH_USB
    UseUsb(nullptr);
    UseLibUsbName(nullptr);
#endif
    held.reset();
    bus();
    std::lock_guard guard(logLock);
    calls.clear();
    recording = true;
}

std::vector<Call> Calls() {
    std::lock_guard guard(logLock);
    return calls;
}

void ClearCalls() {
    std::lock_guard guard(logLock);
    calls.clear();
}

// Drops the oldest transactions until at most `limit` remain: with five kept, a limit of 2 drops
// three, and 0 empties the list.
void KeepTransactions(size_t limit) {
    bus().keep = limit;
    while (bus().transactions.size() > limit)
        bus().transactions.pop_front();
}

std::vector<BusTransaction> Transactions() {
    return {bus().transactions.begin(), bus().transactions.end()};
}

// Each Message points into its BusMessage's own data vector, so reads land there and each vector's
// size sets how many bytes are read. Of three messages with `answered` 1, only the first is marked
// acked.
bool SimulateTransfer(std::vector<BusMessage> &messages) {
    std::vector<Message> list;
    for (BusMessage &m : messages)
        list.push_back({m.slave, m.read, m.data.data(), m.data.size()});
    size_t answered = 0;
    const bool ok = bus().transfer(list.data(), list.size(), &answered).ok();
    for (size_t i = 0; i < messages.size(); ++i)
        messages[i].acked = i < answered;
    return ok;
}

std::vector<uint8_t> Eeprom() {
    return {bus().eeprom.memory.begin(), bus().eeprom.memory.end()};
}

// Offsets wrap at the chip's size, so a preset running past its end goes on at address 0.
void PresetEeprom(uint32_t offset, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bus().eeprom.memory[(offset + i) % sim::Eeprom24C64::kSize] = bytes[i];
}

uint16_t EepromPointer() {
    return bus().eeprom.pointer;
}

// Reaches only the built-in EEPROM; a chip from AddEeprom keeps its own cycle.
void SetWriteCycle(std::chrono::steady_clock::duration cycle) {
    bus().eeprom.writeCycle = cycle;
}

// Replaces any chip already at `base`; the reference stays valid until the next replacement there
// or Reset.
sim::Eeprom24 &AddEeprom(uint8_t base, const sim::EepromShape &shape,
                         std::chrono::steady_clock::duration cycle) {
    auto &chip = bus().eeproms[base];
    chip = std::make_unique<sim::Eeprom24>(shape);
    chip->writeCycle = cycle;
    return *chip;
}

// Addresses above 0x7F are ignored. A device already at the address is kept; only an empty address
// gets a register device.
void SetAnswering(uint8_t slave, bool answering) {
    if (slave > 0x7F)
        return;
    bus().silenced[slave] = !answering;
    if (answering && !bus().at(slave))
        bus().extra[slave] = std::make_unique<sim::RegisterDevice>();
}

void FailNextOperation() {
    bus().failNext = true;
}
void Unplug() {
    bus().unplugged = true;
}
void UnplugAfter(int operations) {
    bus().unplugAfter = operations;
}
void During(std::function<void()> work) {
    bus().during = std::move(work);
}
int SpeedCode() {
    return bus().speedCode;
}
uint64_t WireTimeNs() {
    return bus().wireTimeNs;
}

// nullptr falls back to systemKernel, the real kernel.
void UseKernel(const Kernel *replacement) {
    kernel = replacement ? replacement : &systemKernel;
}

#ifdef TARVEK_WITH_USB
namespace {
// Answers every look with LIBUSB_ERROR_NOT_FOUND, so drivers find no adapter.
int noDevice(std::span<const usb::Id>, const std::string &, int, void **, usb::Found *) {
    return -5; // LIBUSB_ERROR_NOT_FOUND
}
const usb::Backend emptyUsb = {noDevice, nullptr, nullptr, nullptr, nullptr};
const bool emptyInstalled = (usb::backend = &emptyUsb, true);
} // namespace

void UseUsb(const usb::Backend *replacement) {
    usb::backend = replacement ? replacement : &emptyUsb;
}

// The first call stores libusb's default name before anything changes it; Reset makes that first
// call, and nullptr later restores the stored name.
void UseLibUsbName(const char *soname) {
    static const char *const original = usb::libUsbName;
    usb::libUsbName = soname ? soname : original;
}
#endif

} // namespace tarvek::testing

using namespace tarvek;
using testing::record;

extern "C" {

// Each wrapper runs the core call first and records its result, so the log follows the order in
// which calls finish.
bool UsbInit(int32_t adapter) {
    return record("UsbInit", {adapter}, nullptr, 0, core::Init(adapter));
}

bool UsbEEpSetAddr(int32_t adapter, int32_t busAddress) {
    return record("UsbEEpSetAddr", {adapter, busAddress}, nullptr, 0,
                  core::EEpSetAddr(adapter, busAddress));
}

bool UsbEEpReadByte(int32_t adapter, int32_t address, uint8_t *value) {
    const bool ok = core::EEpReadByte(adapter, address, value);
    // On failure nullptr is passed, so the entry has no bytes and *value is not read.
    return record("UsbEEpReadByte", {adapter, address}, ok ? value : nullptr, 1, ok);
}

bool UsbEEpWriteByte(int32_t adapter, int32_t address, int32_t value) {
    return record("UsbEEpWriteByte", {adapter, address, value}, nullptr, 0,
                  core::EEpWriteByte(adapter, address, value));
}

bool UsbI2CSetSpeed(int32_t adapter, int32_t speedCode) {
    return record("UsbI2CSetSpeed", {adapter, speedCode}, nullptr, 0,
                  core::I2CSetSpeed(adapter, speedCode));
}

bool UsbI2CReadByte(int32_t adapter, int32_t slave, uint8_t *value) {
    const bool ok = core::I2CReadByte(adapter, slave, value);
    return record("UsbI2CReadByte", {adapter, slave}, ok ? value : nullptr, 1, ok);
}

bool UsbI2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer) {
    const bool ok = core::I2CReadBytes(adapter, slave, count, buffer);
    return record("UsbI2CReadBytes", {adapter, slave, count}, ok ? buffer : nullptr, count, ok);
}

bool UsbI2CTransfer(int32_t adapter, const UsbI2CMessage *messages, int32_t count) {
    const bool ok = core::I2CTransfer(adapter, messages, count);
    // Only the adapter and message count are logged, with no bytes.
    return record("UsbI2CTransfer", {adapter, count}, nullptr, 0, ok);
}

bool UsbI2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer) {
    const bool ok = core::I2CWriteBytes(adapter, slave, count, buffer);
    // Bytes are copied only when count lies within 1 to kMaxTransfer and the buffer is non-null,
    // so a refused count never reads from the buffer.
    const bool valid = buffer && count >= 1 && count <= limits::kMaxTransfer;
    return record("UsbI2CWriteBytes", {adapter, slave, count}, valid ? buffer : nullptr, count, ok);
}

bool UsbI2CGetLimits(int32_t adapter, UsbI2CLimits *limits) {
    return record("UsbI2CGetLimits", {adapter}, nullptr, 0, core::I2CGetLimits(adapter, limits));
}

// The adapter argument is ignored and nothing is recorded, so asking for the error leaves the log
// unchanged.
const char *UsbLastError(int32_t) {
    return core::LastError();
}

int UsbLastFailure(int32_t) {
    return core::LastFailure();
}

} // extern "C"
