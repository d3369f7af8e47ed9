/*
 * The extern "C" Usb* entry points validate their arguments, open the driver named by
 * TARVEK_ADAPTER and turn each request into driver messages, with no lock. Every call's outcome
 * goes through record. After testing::Reset has turned recording on, record appends a Call holding
 * the function name, its arguments, any bytes moved and the result, for tests to read with Calls.
 * Library state lives in one function-local static reached through library().
 */
#include "tarvek.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <thread>

#include "driver.h"
#include "tarvek_testing.h"

namespace tarvek {
namespace {

// Limits the entry points check before touching the bus: a 7-bit slave address, the longest
// transfer, and the EEPROM's byte count.
constexpr int32_t kMaxSlave = 0x7F;
constexpr int32_t kMaxCount = 32768;
constexpr int32_t kEepromSize = 8192;
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(20);

// recording stays false until testing::Reset, so normal use keeps no call history.
struct Library {
    const Driver *driver = nullptr;
    void *handle = nullptr;
    int32_t eepromSlave = -1;
    bool recording = false;
    std::vector<testing::Call> calls;
};

// Built on first use, so any entry point may run before the others without an initialisation
// order.
Library &library() {
    static Library instance;
    return instance;
}

// Resets only the adapter fields; recording and the call history survive a reopen.
void closeAdapter() {
    Library &lib = library();
    if (lib.driver && lib.handle)
        lib.driver->close(lib.handle);
    lib.driver = nullptr;
    lib.handle = nullptr;
    lib.eepromSlave = -1;
}

// Returns result unchanged, so each entry point can end with return record(...). Bytes are kept
// only when a pointer is given and count is positive.
bool record(const char *function, std::initializer_list<int64_t> args, const uint8_t *bytes,
            int64_t count, bool result) {
    Library &lib = library();
    if (lib.recording) {
        testing::Call call{function, args, {}, result};
        if (bytes && count > 0)
            call.bytes.assign(bytes, bytes + count);
        lib.calls.push_back(std::move(call));
    }
    return result;
}

bool ready(int32_t adapter) {
    return adapter == 0 && library().driver != nullptr;
}

// The messages are copied into a local array because the driver takes a mutable pointer and a
// count; the calls here pass one or two messages.
bool transfer(std::initializer_list<Message> messages) {
    Library &lib = library();
    Message list[4];
    size_t n = 0;
    for (const Message &m : messages)
        list[n++] = m;
    return lib.driver->transfer(lib.handle, list, n);
}

// Real adapters go through i2c-dev, which also says why a setting names none.
const Driver *selectDriver(std::string_view setting) {
    // An empty or unset setting also goes to i2cdev.
    return setting == "sim" ? &sim_driver : &i2cdev_driver;
}

// Sends two address bytes high first, then a one-byte read after a repeated start; value stays
// untouched on failure.
bool eepromRead(int32_t address, uint8_t *value) {
    uint8_t where[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    uint8_t byte = 0;
    const auto slave = static_cast<uint8_t>(library().eepromSlave);
    if (!transfer({{slave, false, where, 2}, {slave, true, &byte, 1}}))
        return false;
    *value = byte;
    return true;
}

// The EEPROM ignores its address while it programs the cell; polling until it answers
// again means a read right after the write sees the new value.
bool eepromWrite(int32_t address, int32_t value) {
    // The bytes are address high, address low, data. UsbEEpWriteByte has already limited value to
    // 0..0xFF.
    uint8_t bytes[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                        static_cast<uint8_t>(value)};
    const auto slave = static_cast<uint8_t>(library().eepromSlave);
    if (!transfer({{slave, false, bytes, 3}}))
        return false;
    // The write succeeds only once a probe is acknowledged within 20 ms; otherwise the call fails
    // although the data went out.
    const auto deadline = std::chrono::steady_clock::now() + kWriteCycleLimit;
    for (;;) {
        if (library().driver->probe(library().handle, slave))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// count is positive here, so the cast to size_t cannot wrap.
bool fits(int32_t count) {
    const Library &lib = library();
    const size_t limit = lib.driver->max_message(lib.handle);
    if (static_cast<size_t>(count) <= limit)
        return true;
    std::fprintf(stderr, "tarvek: %s carries at most %zu bytes in one message; %d refused\n",
                 lib.driver->name, limit, count);
    return false;
}

} // namespace

namespace testing {

void ResetSimulation(); // sim.cpp

// The adapter is closed before the simulated bus is replaced, so the library holds no handle to
// the old bus. Recording begins only after this.
void Reset() {
    closeAdapter();
    ResetSimulation();
    library().calls.clear();
    library().recording = true;
}

// Returns a copy, so later calls do not change what the test holds.
std::vector<Call> Calls() {
    return library().calls;
}
void ClearCalls() {
    library().calls.clear();
}

} // namespace testing
} // namespace tarvek

using namespace tarvek;

extern "C" {

// A null variable becomes an empty string for both selection and open. ok stays false for a
// nonzero adapter or a failed open, which still gets recorded.
bool UsbInit(int32_t adapter) {
    bool ok = false;
    if (adapter == 0) {
        closeAdapter();
        const char *setting = std::getenv("TARVEK_ADAPTER");
        if (const Driver *driver = selectDriver(setting ? setting : "")) {
            if (void *handle = driver->open(setting ? setting : "")) {
                library().driver = driver;
                library().handle = handle;
                ok = true;
            }
        }
    }
    return record("UsbInit", {adapter}, nullptr, 0, ok);
}

bool UsbEEpSetAddr(int32_t adapter, int32_t busAddress) {
    const bool ok = ready(adapter) && busAddress >= 0 && busAddress <= kMaxSlave;
    if (ok)
        library().eepromSlave = busAddress;
    return record("UsbEEpSetAddr", {adapter, busAddress}, nullptr, 0, ok);
}

bool UsbEEpReadByte(int32_t adapter, int32_t address, uint8_t *value) {
    const bool ok = ready(adapter) && library().eepromSlave >= 0 && value && address >= 0 &&
                    address < kEepromSize && eepromRead(address, value);
    // The byte read is recorded only on success; on failure no bytes are kept.
    return record("UsbEEpReadByte", {adapter, address}, ok ? value : nullptr, 1, ok);
}

bool UsbEEpWriteByte(int32_t adapter, int32_t address, int32_t value) {
    const bool ok = ready(adapter) && library().eepromSlave >= 0 && address >= 0 &&
                    address < kEepromSize && value >= 0 && value <= 0xFF &&
                    eepromWrite(address, value);
    return record("UsbEEpWriteByte", {adapter, address, value}, nullptr, 0, ok);
}

bool UsbI2CSetSpeed(int32_t adapter, int32_t speedCode) {
    const bool ok = ready(adapter) && (speedCode == 0 || speedCode == 1) &&
                    library().driver->set_speed(library().handle, speedCode);
    return record("UsbI2CSetSpeed", {adapter, speedCode}, nullptr, 0, ok);
}

bool UsbI2CReadByte(int32_t adapter, int32_t slave, uint8_t *value) {
    uint8_t byte = 0;
    const bool ok = ready(adapter) && value && slave >= 0 && slave <= kMaxSlave &&
                    transfer({{static_cast<uint8_t>(slave), true, &byte, 1}});
    if (ok)
        *value = byte;
    return record("UsbI2CReadByte", {adapter, slave}, ok ? value : nullptr, 1, ok);
}

// The bytes are read straight into the caller's buffer. They are recorded only when the read
// succeeds.
bool UsbI2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer) {
    const bool ok =
        ready(adapter) && buffer && slave >= 0 && slave <= kMaxSlave && count >= 1 &&
        count <= kMaxCount && fits(count) &&
        transfer({{static_cast<uint8_t>(slave), true, buffer, static_cast<size_t>(count)}});
    return record("UsbI2CReadBytes", {adapter, slave, count}, ok ? buffer : nullptr, count, ok);
}

// slave is unsigned, so only its upper bound needs checking.
bool UsbI2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer) {
    // The driver interface takes one buffer for both directions; a write never stores into it.
    const bool ok =
        ready(adapter) && buffer && slave <= kMaxSlave && count >= 1 && count <= kMaxCount &&
        fits(count) &&
        transfer({{slave, false, const_cast<uint8_t *>(buffer), static_cast<size_t>(count)}});
    // The bytes are recorded whenever buffer and count are usable, even when the transfer failed,
    // so a test sees what was asked to be written.
    const bool valid = buffer && count >= 1 && count <= kMaxCount;
    return record("UsbI2CWriteBytes", {adapter, slave, count}, valid ? buffer : nullptr, count, ok);
}

} // extern "C"
