// The one table every backend fills, the simulated adapter as much as real hardware: the
// calls are written once, on top of these operations, and cannot tell drivers apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvek {

// One I2C message; the messages of one transfer are joined by repeated starts.
struct Message {
    uint8_t slave;
    bool read;
    uint8_t *data;
    size_t length;
};

// What one transaction may hold on an adapter whose driver knows the chip behind it (the
// kernel's HID bridges): anything else is refused before it is sent, naming the limit.
struct Limits {
    const char *chip;    // "CP2112", as the causes name it
    size_t longestWrite; // one message alone
    size_t longestRead;
    // Two messages only as a write then a read from one slave, each at most this long; never
    // more than two.
    size_t pairWrite;
    size_t pairRead;
    bool quickWrite; // a write of no data
};

// How a driver's operation ended. The library words it (UsbLastError, the journal's
// "failed:"), keeps an unplugged adapter's state and refuses later calls itself.
struct Result {
    enum class Kind {
        Done,
        NoAcknowledge, // the slave refused its address (`byte` 0) or data byte `byte`
        Gone,          // the adapter was unplugged; `text` names it ("the CH341A at 1-1.4")
        Failed,        // anything else, `text` saying why
    };
    Kind kind = Kind::Done;
    uint8_t slave = 0;
    size_t byte = 0;
    std::string text;
    bool aloud = false; // Failed: said on standard error as well, where the one line is short

    bool ok() const { return kind == Kind::Done; }
};

inline Result Done() {
    return {};
}
// `byte` counts from 1; 0 is the address. An adapter that cannot tell them apart says 0.
inline Result NoAcknowledge(uint8_t slave, size_t byte = 0) {
    return {Result::Kind::NoAcknowledge, slave, byte, {}};
}
inline Result Unplugged(std::string adapter) {
    return {Result::Kind::Gone, 0, 0, std::move(adapter)};
}
inline Result Failed(std::string why) {
    return {Result::Kind::Failed, 0, 0, std::move(why)};
}
inline Result FailedAloud(std::string why) {
    return {Result::Kind::Failed, 0, 0, std::move(why), true};
}

struct Driver {
    const char *id;   // "sim", "i2cdev"
    const char *name; // for messages: "the simulated adapter"
    // No hardware: named apart, last, when no driver takes a setting.
    bool simulated;
    // The TARVEK_ADAPTER forms the driver takes, for the message when none does.
    const char *forms;
    // true when this driver serves the setting; "" (unset) is offered to every driver in
    // table order, so the first that takes it is the default.
    bool (*recognises)(std::string_view setting);
    // Returns the driver's handle, which holds all of its state, or nullptr after saying
    // on stderr why the adapter cannot be used.
    void *(*open)(std::string_view setting);
    void (*close)(void *handle);
    // Neither is called again once one has given Gone.
    Result (*set_speed)(void *handle, int code);
    // Done only when every message was acknowledged and carried whole.
    Result (*transfer)(void *handle, Message *messages, size_t count);
    // How the adapter addresses a slave with the least traffic it can (the polling while an
    // EEPROM programs a cell): true, a read of one byte; false, a write of no data. The
    // library sends it as any other transfer, so the journal shows what went on the bus.
    bool (*probe_reads)(void *handle);
    // the longest single message the driver carries, in bytes
    size_t (*max_message)(void *handle);
    // The open adapter as the journal names it: "sim", "i2c-3".
    std::string (*describe)(void *handle);
    // The chip's own limits, or nullptr (the member unset, or the call's answer) where only
    // max_message and probe_reads are known.
    const Limits *(*limits)(void *handle) = nullptr;
};

// Why an adapter cannot be opened, said on standard error as the one line "tarvek: <cause>"
// (or `aloud` instead, where the cause is short for a window), and kept for UsbLastError.
// Only open says its reasons so; the first reason stands.
void SayCause(const std::string &cause, const std::string &aloud = {});
// For as long as it lives, reasons are gathered, not said: while the library tries each
// driver for an unset TARVEK_ADAPTER, a driver's reasons go into one line.
class QuietCauses {
public:
    QuietCauses();
    ~QuietCauses();
    QuietCauses(const QuietCauses &) = delete;
    QuietCauses &operator=(const QuietCauses &) = delete;
};

// Every driver, in the order an unset TARVEK_ADAPTER tries them: the table the build writes
// from its list of drivers (adapter/CMakeLists.txt), each driver's `<id>_driver`.
std::span<const Driver *const> drivers();
// The driver that serves a setting, or nullptr when none does.
const Driver *selectDriver(std::string_view setting);

} // namespace tarvek
