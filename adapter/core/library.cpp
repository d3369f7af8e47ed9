#include "library.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Limits.h"
#include "Printable.h"
#include "driver.h"
#include "journal.h"

namespace tarvek {

const Driver *selectDriver(std::string_view setting) {
    for (const Driver *driver : drivers())
        if (driver->recognises(setting))
            return driver;
    return nullptr;
}

namespace {
// The calling thread's last call: what it came to and its cause, which UsbLastError hands out.
thread_local std::string cause;
thread_local int failure = TARVEK_DONE;
thread_local int quiet = 0;

// The first cause of a call stands.
void setFailure(int kind, std::string text) {
    if (!cause.empty())
        return;
    cause = std::move(text);
    failure = kind;
}

// No cause, as at the start of every call.
void clearFailure() {
    cause.clear();
    failure = TARVEK_DONE;
}
} // namespace

QuietCauses::QuietCauses() {
    ++quiet;
}

QuietCauses::~QuietCauses() {
    --quiet;
}

void SayCause(const std::string &text, const std::string &aloud) {
    if (quiet == 0)
        std::fprintf(stderr, "tarvek: %s\n", (aloud.empty() ? text : aloud).c_str());
    setFailure(TARVEK_FAILED, text);
}

namespace core {
namespace {

using limits::kEepromSize;
using limits::kMaxByte;
using limits::kMaxSlave;
using limits::kMaxTransfer;
constexpr int32_t kMostMessages = 42; // as many as the kernel's I2C_RDWR takes, i2ctransfer's bound
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(20);
constexpr auto kPollInterval = std::chrono::microseconds(200);

// Every call holds the lock from its first check to its last result, so a transfer is never
// torn by another thread's call, UsbInit included.
std::mutex lock;

struct Library {
    const Driver *driver = nullptr;
    void *handle = nullptr;
    std::string name;  // the open adapter as the journal names it
    Journal journal;   // TARVEK_JOURNAL, appended to
    bool gone = false; // unplugged: the driver is not called again
};
Library lib;
// The EEPROM's slave address outlives the adapter: UsbInit again after an unplug keeps it.
int32_t eepromSlave = -1;

void closeAdapter() {
    if (lib.driver && lib.handle)
        lib.driver->close(lib.handle);
    lib.journal.Close();
    lib.driver = nullptr;
    lib.handle = nullptr;
    lib.name.clear();
    lib.gone = false;
}

// Every call starts with no cause; a refusal or a driver's failure sets one.
bool refuse(std::string text) {
    setFailure(TARVEK_REFUSED, std::move(text));
    return false;
}

// A driver's result as the call's failure, worded here; `otherwise` where a failure came
// without a reason. An unplugging is said once on standard error, and the adapter not
// used again.
bool settle(const Result &result, const char *otherwise) {
    char text[64];
    switch (result.kind) {
    case Result::Kind::Done:
        return true;
    case Result::Kind::NoAcknowledge:
        if (result.byte == 0) {
            std::snprintf(text, sizeof text, "no acknowledge from 0x%02x", result.slave);
            setFailure(TARVEK_NO_ACKNOWLEDGE, text);
        } else {
            std::snprintf(text, sizeof text, "0x%02x did not acknowledge data byte %zu",
                          result.slave, result.byte);
            setFailure(TARVEK_DATA_NO_ACKNOWLEDGE, text);
        }
        return false;
    case Result::Kind::Gone:
        if (!lib.gone && !result.text.empty())
            std::fprintf(stderr,
                         "tarvek: %s was unplugged; plug it in again and restart the program "
                         "(or call UsbInit again)\n",
                         result.text.c_str());
        lib.gone = true;
        setFailure(TARVEK_GONE, "the adapter was unplugged");
        return false;
    case Result::Kind::Failed:
        if (result.aloud)
            std::fprintf(stderr, "tarvek: %s\n", result.text.c_str());
        setFailure(TARVEK_FAILED, result.text.empty() ? otherwise : result.text);
        return false;
    }
    return false;
}

// What an unplugged adapter's driver is no longer asked.
Result unplugged() {
    return Unplugged({});
}

// One line, on its way before the call returns, whatever happens to the program then.
void journalLine(const std::string &what, const std::string &result) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ld", now.tv_nsec / 1000000);
    lib.journal.Write(std::string(stamp) + " " + lib.name + " " + what + " -> " + result);
}

void appendHex(std::string &out, uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    out += "0x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// The messages as i2ctransfer takes them: "w3@0x51 0x00 0x10 0xab r4@0x51".
std::string messagesText(const Message *messages, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const Message &m = messages[i];
        if (i > 0)
            text += ' ';
        text += m.read ? 'r' : 'w';
        text += std::to_string(m.length) + "@";
        appendHex(text, m.slave);
        for (size_t b = 0; !m.read && b < m.length; ++b) {
            text += ' ';
            appendHex(text, m.data[b]);
        }
    }
    return text;
}

std::string resultText(bool ok, const Message *messages, size_t count) {
    if (!ok)
        return "failed: " + cause;
    std::string text;
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; messages[i].read && b < messages[i].length; ++b) {
            if (!text.empty())
                text += ' ';
            appendHex(text, messages[i].data[b]);
        }
    return text.empty() ? "ok" : text;
}

// Where a journal was asked for, opened for appending; one line on standard error and none
// when it cannot be.
void openJournal() {
    const char *path = std::getenv("TARVEK_JOURNAL");
    if (path && *path)
        lib.journal.Open(path);
}

// The chip's own limits, where the open adapter's driver knows them.
const Limits *bridgeLimits() {
    return lib.driver->limits ? lib.driver->limits(lib.handle) : nullptr;
}

// Why a bridge cannot carry the messages whole, as one transaction; "" when it can. Its
// driver would cut, re-order or truncate what it cannot, and often report success.
std::string beyond(const Limits &limits, const Message *messages, size_t count) {
    const std::string carries = std::string("the ") + limits.chip + " carries ";
    for (size_t i = 0; i < count; ++i)
        if (!messages[i].read && messages[i].length == 0 && !limits.quickWrite)
            return carries + "no write of no data";
    if (count == 1) {
        const Message &m = messages[0];
        const size_t most = m.read ? limits.longestRead : limits.longestWrite;
        if (m.length <= most)
            return "";
        return carries + "at most " + std::to_string(most) + " bytes in one " +
               (m.read ? "read" : "write");
    }
    const Message &first = messages[0];
    const Message &second = messages[1];
    if (count == 2 && !first.read && second.read && first.slave == second.slave &&
        first.length <= limits.pairWrite && second.length <= limits.pairRead)
        return "";
    return carries + "a write of at most " + std::to_string(limits.pairWrite) +
           " bytes, then a read of at most " + std::to_string(limits.pairRead) + ", from one slave";
}

// Refused before the driver sees it, so nothing is sent and nothing journalled.
bool driverTransfer(Message *messages, size_t count) {
    if (const Limits *limits = bridgeLimits())
        if (std::string why = beyond(*limits, messages, count); !why.empty())
            return refuse(std::move(why));
    const bool ok =
        settle(lib.gone ? unplugged() : lib.driver->transfer(lib.handle, messages, count),
               "the adapter failed the transfer");
    if (lib.journal.On())
        journalLine(messagesText(messages, count), resultText(ok, messages, count));
    return ok;
}

// The slave addressed with the least traffic the adapter can.
bool probe(uint8_t slave) {
    uint8_t byte = 0;
    Message message = lib.driver->probe_reads(lib.handle) ? Message{slave, true, &byte, 1}
                                                          : Message{slave, false, nullptr, 0};
    return driverTransfer(&message, 1);
}

bool knownAdapter(int32_t adapter) {
    return adapter == 0 ||
           refuse("there is no adapter " + std::to_string(adapter) + "; the adapter is 0");
}

bool ready(int32_t adapter) {
    if (!knownAdapter(adapter))
        return false;
    if (!lib.driver)
        return refuse("the adapter is not open; UsbInit did not succeed");
    return true;
}

// The library's own transactions have at most two messages (an EEPROM read's address and data).
bool transfer(std::initializer_list<Message> messages) {
    constexpr size_t kMost = 2;
    static_assert(kMost >= 2);
    if (messages.size() > kMost)
        return refuse("the library joins at most " + std::to_string(kMost) + " messages");
    Message list[kMost];
    std::copy(messages.begin(), messages.end(), list);
    return driverTransfer(list, messages.size());
}

void namesNoAdapter(const char *setting) {
    std::string forms;
    std::string simulated;
    for (const Driver *driver : drivers()) {
        if (driver->simulated)
            simulated += std::string("or ") + driver->forms + " for " + driver->name;
        else
            forms += std::string(driver->forms) + ", ";
    }
    SayCause("TARVEK_ADAPTER='" + Printable(setting) + "' names no adapter; use " + forms +
             simulated);
}

bool eepromRead(int32_t address, uint8_t *value) {
    uint8_t where[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    uint8_t byte = 0;
    const auto slave = static_cast<uint8_t>(eepromSlave);
    if (!transfer({{slave, false, where, 2}, {slave, true, &byte, 1}}))
        return false;
    *value = byte;
    return true;
}

// The EEPROM ignores its address while it programs the cell; polling until it answers
// again means a read right after the write sees the new value.
bool eepromWrite(int32_t address, int32_t value) {
    uint8_t bytes[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                        static_cast<uint8_t>(value)};
    const auto slave = static_cast<uint8_t>(eepromSlave);
    if (!transfer({{slave, false, bytes, 3}}))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kWriteCycleLimit;
    for (;;) {
        clearFailure(); // an unanswered poll is the chip at work, not yet a failure
        // Only a poll begun after the limit tells the chip is late: one begun before it may
        // come back late (the process held up meanwhile) from a chip that finished in time.
        const auto began = std::chrono::steady_clock::now();
        if (probe(slave))
            return true;
        if (failure == TARVEK_GONE)
            return false; // no chip to wait for: the unplugging is the cause
        if (began >= deadline) {
            clearFailure(); // the chip's silence, not a fault of the poll
            setFailure(TARVEK_FAILED, "the EEPROM did not finish its write within 20 ms");
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// A bridge's own limits are checked as the messages go to it, by kind and shape.
bool fits(int32_t count) {
    if (bridgeLimits())
        return true;
    const size_t limit = lib.driver->max_message(lib.handle);
    if (static_cast<size_t>(count) <= limit)
        return true;
    std::fprintf(stderr, "tarvek: %s carries at most %zu bytes in one message; %d refused\n",
                 lib.driver->name, limit, count);
    return refuse("the adapter carries at most " + std::to_string(limit) + " bytes in one message");
}

std::string hex2(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, value >= 0 ? "0x%02X" : "%d", value);
    return text;
}

bool validSlave(int32_t slave) {
    return (slave >= 0 && slave <= kMaxSlave) ||
           refuse("slave " + hex2(slave) + " is out of range 00 to 7F");
}

bool validCount(int32_t count) {
    return (count >= 1 && count <= kMaxTransfer) ||
           refuse("count " + std::to_string(count) + " is outside 1 to " +
                  std::to_string(kMaxTransfer));
}

bool validAddress(int32_t address) {
    return (address >= 0 && address < kEepromSize) ||
           refuse("EEPROM address " + std::to_string(address) + " is outside 0 to " +
                  std::to_string(kEepromSize - 1));
}

bool validValue(int32_t value) {
    return (value >= 0 && value <= kMaxByte) ||
           refuse("value " + std::to_string(value) + " is outside 0 to " +
                  std::to_string(kMaxByte));
}

bool givenPlace(const void *pointer) {
    return pointer != nullptr || refuse("no buffer was given (a null pointer)");
}

bool eepromSet() {
    return eepromSlave >= 0 || refuse("no EEPROM slave address is set (UsbEEpSetAddr)");
}

// Every call begins here: no cause yet.
void begin() {
    clearFailure();
}

} // namespace

// Each distinct text is kept while the library is loaded, so a worker thread's cause can be
// read by another thread after the worker has ended or called again. Causes repeat (a few
// hundred at most in a session); a caller that makes ever new ones (every count from 1 to a
// billion refused) stops being kept past kKeptTexts, and gets the thread's own copy.
const char *LastError() {
    constexpr size_t kKeptTexts = 65536;
    if (cause.empty())
        return "";
    static std::mutex textsLock;
    static auto *texts = new std::unordered_set<std::string>; // never freed, on purpose
    std::lock_guard guard(textsLock);
    if (const auto found = texts->find(cause); found != texts->end())
        return found->c_str();
    if (texts->size() >= kKeptTexts)
        return cause.c_str();
    return texts->insert(cause).first->c_str();
}

int LastFailure() {
    return failure;
}

void Close() {
    std::lock_guard guard(lock);
    closeAdapter();
    eepromSlave = -1;
}

bool Init(int32_t adapter) {
    begin();
    if (!knownAdapter(adapter))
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
    void *handle = nullptr;
    if (setting.empty()) {
        // Unset: each driver that looks for adapters of its own, in table order; when none
        // finds one, one line says what each looked for.
        std::string looked;
        for (const Driver *candidate : drivers()) {
            if (!candidate->recognises(""))
                continue;
            clearFailure();
            {
                const QuietCauses gathered;
                handle = candidate->open("");
            }
            if (handle) {
                driver = candidate;
                clearFailure();
                break;
            }
            looked += (looked.empty() ? "" : "; and ") + cause;
        }
        if (!handle) {
            clearFailure();
            SayCause(looked);
            return false;
        }
    } else {
        handle = driver->open(setting);
        if (!handle) {
            setFailure(TARVEK_FAILED, std::string(driver->name) + " could not be opened");
            return false;
        }
    }
    lib.driver = driver;
    lib.handle = handle;
    lib.name = driver->describe(handle);
    openJournal();
    return true;
}

bool EEpSetAddr(int32_t adapter, int32_t busAddress) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter) || !validSlave(busAddress))
        return false;
    eepromSlave = busAddress;
    return true;
}

