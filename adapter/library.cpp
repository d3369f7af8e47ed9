/*
 * Each public call takes one mutex, checks that adapter 0 is open and that its arguments are in
 * range, and only then turns the request into messages for the driver held in the single Library
 * state. Init reads TARVEK_ADAPTER and opens the first driver that recognises it. It first closes
 * any adapter already open, and Close does the same. The EEPROM calls also need EEpSetAddr to have
 * stored a slave address after the latest Init, because closing resets that address to -1.
 */
#include "library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Limits.h"
#include "driver.h"

namespace tarvek {

namespace {
// Order matters: selectDriver returns the first driver whose recognises accepts the setting, so
// i2c-dev is asked before sim.
const Driver *const kDrivers[] = {&i2cdev_driver, &sim_driver};
} // namespace

std::span<const Driver *const> drivers() {
    return kDrivers;
}

// nullptr means no driver claims the setting; Init then prints namesNoAdapter's message and fails.
const Driver *selectDriver(std::string_view setting) {
    for (const Driver *driver : drivers())
        if (driver->recognises(setting))
            return driver;
    return nullptr;
}

namespace core {
namespace {

using limits::kEepromSize;
using limits::kMaxByte;
using limits::kMaxSlave;
using limits::kMaxTransfer;
// Upper bound on how long eepromWrite keeps probing after a write; the simulated chip's 5 ms write
// cycle fits well inside it.
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(20);
constexpr auto kPollInterval = std::chrono::microseconds(200);

// Every call holds the lock from its first check to its last result, so a transfer is never
// torn by another thread's call, UsbInit included.
std::mutex lock;

// eepromSlave is -1 until EEpSetAddr stores one, and the EEPROM calls refuse to run while it is
// negative.
struct Library {
    const Driver *driver = nullptr;
    void *handle = nullptr;
    int32_t eepromSlave = -1;
};
Library lib;

// Assigning a default Library drops the driver and handle and sets eepromSlave back to -1, so
// EEpSetAddr is needed again after a reopen.
void closeAdapter() {
    if (lib.driver && lib.handle)
        lib.driver->close(lib.handle);
    lib = {};
}

// Only adapter number 0 exists. The caller must already hold the lock, because lib is read
// unguarded.
bool ready(int32_t adapter) {
    return adapter == 0 && lib.driver != nullptr;
}

// The messages are copied into a local array because the driver takes a mutable pointer and a
// count; the calls here pass one or two messages.
bool transfer(std::initializer_list<Message> messages) {
    Message list[4];
    size_t n = 0;
    for (const Message &m : messages)
        list[n++] = m;
    return lib.driver->transfer(lib.handle, list, n);
}

// Lists every driver's forms except sim's, each followed by ", ", so the text reads "use <form>,
// or sim ...".
void namesNoAdapter(const char *setting) {
    std::string forms;
    for (const Driver *driver : drivers()) {
        if (driver == &sim_driver)
            continue;
        forms += driver->forms;
        forms += ", ";
    }
    std::fprintf(stderr,
                 "tarvek: TARVEK_ADAPTER='%s' names no adapter; use %sor sim for the simulated "
                 "adapter\n",
                 setting, forms.c_str());
}

// Writes the two address bytes high first, then reads one byte after a repeated start. For 0x1234,
// where is {0x12, 0x34}. value is left untouched when the transfer fails.
bool eepromRead(int32_t address, uint8_t *value) {
    uint8_t where[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    uint8_t byte = 0;
    const auto slave = static_cast<uint8_t>(lib.eepromSlave);
    if (!transfer({{slave, false, where, 2}, {slave, true, &byte, 1}}))
        return false;
    *value = byte;
    return true;
}

// The EEPROM ignores its address while it programs the cell; polling until it answers
// again means a read right after the write sees the new value.
bool eepromWrite(int32_t address, int32_t value) {
    // The bytes are address high, address low, data. The callers have already limited value to
    // 0..kMaxByte, so the narrowing keeps it whole.
    uint8_t bytes[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                        static_cast<uint8_t>(value)};
    const auto slave = static_cast<uint8_t>(lib.eepromSlave);
    if (!transfer({{slave, false, bytes, 3}}))
        return false;
    // If the chip still does not answer by the deadline, the call fails even though the data went
    // out.
    const auto deadline = std::chrono::steady_clock::now() + kWriteCycleLimit;
    for (;;) {
        if (lib.driver->probe(lib.handle, slave))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// count is already known to be at least 1 here, so the cast to size_t cannot wrap.
bool fits(int32_t count) {
    const size_t limit = lib.driver->max_message(lib.handle);
    if (static_cast<size_t>(count) <= limit)
        return true;
    std::fprintf(stderr, "tarvek: %s carries at most %zu bytes in one message; %d refused\n",
                 lib.driver->name, limit, count);
    return false;
}

bool validSlave(int32_t slave) {
    return slave >= 0 && slave <= kMaxSlave;
}

bool validCount(int32_t count) {
    return count >= 1 && count <= kMaxTransfer;
}

} // namespace

// Taking the lock makes Close wait for any call in progress before the handle goes.
void Close() {
    std::lock_guard guard(lock);
    closeAdapter();
}

// A nonzero adapter is refused before the lock is taken. An unset variable becomes an empty
// setting, and a failed open leaves no adapter open, because the old one is already closed.
bool Init(int32_t adapter) {
    if (adapter != 0)
        return false;
    std::lock_guard guard(lock);
    closeAdapter();
    const char *variable = std::getenv("TARVEK_ADAPTER");
    const std::string setting = variable ? variable : "";
    const Driver *driver = selectDriver(setting);
    if (!driver) {
        namesNoAdapter(setting.c_str());
        return false;
    }
    void *handle = driver->open(setting);
    if (!handle)
        return false;
    lib.driver = driver;
    lib.handle = handle;
    return true;
}

bool EEpSetAddr(int32_t adapter, int32_t busAddress) {
    std::lock_guard guard(lock);
    if (!ready(adapter) || !validSlave(busAddress))
        return false;
    lib.eepromSlave = busAddress;
    return true;
}

// value is tested before eepromRead, so a null pointer is never written through.
bool EEpReadByte(int32_t adapter, int32_t address, uint8_t *value) {
    std::lock_guard guard(lock);
    return ready(adapter) && lib.eepromSlave >= 0 && value && address >= 0 &&
           address < kEepromSize && eepromRead(address, value);
}

bool EEpWriteByte(int32_t adapter, int32_t address, int32_t value) {
    std::lock_guard guard(lock);
    return ready(adapter) && lib.eepromSlave >= 0 && address >= 0 && address < kEepromSize &&
           value >= 0 && value <= kMaxByte && eepromWrite(address, value);
}

// Only codes 0 and 1 reach the driver; the simulated bus uses a 2500 ns bit period for 1 and 10000
// ns otherwise.
bool I2CSetSpeed(int32_t adapter, int32_t speedCode) {
    std::lock_guard guard(lock);
    return ready(adapter) && (speedCode == 0 || speedCode == 1) &&
           lib.driver->set_speed(lib.handle, speedCode);
}

bool I2CReadByte(int32_t adapter, int32_t slave, uint8_t *value) {
    std::lock_guard guard(lock);
    uint8_t byte = 0;
    if (!ready(adapter) || !value || !validSlave(slave) ||
        !transfer({{static_cast<uint8_t>(slave), true, &byte, 1}}))
        return false;
    *value = byte;
    return true;
}

bool I2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer) {
    std::lock_guard guard(lock);
    // fits comes after validCount, so its limit check only sees counts from 1 to kMaxTransfer.
    if (!ready(adapter) || !buffer || !validSlave(slave) || !validCount(count) || !fits(count))
        return false;
    // Read aside, so a failed read leaves the caller's buffer as it was.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!transfer({{static_cast<uint8_t>(slave), true, bytes.data(), bytes.size()}}))
        return false;
    std::copy(bytes.begin(), bytes.end(), buffer);
    return true;
}

// slave is unsigned here, so validSlave's lower bound always holds and only the 0x7F limit can
// refuse it.
bool I2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer) {
    std::lock_guard guard(lock);
    if (!ready(adapter) || !buffer || !validSlave(slave) || !validCount(count) || !fits(count))
        return false;
    // The driver table takes one buffer for both directions; a copy keeps the caller's const.
    std::vector<uint8_t> bytes(buffer, buffer + count);
    return transfer({{slave, false, bytes.data(), bytes.size()}});
}

} // namespace core
} // namespace tarvek