bool EEpReadByte(int32_t adapter, int32_t address, uint8_t *value) {
    begin();
    std::lock_guard guard(lock);
    return ready(adapter) && eepromSet() && givenPlace(value) && validAddress(address) &&
           eepromRead(address, value);
}

bool EEpWriteByte(int32_t adapter, int32_t address, int32_t value) {
    begin();
    std::lock_guard guard(lock);
    return ready(adapter) && eepromSet() && validAddress(address) && validValue(value) &&
           eepromWrite(address, value);
}

bool I2CSetSpeed(int32_t adapter, int32_t speedCode) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter))
        return false;
    if (speedCode != 0 && speedCode != 1)
        return refuse("clock code " + std::to_string(speedCode) +
                      " is neither 0 (100 kHz) nor 1 (400 kHz)");
    const bool ok = settle(lib.gone ? unplugged() : lib.driver->set_speed(lib.handle, speedCode),
                           "the adapter refused the clock");
    if (lib.journal.On())
        journalLine(speedCode == 1 ? "clock 400kHz" : "clock 100kHz",
                    ok ? "ok" : "failed: " + cause);
    return ok;
}

bool I2CReadByte(int32_t adapter, int32_t slave, uint8_t *value) {
    begin();
    std::lock_guard guard(lock);
    uint8_t byte = 0;
    if (!ready(adapter) || !givenPlace(value) || !validSlave(slave) ||
        !transfer({{static_cast<uint8_t>(slave), true, &byte, 1}}))
        return false;
    *value = byte;
    return true;
}

bool I2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter) || !givenPlace(buffer) || !validSlave(slave) || !validCount(count) ||
        !fits(count))
        return false;
    // Read aside, so a failed read leaves the caller's buffer as it was.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!transfer({{static_cast<uint8_t>(slave), true, bytes.data(), bytes.size()}}))
        return false;
    std::copy(bytes.begin(), bytes.end(), buffer);
    return true;
}

bool I2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter) || !givenPlace(buffer) || !validSlave(slave) || !validCount(count) ||
        !fits(count))
        return false;
    // The driver table takes one buffer for both directions; a copy keeps the caller's const.
    std::vector<uint8_t> bytes(buffer, buffer + count);
    return transfer({{slave, false, bytes.data(), bytes.size()}});
}

// The messages of a general transfer, checked each before any goes to the bus; reads into
// buffers of their own, so a failure leaves the caller's as they were.
bool I2CTransfer(int32_t adapter, const UsbI2CMessage *messages, int32_t count) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter) || !givenPlace(messages))
        return false;
    if (count < 1 || count > kMostMessages)
        return refuse("count " + std::to_string(count) + " is outside 1 to " +
                      std::to_string(kMostMessages) + " messages");
    for (int32_t i = 0; i < count; ++i) {
        const UsbI2CMessage &m = messages[i];
        const std::string which = "message " + std::to_string(i + 1) + ": ";
        if (m.slave > kMaxSlave)
            return refuse(which + "slave " + hex2(m.slave) + " is out of range 00 to 7F");
        if (m.length < (m.read ? 1 : 0) || m.length > kMaxTransfer)
            return refuse(which + (m.read ? "a read of " : "a write of ") +
                          std::to_string(m.length) + " bytes; it carries " +
                          (m.read ? "1" : "0") + " to " + std::to_string(kMaxTransfer));
        if (m.length > 0 && !m.buffer)
            return refuse(which + "no buffer was given (a null pointer)");
        if (!fits(m.length))
            return false;
    }
    std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(count));
    std::vector<Message> list(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const UsbI2CMessage &m = messages[i];
        std::vector<uint8_t> &aside = bytes[static_cast<size_t>(i)];
        if (m.read)
            aside.assign(static_cast<size_t>(m.length), 0);
        else
            aside.assign(m.buffer, m.buffer + m.length);
        list[static_cast<size_t>(i)] = {m.slave, m.read != 0, aside.data(), aside.size()};
    }
    if (!driverTransfer(list.data(), list.size()))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (messages[i].read)
            std::copy(bytes[static_cast<size_t>(i)].begin(), bytes[static_cast<size_t>(i)].end(),
                      messages[i].buffer);
    return true;
}

bool I2CGetLimits(int32_t adapter, UsbI2CLimits *limits) {
    begin();
    std::lock_guard guard(lock);
    if (!ready(adapter) || !givenPlace(limits))
        return false;
    constexpr uint32_t kLeast = offsetof(UsbI2CLimits, longest_read);
    if (limits->size < kLeast)
        return refuse("the limits' size is " + std::to_string(limits->size) +
                      "; set it to sizeof(UsbI2CLimits)");
    UsbI2CLimits known{};
    known.size = static_cast<uint32_t>(std::min<size_t>(limits->size, sizeof known));
    known.most_messages = kMostMessages;
    if (const Limits *bridge = bridgeLimits()) {
        known.longest_write = static_cast<int32_t>(bridge->longestWrite);
        known.longest_read = static_cast<int32_t>(bridge->longestRead);
        known.most_messages = 2;
        known.only_write_then_read = 1;
        known.pair_write = static_cast<int32_t>(bridge->pairWrite);
        known.pair_read = static_cast<int32_t>(bridge->pairRead);
        known.quick_write = bridge->quickWrite;
        std::snprintf(known.chip, sizeof known.chip, "%s", bridge->chip);
    } else {
        const auto longest = static_cast<int32_t>(
            std::min<size_t>(lib.driver->max_message(lib.handle), kMaxTransfer));
        known.longest_write = known.longest_read = known.pair_write = known.pair_read = longest;
        known.quick_write = !lib.driver->probe_reads(lib.handle);
    }
    std::memcpy(limits, &known, known.size);
    return true;
}

} // namespace core
} // namespace tarvek
